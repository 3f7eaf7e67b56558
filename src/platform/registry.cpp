/*
 * Maps registry names to ini files, one per hive, below a common root directory. locate does the
 * mapping: hiveOf recognises the first part of the name, the caller's directory or root() supplies
 * the base, and the remaining parts become the group. The environment is read on each call of
 * root(), so a change to it moves later lookups.
 */
#include "platform/registry.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace Varnix {
namespace Registry {

namespace {

struct Hive
{
    const char *longName;
    const char *shortName;
};

const Hive s_hives[] = {
    { "HKEY_CURRENT_USER", "HKCU" },
    { "HKEY_LOCAL_MACHINE", "HKLM" },
    { "HKEY_CLASSES_ROOT", "HKCR" },
    { "HKEY_USERS", "HKU" },
    { "HKEY_CURRENT_CONFIG", "HKCC" },
};

QStringList pathParts(const QString &name)
{
    QString normalized = name;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString root()
{
    const QString explicitRoot = qEnvironmentVariable("VNX_REGISTRY_ROOT");
    if (!explicitRoot.isEmpty())
        return QDir::cleanPath(explicitRoot);
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QLatin1String("/.config");
    return QDir::cleanPath(config + QLatin1String("/vnx/registry"));
}

QString hiveOf(const QString &name)
{
    const QStringList parts = pathParts(name);
    if (parts.isEmpty())
        return QString();
    // The registry's names are case-insensitive; its stand-in keeps that for hives.
    for (const Hive &hive : s_hives) {
        if (parts.first().compare(QLatin1String(hive.longName), Qt::CaseInsensitive) == 0
            || parts.first().compare(QLatin1String(hive.shortName), Qt::CaseInsensitive) == 0) {
            // Both spellings give the long name, so HKCU\x and hkey_current_user\x share one file.
            return QLatin1String(hive.longName);
        }
    }
    return QString();
}

bool isRegistryPath(const QString &name)
{
    return !hiveOf(name).isEmpty();
}

Location locate(const QString &name, QSettings::Format format, const QString &registryRoot)
{
    Location location;
    location.fileName = name;
    location.format = format;
    // Only the native format is translated; with IniFormat, HKCU/x stays an ordinary file name.
    if (format != QSettings::NativeFormat)
        return location;
    const QString hive = hiveOf(name);
    if (hive.isEmpty())
        return location;

    // HKCU\Software\App with the root /r gives the file /r/HKEY_CURRENT_USER.ini and the group
    // Software/App, its case kept as written.
    QStringList parts = pathParts(name);
    parts.removeFirst();
    const QString base = registryRoot.isEmpty() ? root() : QDir::cleanPath(registryRoot);
    location.isRegistry = true;
    location.fileName = base + QLatin1Char('/') + hive + QLatin1String(".ini");
    location.format = QSettings::IniFormat;
    location.group = parts.join(QLatin1Char('/'));
    return location;
}

} // namespace Registry
} // namespace Varnix
