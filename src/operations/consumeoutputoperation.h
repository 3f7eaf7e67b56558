#ifndef VARNIX_CONSUMEOUTPUTOPERATION_H
#define VARNIX_CONSUMEOUTPUTOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Runs a query program in this process and stores what it writes to
// standard output as an installer variable. Nothing to undo.
class ConsumeOutputOperation : public Operation
{
    Q_DISABLE_COPY(ConsumeOutputOperation)

public:
    ConsumeOutputOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // How long one try may run (10000 ms) and the pause after a try without
    // output (500 ms); tests shorten them.
    static void setTimeouts(int finishMsecs, int retryDelayMsecs);
};

} // namespace Varnix

#endif // VARNIX_CONSUMEOUTPUTOPERATION_H
