#include "platform/rzlockfile_p.h"

#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The holder removes the file while still holding its lock; one who opened
// the old file just before may then lock it and must try the new one.
constexpr int MaximumAttempts = 10;

QString lastError()
{
    return Varnix::Platform::formatSystemError(quint32(errno));
}

bool sameFile(int handle, const QByteArray &path)
{
    struct stat opened;
    struct stat named;
    return ::fstat(handle, &opened) == 0 && ::lstat(path.constData(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool writeAll(int handle, const QByteArray &data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(handle, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

bool RzLockFilePrivate::lock_sys()
{
    const QByteArray path = QFile::encodeName(fileName);
    int fd = -1;
    for (int attempt = 0; attempt < MaximumAttempts && fd < 0; ++attempt) {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            errorString = tr("Could not create lock file '%1': %2").arg(fileName, lastError());
            return false;
        }
        // Locked before anything is written: a second instance must never
        // overwrite the holder's process id.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            errorString = tr("Could not obtain the lock for file '%1': %2").arg(fileName, lastError());
            ::close(fd);
            return false;
        }
        if (!sameFile(fd, path)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        errno = EAGAIN;
        errorString = tr("Could not obtain the lock for file '%1': %2").arg(fileName, lastError());
        return false;
    }

    // A file left by a crashed holder may hold a longer id.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    if (::ftruncate(fd, 0) != 0 || !writeAll(fd, pid) || ::fsync(fd) != 0) {
        errorString = tr("Could not write PID to lock file '%1': %2").arg(fileName, lastError());
        ::close(fd);
        return false;
    }
    handle = fd;
    return true;
}

bool RzLockFilePrivate::unlock_sys()
{
    const QByteArray path = QFile::encodeName(fileName);
    // Removed while still held, so nobody can take the lock on a file that is
    // about to vanish.
    if (sameFile(handle, path))
        ::unlink(path.constData());
    if (::flock(handle, LOCK_UN) != 0) {
        errorString = tr("Could not release the lock for file '%1': %2").arg(fileName, lastError());
        return false;
    }
    ::close(handle);
    handle = -1;
    return true;
}
