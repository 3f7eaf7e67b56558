#include "platform/processinfo.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RzUpdater {

namespace {

// How long a killed process may take to disappear before closing counts as failed.
constexpr int KillWaitMs = 5000;

const QLatin1String DeletedSuffix(" (deleted)");

QString readImage(const QString &procRoot, quint32 pid)
{
    const QByteArray link = QFile::encodeName(procRoot + QLatin1Char('/') + QString::number(pid)
        + QLatin1String("/exe"));
    char buffer[4096];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return QString();
    QString image = QFile::decodeName(QByteArray(buffer, int(length)));
    // An image replaced on disk while it runs is still the program that runs.
    if (image.endsWith(DeletedSuffix))
        image.chop(DeletedSuffix.size());
    return image;
}

// A handle on the process that stays with it even when its id is reused.
class ProcessHandle
{
public:
    explicit ProcessHandle(pid_t pid) : m_pid(pid)
    {
#ifdef SYS_pidfd_open
        m_fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (m_fd < 0 && errno != ENOSYS)
            m_failed = true;
#endif
        if (m_fd < 0 && !m_failed)
            m_failed = ::kill(pid, 0) != 0;
    }
    ~ProcessHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY(ProcessHandle)

    bool isValid() const { return !m_failed; }

    bool signal(int signalNumber)
    {
#ifdef SYS_pidfd_send_signal
        if (m_fd >= 0)
            return ::syscall(SYS_pidfd_send_signal, m_fd, signalNumber, nullptr, 0) == 0;
#endif
        return ::kill(m_pid, signalNumber) == 0;
    }

    // Whether the process ended within msecs (-1: without limit).
    bool waitForEnd(int msecs)
    {
        QDeadlineTimer deadline(msecs < 0 ? qint64(-1) : qint64(msecs));
        if (m_fd >= 0) {
            for (;;) {
                struct pollfd entry = { m_fd, POLLIN, 0 };
                const int wait = deadline.isForever() ? -1 : int(deadline.remainingTime());
                const int ready = ::poll(&entry, 1, wait);
                if (ready > 0)
                    return true;
                if (ready == 0 || errno != EINTR)
                    return false;
            }
        }
        // Without a process handle: look until the id is gone or only a
        // zombie is left of it.
        for (;;) {
            if (hasEnded())
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
    }

private:
    bool hasEnded() const
    {
        if (::kill(m_pid, 0) != 0)
            return errno == ESRCH;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        return end >= 0 && line.mid(end + 2, 1) == "Z";
    }

    pid_t m_pid;
    int m_fd = -1;
    bool m_failed = false;
};

} // namespace

QList<ProcessInfo> listRunningProcesses(const QString &procRoot)
{
    QList<quint32> ids;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const quint32 id = entry.toUInt(&numeric);
        if (numeric)
            ids.append(id);
    }
    std::sort(ids.begin(), ids.end());

    QList<ProcessInfo> processes;
    for (const quint32 id : qAsConst(ids)) {
        const QString image = readImage(procRoot, id);
        if (!image.isEmpty())
            processes.append(ProcessInfo{ id, image });
    }
    return processes;
}

CloseResult closeOrTerminateProcess(const ProcessInfo &process, int msecs)
{
    if (process.id == 0 || process.id > quint32(std::numeric_limits<pid_t>::max()))
        return CloseResult::Failed;
    ProcessHandle handle(pid_t(process.id));
    if (!handle.isValid())
        return CloseResult::Failed;

    // With the handle held the id cannot pass to another process, so this
    // check cannot be outrun.
    if (!process.name.isEmpty()) {
        const QString image = readImage(QStringLiteral("/proc"), process.id);
        if (!image.isEmpty() && image != process.name)
            return CloseResult::Closed;
    }

    if (!handle.signal(SIGTERM))
        return CloseResult::Failed;
    if (handle.waitForEnd(msecs))
        return CloseResult::Closed;
    if (!handle.signal(SIGKILL))
        return CloseResult::Failed;
    return handle.waitForEnd(KillWaitMs) ? CloseResult::Terminated : CloseResult::Failed;
}

} // namespace RzUpdater
