#ifndef VARNIX_REPLACEOPERATION_H
#define VARNIX_REPLACEOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Edits a text file in place; undo leaves the edit as it is.
class ReplaceOperation : public Operation
{
public:
    ReplaceOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_REPLACEOPERATION_H
