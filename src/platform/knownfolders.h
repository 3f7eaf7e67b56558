#ifndef VARNIX_KNOWNFOLDERS_H
#define VARNIX_KNOWNFOLDERS_H

#include <QtCore/QString>

#include <functional>

namespace Varnix {

// The shell's well-known folders, with forward slashes.
namespace KnownFolders {

// Reads a value of the shell-folder keys from the native settings (key with
// its hive, value name); a null text when there is none. Set once at start-up
// by whoever owns the settings store; until then no value is found and the
// defaults below hold.
using ShellFolderReader = std::function<QString(const QString &key, const QString &name)>;
void setShellFolderReader(const ShellFolderReader &reader);

// The user's start-menu "Programs" folder: the "Programs" shell-folder value
// with its %VARIABLE% references expanded, else the applications folder
// below the user's data directory. Empty when neither can be found.
QString userStartMenuPrograms();
// The same for all users: the "Common Programs" value, else the system's
// applications folder.
QString allUsersStartMenuPrograms();

} // namespace KnownFolders
} // namespace Varnix

#endif // VARNIX_KNOWNFOLDERS_H
