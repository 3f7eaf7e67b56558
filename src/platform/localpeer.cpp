/*
 * Looks up user ids from the kernel, with no shared state; they are widened to qint64 so that -1
 * stays distinct from every 32-bit uid.
 */
#include "platform/localpeer.h"

#include <QtCore/QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Varnix {
namespace LocalPeer {

qint64 peerUid(qintptr socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials)) {
        return -1;
    }
    return qint64(credentials.uid);
}

qint64 directoryOwner(const QString &path)
{
    struct stat info = {};
    // lstat describes a link itself, so a path ending in a link to a directory fails S_ISDIR and
    // gives -1.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return -1;
    return qint64(info.st_uid);
}

qint64 currentUid()
{
    return qint64(::geteuid());
}

bool isAdministrator()
{
    return ::geteuid() == 0;
}

} // namespace LocalPeer
} // namespace Varnix
