#ifndef VARNIX_GLOBALSETTINGSOPERATION_H
#define VARNIX_GLOBALSETTINGSOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Sets one value in a native settings store (a registry path, or an
// organization and application, optionally machine-wide) and undoes that
// write; the store is reached through the remote-capable settings wrapper.
class GlobalSettingsOperation : public Operation
{
public:
    GlobalSettingsOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_GLOBALSETTINGSOPERATION_H
