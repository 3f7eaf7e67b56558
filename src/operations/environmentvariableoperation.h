#ifndef VARNIX_ENVIRONMENTVARIABLEOPERATION_H
#define VARNIX_ENVIRONMENTVARIABLEOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Sets an environment variable: persistently in the user's or the machine's
// environment key of the registry, or only in the temporary table that
// programs started later receive. Undo restores the earlier state as long as
// the variable still holds the value set here.
class EnvironmentVariableOperation : public Operation
{
    Q_DISABLE_COPY(EnvironmentVariableOperation)

public:
    EnvironmentVariableOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_ENVIRONMENTVARIABLEOPERATION_H
