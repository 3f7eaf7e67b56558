#ifndef VARNIX_UNINSTALLREGISTRY_H
#define VARNIX_UNINSTALLREGISTRY_H

#include <QtCore/QString>

namespace Varnix {

// What the system's list of installed programs shows of an installation.
struct UninstallEntry
{
    QString displayName;
    QString displayVersion;
    QString toolPath;          // the maintenance tool, absolute
    QString publisher;
    QString url;
    QString comments;
    QString installLocation;   // the target folder, absolute
    quint64 estimatedSizeKiB = 0; // not written when it needs more than 32 bits
};

// The installation's entry in the system's list of installed programs. It
// goes through the settings wrapper in the native format, so it is written
// by the elevated server while its client is active.
class UninstallRegistry
{
public:
    // The entry's key: the machine-wide root when allUsers, else the user's,
    // followed by the uninstall list and the product's id.
    static QString keyPath(bool allUsers, const QString &productId);

    // Writes the entry's values. The tool's path is quoted in the commands,
    // so that a path with blanks starts the tool and nothing else.
    static void write(const QString &keyPath, const UninstallEntry &entry);

    // Removes the key with every value and subkey.
    static void remove(const QString &keyPath);

    // The sum of the sizes in KiB, each truncated on its own.
    static quint64 estimatedSizeKiB(qint64 toolBytes, quint64 installBytes,
        quint64 repositoryBytes);

private:
    UninstallRegistry() = delete;
};

} // namespace Varnix

#endif // VARNIX_UNINSTALLREGISTRY_H
