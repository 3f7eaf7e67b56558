#include "platform/elevation.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Varnix {
namespace Elevation {

QStringList elevatorCommand()
{
    const QString configured = qEnvironmentVariable("VNX_ELEVATOR");
    if (!configured.isEmpty())
        return QStringList(configured);
    const QString pkexec = QStandardPaths::findExecutable(QLatin1String("pkexec"));
    if (!pkexec.isEmpty())
        return QStringList(pkexec);
    const QString sudo = QStandardPaths::findExecutable(QLatin1String("sudo"));
    if (!sudo.isEmpty())
        return QStringList { sudo, QLatin1String("-n") };
    return QStringList();
}

namespace {

bool writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= size_t(written);
    }
    return true;
}

} // namespace

namespace {

// Starts the program with the input on a pipe as its standard input. Detached,
// an intermediate child starts it and ends at once, so that nobody has to
// reap it; otherwise it is a child of this process.
qint64 spawn(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, const QByteArray &standardInput, bool detach)
{
    // A pipe holds far more than a key, so the input is written before the
    // program starts and nobody has to wait for it to read.
    if (standardInput.size() > 4096)
        return -1;

    // Everything the children need is prepared here: after fork only calls
    // that are safe in a multi-threaded process may run.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const QByteArray directory = QFile::encodeName(workingDirectory);

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return -1;
    if (!writeAll(input[1], standardInput.constData(), size_t(standardInput.size()))) {
        ::close(input[0]);
        ::close(input[1]);
        return -1;
    }
    ::close(input[1]);

    // Carries the started program's pid (detached) and, when exec fails,
    // its error number; exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(input[0]);
        return -1;
    }

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(input[0]);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        if (detach) {
            const pid_t grandchild = ::fork();
            if (grandchild != 0) {
                const qint64 pid = grandchild < 0 ? -1 : grandchild;
                writeAll(report[1], reinterpret_cast<const char *>(&pid), sizeof(pid));
                ::_exit(0);
            }
        }
        ::dup2(input[0], STDIN_FILENO);
        if (directory.isEmpty() || ::chdir(directory.constData()) == 0)
            ::execvp(argv[0], argv.data());
        const int error = errno;
        writeAll(report[1], reinterpret_cast<const char *>(&error), sizeof(error));
        ::_exit(127);
    }

    ::close(input[0]);
    ::close(report[1]);
    if (detach) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }

    char buffer[sizeof(qint64) + sizeof(int)];
    size_t received = 0;
    for (;;) {
        const ssize_t n = ::read(report[0], buffer + received, sizeof(buffer) - received);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received += size_t(n);
        if (received == sizeof(buffer))
            break;
    }
    ::close(report[0]);

    if (!detach) {
        // Nothing but the end of the pipe means exec succeeded.
        if (received == 0)
            return child;
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
        return -1;
    }
    qint64 pid = -1;
    if (received == sizeof(qint64))
        memcpy(&pid, buffer, sizeof(pid));
    return pid > 0 ? pid : -1;
}

} // namespace

bool startDetachedWithInput(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, const QByteArray &standardInput, qint64 *processId)
{
    const qint64 pid = spawn(program, arguments, workingDirectory, standardInput, true);
    if (processId)
        *processId = pid;
    return pid > 0;
}

qint64 startWithInput(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, const QByteArray &standardInput)
{
    return spawn(program, arguments, workingDirectory, standardInput, false);
}

bool hasExited(qint64 processId)
{
    if (processId <= 0)
        return true;
    pid_t result;
    do {
        result = ::waitpid(pid_t(processId), nullptr, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result != 0;
}

} // namespace Elevation
} // namespace Varnix
