#ifndef VARNIX_COREREQUESTS_H
#define VARNIX_COREREQUESTS_H

#include "core/packagemanagercore.h"

#include <QtCore/QByteArray>
#include <QtCore/QMetaObject>

// The core's run and restart members that the wizard calls, reached by their
// meta-object names, so that the wizard works with a core that offers them
// and stays inert (false) with one that does not yet. Kept in one place:
// once every core has them these become plain calls.
namespace Varnix {
namespace CoreRequests {

inline bool hasMember(const PackageManagerCore *core, const char *name, const char *arguments)
{
    return core->metaObject()->indexOfMethod(
        (QByteArray(name) + '(' + arguments + ')').constData()) >= 0;
}

inline bool callBool(PackageManagerCore *core, const char *name)
{
    bool result = false;
    if (!hasMember(core, name, ""))
        return false;
    QMetaObject::invokeMethod(core, name, Qt::DirectConnection, Q_RETURN_ARG(bool, result));
    return result;
}

inline bool runInstaller(PackageManagerCore *core) { return callBool(core, "runInstaller"); }
inline bool runUninstaller(PackageManagerCore *core) { return callBool(core, "runUninstaller"); }
inline bool runPackageUpdater(PackageManagerCore *core)
{
    return callBool(core, "runPackageUpdater");
}
inline bool needsHardRestart(PackageManagerCore *core)
{
    return callBool(core, "needsHardRestart");
}
inline bool createLocalRepositoryFromBinary(PackageManagerCore *core)
{
    return callBool(core, "createLocalRepositoryFromBinary");
}

inline void setNeedsHardRestart(PackageManagerCore *core, bool value)
{
    if (hasMember(core, "setNeedsHardRestart", "bool"))
        QMetaObject::invokeMethod(core, "setNeedsHardRestart", Qt::DirectConnection,
            Q_ARG(bool, value));
}

inline void setCompleteUninstallation(PackageManagerCore *core, bool complete)
{
    if (hasMember(core, "setCompleteUninstallation", "bool"))
        QMetaObject::invokeMethod(core, "setCompleteUninstallation", Qt::DirectConnection,
            Q_ARG(bool, complete));
}

inline void writeMaintenanceTool(PackageManagerCore *core)
{
    if (hasMember(core, "writeMaintenanceTool", ""))
        QMetaObject::invokeMethod(core, "writeMaintenanceTool", Qt::DirectConnection);
}

} // namespace CoreRequests
} // namespace Varnix

#endif // VARNIX_COREREQUESTS_H
