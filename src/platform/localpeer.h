#ifndef VARNIX_LOCALPEER_H
#define VARNIX_LOCALPEER_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace Varnix {
namespace LocalPeer {

// The user id of the process at the other end of a connected local socket,
// -1 when it cannot be told.
qint64 peerUid(qintptr socketDescriptor);

// The owner of a directory (not following a final symbolic link), -1 when it
// is no directory or cannot be read.
qint64 directoryOwner(const QString &path);

// The effective user id of this process.
qint64 currentUid();

// Whether the process runs with administrator rights.
bool isAdministrator();

} // namespace LocalPeer
} // namespace Varnix

#endif // VARNIX_LOCALPEER_H
