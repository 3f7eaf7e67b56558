#ifndef VARNIX_KNOWNFOLDERS_H
#define VARNIX_KNOWNFOLDERS_H

#include <QtCore/QString>

namespace Varnix {
namespace KnownFolders {

// The folder programs are installed into: VNX_PROGRAM_FILES when set, else
// the system's own.
QString programFiles();

// Where start-menu entries go when the shell-folder settings name no place:
// for the user and for all users.
QString userPrograms();
QString allUsersPrograms();

// The user's desktop folder.
QString desktop();

} // namespace KnownFolders
} // namespace Varnix

#endif // VARNIX_KNOWNFOLDERS_H
