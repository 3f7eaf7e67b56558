/*
 * Answers from an environment variable, Qt's standard locations or fixed system paths, without
 * checking that a folder exists or creating it.
 */
#include "platform/knownfolders.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace Varnix {
namespace KnownFolders {

QString programFiles()
{
    const QString configured = qEnvironmentVariable("VNX_PROGRAM_FILES");
    // An empty variable counts as unset; a relative one is passed on as it is.
    return configured.isEmpty() ? QStringLiteral("/opt") : QDir::fromNativeSeparators(configured);
}

QString userPrograms()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QLatin1String("/applications");
}

QString allUsersPrograms()
{
    return QStringLiteral("/usr/share/applications");
}

QString desktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

} // namespace KnownFolders
} // namespace Varnix
