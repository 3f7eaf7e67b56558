/*
 * Gives tests a private environment and the tools to work in it: a sandbox tree that the
 * environment variables point at, a runner for child processes, a builder for resource bundles,
 * and a way to learn a server's port from /proc. isolateEnvironment() has to run first, since
 * buildResourceBundle() writes below sandboxRoot(), which is empty until then. Bundles are
 * compiled through run(), and waitForListeningPort() polls listeningPorts(). Both temporary
 * folders hang on static pointers that an exit handler deletes.
 */
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QResource>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <unistd.h>

namespace VnxTest {

static QTemporaryDir *s_sandbox = nullptr;

static QTemporaryDir *s_shared = nullptr;

static void removeSandbox()
{
    delete s_sandbox;
    s_sandbox = nullptr;
    delete s_shared;
    s_shared = nullptr;
}

void isolateEnvironment()
{
    // A second call keeps the tree in use and registers no second exit handler.
    if (s_sandbox)
        return;
    // Made before TMPDIR is changed below, so the tree lies in the temporary folder the process
    // was started with.
    s_sandbox = new QTemporaryDir(QDir::tempPath() + QLatin1String("/vnxtest-XXXXXX"));
    if (!s_sandbox->isValid())
        qFatal("Cannot create the test sandbox");
    std::atexit(removeSandbox);

    const QString root = s_sandbox->path();
    const struct { const char *name; const char *sub; } dirs[] = {
        { "HOME", "home" },
        { "XDG_CONFIG_HOME", "home/.config" },
        { "XDG_DATA_HOME", "home/.local/share" },
        { "XDG_CACHE_HOME", "home/.cache" },
        { "XDG_RUNTIME_DIR", "runtime" },
        { "TMPDIR", "tmp" },
        { "VNX_REGISTRY_ROOT", "registry" },
    };
    for (const auto &dir : dirs) {
        const QString path = root + QLatin1Char('/') + QLatin1String(dir.sub);
        QDir().mkpath(path);
        qputenv(dir.name, QFile::encodeName(path));
    }
    // XDG_RUNTIME_DIR has to be accessible to its owner alone (mode 0700).
    QFile::setPermissions(root + QLatin1String("/runtime"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // These two folders are not created, so searches of the system-wide data and settings folders
    // find nothing of the machine's.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root + QLatin1String("/usr/share")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QLatin1String("/etc/xdg")));
}

QString sandboxRoot()
{
    return s_sandbox ? s_sandbox->path() : QString();
}

QString copyForAnyUser(const QString &path)
{
    // A fixed /tmp, because QDir::tempPath() follows TMPDIR into the sandbox. Mode 0755 lets other
    // users enter and read but not write.
    if (!s_shared) {
        // Beside the sandbox, not inside it: the sandbox is private.
        s_shared = new QTemporaryDir(QStringLiteral("/tmp/vnxtest-shared-XXXXXX"));
        QFile::setPermissions(s_shared->path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
    }
    const QString copy = s_shared->filePath(QFileInfo(path).fileName());
    // Copies are keyed by file name alone: a later call for another file of the same name gets the
    // first copy.
    if (!QFileInfo::exists(copy)) {
        QFile::copy(path, copy);
        // The copy ends up with mode 0755 when the source is executable and 0644 otherwise.
        const QFile::Permissions all = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        const QFile::Permissions run = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QFile::setPermissions(copy, all | QFile::WriteOwner
            | (QFileInfo(path).isExecutable() ? run : QFile::Permissions()));
    }
    return copy;
}

QString helperPath(const QString &name)
{
    return QLatin1String(VNX_HELPER_DIR "/helper_") + name;
}

int run(const QString &program, const QStringList &arguments, QByteArray *output,
    const QString &workingDirectory, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -1;
    // Closing standard input gives a program that reads it an end of file instead of a wait until
    // the timeout.
    process.closeWriteChannel();
    // On a timeout the program is killed and reaped; output stays untouched, as it does when the
    // start fails.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString buildResourceBundle(const QString &prefix, const QMap<QString, QByteArray> &files)
{
    static int counter = 0;
    const QString dir = sandboxRoot() + QStringLiteral("/resources-%1").arg(++counter);
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"%1\">").arg(prefix);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Keys may contain subfolders. An empty map creates no folder, so opening bundle.qrc fails
        // and the result is empty.
        const QString path = dir + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return QString();
        qrc += QStringLiteral("<file>%1</file>").arg(it.key());
    }
    qrc += QLatin1String("</qresource></RCC>");
    QFile qrcFile(dir + QLatin1String("/bundle.qrc"));
    if (!qrcFile.open(QIODevice::WriteOnly) || qrcFile.write(qrc.toUtf8()) < 0)
        return QString();
    // Closed first so that the whole text is on disk when rcc reads it.
    qrcFile.close();
    const QString rccFile = dir + QLatin1String("/bundle.rcc");
    QByteArray output;
    if (run(QStringLiteral("rcc"), {QStringLiteral("-binary"), qrcFile.fileName(),
            QStringLiteral("-o"), rccFile}, &output, dir) != 0) {
        qWarning("rcc failed: %s", output.constData());
        return QString();
    }
    return rccFile;
}

bool registerResourceFiles(const QString &prefix, const QMap<QString, QByteArray> &files)
{
    const QString rccFile = buildResourceBundle(prefix, files);
    return !rccFile.isEmpty() && QResource::registerResource(rccFile);
}

QString python()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStringLiteral("python3");
}

bool haveProgram(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

QList<quint16> listeningPorts(qint64 pid)
{
    // Inodes of the process's sockets: the link "socket:[12345]" yields 12345 once the 8 leading
    // characters and the bracket are cut.
    QSet<QByteArray> sockets;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System
            | QDir::NoDotAndDotDot)) {
        // The toolkit would make the relative target "socket:[inode]" absolute.
        char target[64] = {};
        const ssize_t length = ::readlink(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(),
            target, sizeof target - 1);
        const QByteArray link(target, length > 0 ? int(length) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            sockets.insert(link.mid(8).chopped(1));
    }
    QList<quint16> ports;
    for (const char *table : {"tcp", "tcp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the header
        while (!file.atEnd()) {
            // sl local_address rem_address st ... uid timeout inode
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // State 0A is LISTEN, and field 9 is the inode that ties a row to this process; the
            // table covers its whole network namespace.
            if (fields.size() < 10 || fields.at(3) != "0A" || !sockets.contains(fields.at(9)))
                continue;
            // The port is the hexadecimal number after the colon: 0100007F:1F90 gives 8080.
            const quint16 port = quint16(fields.at(1).mid(fields.at(1).indexOf(':') + 1).toUInt(nullptr, 16));
            if (!ports.contains(port))
                ports.append(port);
        }
    }
    return ports;
}

quint16 waitForListeningPort(QProcess &process, int timeoutMs)
{
    // Started before waitForStarted(), so the start-up counts towards the timeout.
    QElapsedTimer timer;
    timer.start();
    if (!process.waitForStarted(timeoutMs))
        return 0;
    while (process.state() == QProcess::Running && !timer.hasExpired(timeoutMs)) {
        const QList<quint16> ports = listeningPorts(process.processId());
        if (!ports.isEmpty())
            return ports.first();
        process.waitForFinished(20); // the poll interval, cut short by an exit
    }
    return 0;
}

} // namespace VnxTest
