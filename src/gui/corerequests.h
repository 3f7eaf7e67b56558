/*
 * Passes the wizard's run, restart and maintenance tool requests straight on to the core, keeping
 * no state and returning the core's own answers.
 */
#ifndef VARNIX_COREREQUESTS_H
#define VARNIX_COREREQUESTS_H

#include "core/packagemanagercore.h"

// The core's run and restart members that the wizard calls, kept in one
// place.
namespace Varnix {
namespace CoreRequests {

inline bool runInstaller(PackageManagerCore *core) { return core->runInstaller(); }
inline bool runUninstaller(PackageManagerCore *core) { return core->runUninstaller(); }
inline bool runPackageUpdater(PackageManagerCore *core) { return core->runPackageUpdater(); }
inline bool needsHardRestart(PackageManagerCore *core) { return core->needsHardRestart(); }
// The core's function is static, so the pointer is ignored here; the other functions dereference
// theirs and need a live core.
inline bool createLocalRepositoryFromBinary(PackageManagerCore *)
{
    return PackageManagerCore::createLocalRepositoryFromBinary();
}
inline void setNeedsHardRestart(PackageManagerCore *core, bool value)
{
    core->setNeedsHardRestart(value);
}
inline void setCompleteUninstallation(PackageManagerCore *core, bool complete)
{
    core->setCompleteUninstallation(complete);
}
inline void writeMaintenanceTool(PackageManagerCore *core) { core->writeMaintenanceTool(); }

} // namespace CoreRequests
} // namespace Varnix

#endif // VARNIX_COREREQUESTS_H
