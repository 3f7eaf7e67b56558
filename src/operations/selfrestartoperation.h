#ifndef VARNIX_SELFRESTARTOPERATION_H
#define VARNIX_SELFRESTARTOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Asks for the program to be started again when it exits, so that an update
// of the maintenance tool itself takes effect. Valid only while the tool runs
// as updater or package manager.
class SelfRestartOperation : public Operation
{
    Q_DISABLE_COPY(SelfRestartOperation)

public:
    SelfRestartOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_SELFRESTARTOPERATION_H
