#ifndef VARNIX_CREATESHORTCUTOPERATION_H
#define VARNIX_CREATESHORTCUTOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Creates a shell link to a program, with the folders that hold it.
// Arguments: target, link path, optional command-line arguments; anywhere
// among them "workingDirectory=", "iconPath=" and "iconId=".
class CreateShortcutOperation : public Operation
{
public:
    CreateShortcutOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_CREATESHORTCUTOPERATION_H
