/*
 * Makes a private folder for one socket and later removes both, working from a descriptor opened
 * right after creation. create() stores it with the path and socket name. remove(), also run by
 * the destructor, unlinks the socket through the descriptor, then removes the folder by path once
 * that path proves to name the same inode.
 */
#include "remote/socketdirectory.h"

#include "platform/sysutils.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varnix {

namespace {

bool sameNode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::unique_ptr<SocketDirectory> SocketDirectory::create(const QString &base,
    const QString &socketFileName)
{
    if (socketFileName.isEmpty() || socketFileName.contains(QLatin1Char('/')))
        return nullptr;
    // mkdtemp replaces the X characters in place, so name holds the real path afterwards.
    QByteArray name = QFile::encodeName(base + QLatin1String("/vnx-XXXXXX"));
    // mkdtemp makes the folder with mode 0700 under a name nobody held.
    if (!::mkdtemp(name.data()))
        return nullptr;
    const int descriptor = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        ::rmdir(name.constData());
        return nullptr;
    }
    std::unique_ptr<SocketDirectory> directory(new SocketDirectory);
    directory->m_path = name;
    directory->m_socketName = QFile::encodeName(socketFileName);
    directory->m_descriptor = descriptor;
    return directory;
}

SocketDirectory::~SocketDirectory()
{
    remove();
}

QString SocketDirectory::path() const
{
    return QFile::decodeName(m_path);
}

QString SocketDirectory::socketPath() const
{
    return QFile::decodeName(m_path + '/' + m_socketName);
}

bool SocketDirectory::remove()
{
    if (m_descriptor < 0)
        return true;
    const int own = m_descriptor;
    // Cleared first, so the destructor after an explicit remove() returns at once and the
    // descriptor is closed only once.
    m_descriptor = -1;
    const auto closeOwn = qScopeGuard([own]() { ::close(own); });

    struct stat entry = {};
    // Looked up through the descriptor, so a different folder now at the path is not touched. A
    // link or plain file of that name stays, and rmdir then fails on the non-empty folder.
    if (::fstatat(own, m_socketName.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISSOCK(entry.st_mode)) {
        // The ending server may unlink it at the same moment; either removal will do.
        ::unlinkat(own, m_socketName.constData(), 0);
    }

    struct stat made = {};
    // A removed folder still answers through its open descriptor, with a link count of zero.
    if (::fstat(own, &made) == 0 && made.st_nlink == 0)
        return true; // removed already
    struct stat named = {};
    const int current = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool same = current >= 0 && ::fstat(current, &named) == 0 && sameNode(made, named);
    const int openError = errno;
    if (current >= 0)
        ::close(current);
    if (!same) {
        qWarning().noquote() << "Left" << path() << "alone: it is not the socket folder made here"
                             << (current < 0 ? RzUpdater::errnoText(openError) : QString());
        return false;
    }
    // ENOENT means the folder went after the check, which counts as success.
    if (::rmdir(m_path.constData()) != 0 && errno != ENOENT) {
        qWarning().noquote() << "Cannot remove the socket folder" << path() << ":"
                             << RzUpdater::errnoText(errno);
        return false;
    }
    return true;
}

} // namespace Varnix
