#ifndef VARNIX_LINEREPLACEOPERATION_H
#define VARNIX_LINEREPLACEOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Edits a text file in place; undo leaves the edit as it is.
class LineReplaceOperation : public Operation
{
public:
    LineReplaceOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_LINEREPLACEOPERATION_H
