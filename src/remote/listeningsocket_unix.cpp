/*
 * Opens a Unix stream socket under a file name, hands out its connections and removes the file
 * again. listen() first undoes an earlier listen, then holds the folder open, binds, checks and
 * opens up the new entry, and only then starts listening; a step that fails leaves the object
 * closed. The folder handle, entry name, device and inode it records are what close() later uses
 * to find and recognise its own socket. accept() and haveSpareDescriptors() work on the listening
 * descriptor, so they need a successful listen() first.
 */
#include "remote/listeningsocket.h"

#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Varnix {

namespace {

constexpr int Backlog = 128;

QString failure(const char *what, int errorNumber)
{
    return QCoreApplication::translate("Varnix::ListeningSocket", "%1 failed: %2")
        .arg(QLatin1String(what), RzUpdater::errnoText(errorNumber));
}

} // namespace

ListeningSocket::~ListeningSocket()
{
    close();
}

QString ListeningSocket::fullPath(const QString &name)
{
    // With a temporary folder of /tmp, "vnx_ab" becomes "/tmp/vnx_ab". An empty name would give
    // "/tmp/", which is why listen() tests the name and not just the path.
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name;
}

bool ListeningSocket::listen(const QString &name, QString *errorString)
{
    close();
    const QString path = fullPath(name);
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The test uses >= to keep a byte for the terminating zero, which the zeroed address already
    // holds. With Linux's 108-byte sun_path, 107 encoded bytes fit and 108 are refused.
    if (name.isEmpty() || size_t(encoded.size()) >= sizeof(address.sun_path)) {
        *errorString = QCoreApplication::translate("Varnix::ListeningSocket",
            "The socket name is empty or too long.");
        return false;
    }
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));

    const QFileInfo info(path);
    m_directory = ::open(QFile::encodeName(info.absolutePath()).constData(),
        O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_directory < 0) {
        *errorString = failure("open", errno);
        // The message is built before close(), whose own system calls may change errno.
        close();
        return false;
    }
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) {
        *errorString = failure("socket", errno);
        close();
        return false;
    }
    // Binding refuses a name in use, so a running server is never replaced.
    if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        *errorString = failure("bind", errno);
        close();
        return false;
    }

    // The mode is changed through a handle that cannot have followed a link,
    // and only for a socket of this process's user: the folder's owner may
    // be another, unprivileged user, who must not get a file of their choice
    // made writable by this server.
    const QByteArray entry = QFile::encodeName(info.fileName());
    const int node = ::openat(m_directory, entry.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat status = {};
    if (node < 0 || ::fstat(node, &status) != 0 || !S_ISSOCK(status.st_mode)
        || status.st_uid != ::geteuid()) {
        *errorString = failure("open", node < 0 ? errno : EPERM);
        if (node >= 0)
            ::close(node);
        close();
        return false;
    }
    // A name that is not empty tells close() that there is an entry to remove, so it is set only
    // once the entry has passed the checks.
    m_name = entry;
    m_device = quint64(status.st_dev);
    m_inode = quint64(status.st_ino);
    // fchmod() does not accept an O_PATH descriptor, so the mode is set through the descriptor's
    // entry in /proc.
    const QByteArray handlePath = "/proc/self/fd/" + QByteArray::number(node);
    const bool opened = ::chmod(handlePath.constData(), 0777) == 0;
    const int modeError = errno;
    ::close(node);
    if (!opened) {
        *errorString = failure("chmod", modeError);
        close();
        return false;
    }
    // Clients are refused until this call, so none can connect before the mode is set.
    if (::listen(m_socket, Backlog) != 0) {
        *errorString = failure("listen", errno);
        close();
        return false;
    }
    return true;
}

qintptr ListeningSocket::accept(int *errorNumber)
{
    for (;;) {
        // On Linux an accepted socket does not inherit these flags from the listening one, so they
        // are asked for again.
        const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0)
            return connection;
        // A peer that gave up before it was taken leaves nothing to serve.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        *errorNumber = errno;
        return -1;
    }
}

void ListeningSocket::close()
{
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    if (!m_name.isEmpty()) {
        // The client may have removed the socket and its folder first.
        struct stat status = {};
        if (::fstatat(m_directory, m_name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && quint64(status.st_dev) == m_device && quint64(status.st_ino) == m_inode) {
            ::unlinkat(m_directory, m_name.constData(), 0);
        }
        m_name.clear();
    }
    // Closed last, because the lookup and removal above are relative to this folder.
    if (m_directory >= 0) {
        ::close(m_directory);
        m_directory = -1;
    }
}

bool ListeningSocket::haveSpareDescriptors(int count) const
{
    // Tries it out by duplicating the listening socket, then closes the copies. The array bounds
    // the trial at 8: a count of 20 tests 8, and 0 or less gives true without opening anything.
    int taken[8];
    count = qBound(0, count, 8);
    int opened = 0;
    while (opened < count) {
        taken[opened] = ::fcntl(m_socket, F_DUPFD_CLOEXEC, 0);
        if (taken[opened] < 0)
            break;
        ++opened;
    }
    for (int i = 0; i < opened; ++i)
        ::close(taken[i]);
    return opened == count;
}

} // namespace Varnix
