#ifndef VARNIX_FAKESTOPPROCESSFORUPDATEOPERATION_H
#define VARNIX_FAKESTOPPROCESSFORUPDATEOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

namespace Varnix {

// Does nothing when performed. Its undo, run when the owning component is
// updated or removed, fails while one of the named processes still runs, so
// that the run stops with a message naming them.
class FakeStopProcessForUpdateOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)
    Q_DISABLE_COPY(FakeStopProcessForUpdateOperation)

public:
    FakeStopProcessForUpdateOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_FAKESTOPPROCESSFORUPDATEOPERATION_H
