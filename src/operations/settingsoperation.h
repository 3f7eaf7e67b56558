#ifndef VARNIX_SETTINGSOPERATION_H
#define VARNIX_SETTINGSOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Changes one key of an ini file (keyword arguments path=, method=, key=,
// value=): sets it, removes it, or adds a value to or removes one from a list.
// It creates the file's folder when needed; undo removes the file and that
// folder again when the file is left without keys.
class SettingsOperation : public Operation
{
public:
    SettingsOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

private:
    bool checkArguments();
};

} // namespace Varnix

#endif // VARNIX_SETTINGSOPERATION_H
