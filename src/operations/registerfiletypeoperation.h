#ifndef VARNIX_REGISTERFILETYPEOPERATION_H
#define VARNIX_REGISTERFILETYPEOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

namespace Varnix {

// Associates a file extension with a program in the registry (arguments:
// extension, command, then optionally description, content type and icon,
// plus "ProgId=" anywhere). The keys it touches are recorded before and after
// perform, so that undo puts back what was there when nobody has changed it
// since, and otherwise withdraws only its own entries.
class RegisterFileTypeOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)
    Q_DISABLE_COPY(RegisterFileTypeOperation)

public:
    RegisterFileTypeOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_REGISTERFILETYPEOPERATION_H
