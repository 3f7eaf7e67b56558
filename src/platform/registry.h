#ifndef VARNIX_REGISTRY_H
#define VARNIX_REGISTRY_H

#include <QtCore/QSettings>
#include <QtCore/QString>

namespace Varnix {
namespace Registry {

// Where a native-format settings name lives. Names that start with a hive
// (HKEY_CURRENT_USER, HKCU, ...) are kept in one ini file per hive below the
// registry root, the key path becoming the group; every other name keeps its
// ordinary meaning and comes back unchanged.
struct Location
{
    bool isRegistry = false;
    QString fileName;         // the hive's ini file, or the name as given
    QSettings::Format format = QSettings::NativeFormat;
    QString group;            // key path with '/' separators, empty for the hive itself
};

// VNX_REGISTRY_ROOT, else $XDG_CONFIG_HOME/vnx/registry.
QString root();

// The hive's long name for a hive-prefixed name ("HKCU\\x" -> "HKEY_CURRENT_USER"),
// empty when the name does not start with a hive.
QString hiveOf(const QString &name);

bool isRegistryPath(const QString &name);

// An explicit root wins over root(); the elevated server passes the root that
// its client told it, so both processes open the same files.
Location locate(const QString &name, QSettings::Format format,
    const QString &registryRoot = QString());

} // namespace Registry
} // namespace Varnix

#endif // VARNIX_REGISTRY_H
