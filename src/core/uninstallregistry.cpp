/*
 * Builds and clears the registry values through which Windows lists an installed program.
 * keyPath() gives the key that write() and remove() take, so both need the same scope and product
 * id to reach one entry. estimatedSizeKiB() yields the number a caller can put into the entry
 * before writing.
 */
#include "core/uninstallregistry.h"

#include "remote/qsettingswrapper.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>

#include <limits>

namespace Varnix {

namespace {

QString quotedPath(const QString &path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

} // namespace

QString UninstallRegistry::keyPath(bool allUsers, const QString &productId)
{
    // The id is appended as it stands, so it must not be empty: the path would then name the list
    // shared by all programs.
    return (allUsers ? QLatin1String("HKEY_LOCAL_MACHINE") : QLatin1String("HKEY_CURRENT_USER"))
        + QLatin1String("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + productId;
}

void UninstallRegistry::write(const QString &keyPath, const UninstallEntry &entry)
{
    QSettingsWrapper settings(keyPath, QSettings::NativeFormat);
    settings.setValue(QStringLiteral("DisplayName"), entry.displayName);
    settings.setValue(QStringLiteral("DisplayVersion"), entry.displayVersion);
    settings.setValue(QStringLiteral("DisplayIcon"), QDir::toNativeSeparators(entry.toolPath));
    settings.setValue(QStringLiteral("Publisher"), entry.publisher);
    settings.setValue(QStringLiteral("UrlInfoAbout"), entry.url);
    settings.setValue(QStringLiteral("Comments"), entry.comments);
    settings.setValue(QStringLiteral("InstallDate"), QDateTime::currentDateTime().toString());
    settings.setValue(QStringLiteral("InstallLocation"),
        QDir::toNativeSeparators(entry.installLocation));
    // Quoted as a command line, unlike DisplayIcon and InstallLocation, which hold plain paths.
    settings.setValue(QStringLiteral("UninstallString"), quotedPath(entry.toolPath));
    settings.setValue(QStringLiteral("ModifyPath"),
        quotedPath(entry.toolPath) + QLatin1String(" --manage-packages"));
    // Checked before the cast, which would wrap: 4294967296 KiB would become 0.
    if (entry.estimatedSizeKiB <= std::numeric_limits<quint32>::max()) {
        settings.setValue(QStringLiteral("EstimatedSize"),
            QVariant::fromValue(quint32(entry.estimatedSizeKiB)));
    }
    // Zero keeps the change action available, which runs ModifyPath; the 1 below turns repair off.
    settings.setValue(QStringLiteral("NoModify"), QVariant::fromValue(qint32(0)));
    settings.setValue(QStringLiteral("NoRepair"), QVariant::fromValue(qint32(1)));
    settings.sync();
}

void UninstallRegistry::remove(const QString &keyPath)
{
    QSettingsWrapper settings(keyPath, QSettings::NativeFormat);
    settings.remove(QString());
    settings.sync();
}

quint64 UninstallRegistry::estimatedSizeKiB(qint64 toolBytes, quint64 installBytes,
    quint64 repositoryBytes)
{
    // A negative tool size counts as 0. Sizes of 1500, 1023 and 2048 bytes give 1 + 0 + 2 = 3,
    // though their sum would give 4.
    return quint64(qMax<qint64>(0, toolBytes)) / 1024 + installBytes / 1024
        + repositoryBytes / 1024;
}

} // namespace Varnix
