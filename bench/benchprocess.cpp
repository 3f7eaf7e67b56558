/*
 * Runs a program as a forked child and measures it from outside, with the figures the kernel hands
 * over when the child is reaped. runChild() prepares the arguments and environment before the
 * fork, starts the clock, drains the pipe if output is captured, then waits and fills a
 * ChildResult. Series collects such results round by round and reduces the times with median().
 * Failures in setting up or starting a child end the whole process through die().
 */
#include "benchprocess.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VnxBench {

namespace {

QVector<QByteArray> encoded(const QStringList &texts)
{
    QVector<QByteArray> result;
    for (const QString &text : texts)
        result.append(QFile::encodeName(text));
    return result;
}

// The pointers lead into storage, which must outlive them unchanged. The null at the end is where
// execv() and execve() stop reading.
QVector<char *> pointers(QVector<QByteArray> &storage)
{
    QVector<char *> result;
    for (QByteArray &text : storage)
        result.append(text.data());
    result.append(nullptr);
    return result;
}

double seconds(const struct timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// In the child, between fork and exec: only async-signal-safe calls.
void redirect(ChildOptions::Output output, int stream, int pipeEnd, int null)
{
    // Inherit matches neither branch and leaves the stream alone. The duplicate made by dup2()
    // lacks the close-on-exec flag, so it survives the exec.
    if (output == ChildOptions::Capture)
        ::dup2(pipeEnd, stream);
    else if (output == ChildOptions::Discard)
        ::dup2(null, stream);
}

} // namespace

// The child is forked rather than spawned on our memory (vfork, posix_spawn),
// whose peak the kernel would count as the child's at its exec; a forked
// child starts from a copy of our current resident set, which every measured
// child's own peak is far above, so a benchmark keeps its own memory small.
ChildResult runChild(const QString &program, const QStringList &arguments, const ChildOptions &options)
{
    const QString executable = program.contains(QLatin1Char('/')) ? program
                                                                  : QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        die(QStringLiteral("cannot find %1").arg(program));
    // Built before the fork, as allocating memory in the child would not be async-signal-safe.
    QVector<QByteArray> argumentStorage = encoded(QStringList(executable) + arguments);
    const QVector<char *> argv = pointers(argumentStorage);
    QVector<QByteArray> environmentStorage = encoded(options.environment);
    const QVector<char *> envp = pointers(environmentStorage);
    const QByteArray directory = QFile::encodeName(options.workingDirectory);
    const bool capture = options.standardOutput == ChildOptions::Capture
        || options.standardError == ChildOptions::Capture;

    int fds[2] = { -1, -1 };
    if (capture && ::pipe2(fds, O_CLOEXEC) != 0)
        die(QStringLiteral("no pipe"));
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Puts our own buffered text ahead of whatever an inheriting child writes.
    std::fflush(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid < 0)
        die(QStringLiteral("cannot start %1").arg(program));
    if (pid == 0) {
        redirect(options.standardOutput, STDOUT_FILENO, fds[1], null);
        redirect(options.standardError, STDERR_FILENO, fds[1], null);
        // 126 comes back to the caller as an ordinary exit code, unlike 127, which ends the
        // benchmark.
        if (!directory.isEmpty() && ::chdir(directory.constData()) != 0)
            ::_exit(126);
        // A given environment replaces ours entirely; it is not added to it.
        if (options.environment.isEmpty())
            ::execv(argv.at(0), argv.data());
        else
            ::execve(argv.at(0), argv.data(), envp.data());
        ::_exit(127);
    }
    if (null >= 0)
        ::close(null);
    ChildResult result;
    // Our copy of the write end has to be closed first, or read() would never report the end.
    // Draining comes before the wait, since a child blocked on a full pipe would never exit.
    if (capture) {
        ::close(fds[1]);
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0)
                result.output.append(buffer, int(n));
            else if (errno != EINTR)
                break;
        }
        ::close(fds[0]);
    }
    int status = 0;
    struct rusage usage = {};
    pid_t waited;
    // A signal may interrupt the wait, which is then repeated. The usage covers this child and the
    // descendants it waited for, not children of earlier rounds.
    while ((waited = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    if (waited != pid)
        die(QStringLiteral("lost %1").arg(program));
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.peakKiB = usage.ru_maxrss;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A program that itself exits with 127 cannot be told apart from a failed exec and ends the
    // benchmark too.
    if (result.exitCode == 127)
        die(QStringLiteral("cannot run %1").arg(executable));
    return result;
}

void die(const QString &text)
{
    std::fflush(nullptr);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(text));
    std::exit(1);
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Four values average those at 1 and 2; five take the one at 2.
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

void Series::add(const ChildResult &round)
{
    seconds.append(round.seconds);
    cpuSeconds.append(round.cpuSeconds);
    peakKiB = qMax(peakKiB, round.peakKiB);
}

double Series::medianSeconds() const
{
    return median(seconds);
}

double Series::medianCpuSeconds() const
{
    return median(cpuSeconds);
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // A line "VmRSS:    5120 kB" gives 5120.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Deletes the folder with all it holds. A child sees the new variables if it inherits our
// environment; a list in ChildOptions::environment has to carry them itself.
void useSandbox(const QString &sandbox)
{
    QDir(sandbox).removeRecursively();
    const struct {
        const char *variable;
        const char *folder;
    } places[] = { { "HOME", "home" }, { "XDG_CONFIG_HOME", "config" },
        { "XDG_DATA_HOME", "data" }, { "XDG_CACHE_HOME", "cache" }, { "TMPDIR", "tmp" },
        { "VNX_REGISTRY_ROOT", "registry" } };
    for (const auto &place : places) {
        const QString path = sandbox + QLatin1Char('/') + QLatin1String(place.folder);
        if (!QDir().mkpath(path))
            die(QStringLiteral("cannot create %1").arg(path));
        qputenv(place.variable, QFile::encodeName(path));
    }
}

// Asked for --rounds, the arguments "a --rounds 5 b" give "5" and leave "a b". Only the first
// occurrence is taken, and whatever follows it counts as its value.
QString takeOption(QStringList *arguments, const QString &name, const QString &fallback)
{
    const int at = arguments->indexOf(name);
    if (at < 0)
        return fallback;
    if (at + 1 >= arguments->size())
        die(QStringLiteral("%1 needs a value").arg(name));
    const QString value = arguments->at(at + 1);
    arguments->erase(arguments->begin() + at, arguments->begin() + at + 2);
    return value;
}

} // namespace VnxBench
