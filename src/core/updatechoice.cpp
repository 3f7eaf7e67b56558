#include "core/updatechoice.h"

#include "repositories/updatefinder.h"

namespace Varnix {

UpdateChoice chooseUpdate(const OfferedPackage &package,
    const QHash<QString, RzUpdater::PackageInfo> &installed)
{
    UpdateChoice choice;
    const QString essential = package.essential.toLower();
    bool candidate = installed.contains(package.name);
    if (!candidate) {
        for (const QString &replaced : package.replaces) {
            if (installed.contains(replaced)) {
                candidate = true;
                choice.replacedInstalled.append(replaced);
            }
        }
    }
    // Without the flag it is no update of this installation; any flag but
    // "false" brings it.
    if (!candidate)
        candidate = !essential.isEmpty() && essential != QLatin1String("false");
    if (!candidate)
        return choice;

    // Not installed: compared with no version and no date.
    const RzUpdater::PackageInfo current = installed.value(package.name);
    choice.isUpdate = RzUpdater::compareVersion(package.version, current.version) > 0
        && !(current.lastUpdateDate > package.releaseDate);
    choice.essential = choice.isUpdate && essential == QLatin1String("true");
    return choice;
}

} // namespace Varnix
