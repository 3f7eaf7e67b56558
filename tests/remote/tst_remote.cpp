/*
 * Drives the remote client and its wrappers for settings, processes and files against real
 * servers, most of them helper processes and some in this process. startServer() gives the shared
 * RemoteClient a new socket name and key and activates it; wrappers used after that send their
 * calls to the server, and without an active client they work locally. The client is one object
 * for the whole program, so cleanup() shuts it down after each test and checks that no socket
 * folder and no logged key is left. Tests that need another user run only as root and are skipped
 * otherwise.
 */
#include "remote/protocol.h"
#include "remote/qprocesswrapper.h"
#include "remote/qsettingswrapper.h"
#include "remote/remoteclient.h"
#include "foundation/errors.h"
#include "remote/remotefileengine.h"
#include "remote/remoteserver.h"
#include "config/repository.h"
#include "operations/elevatedextraction.h"
#include "remote/elevatedlinksafe.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>

#include <atomic>
#include <memory>
#include <vector>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace Varnix;

namespace {

// Filled by recordMessage(), searched for the key and emptied by cleanup() after each test.
QStringList s_log;
QtMessageHandler s_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_log.append(message);
    // Passed on, so that the messages still reach the test's own output.
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// The id of the process listening on the socket, as the kernel reports it rather than as the
// server claims, or -1. It makes a connection of its own and sends no key.
qint64 serverPid(const QString &socketName)
{
    QLocalSocket socket;
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(2000))
        return -1;
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
            &length) != 0) {
        return -1;
    }
    return credentials.pid;
}

// A detached server is nobody's child here, so it may linger as a zombie.
bool processGone(qint64 pid)
{
    QFile stat(QString::fromLatin1("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // The line looks like "123 (a) b) Z 1 ...": the name in brackets may itself hold a bracket, so
    // the state is found from the last one, two characters on. An empty read, from a process that
    // went after the file was opened, counts as gone.
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 2, 1) == "Z";
}

QString writeScript(const QString &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(text);
    // Closed before anyone runs it: the text must be complete, and Linux refuses to execute a file
    // that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The start of a command line that runs a program as another user.
QStringList asOtherUser()
{
    return { QLatin1String("setpriv"), QLatin1String("--reuid=65534"),
        QLatin1String("--regid=65534"), QLatin1String("--clear-groups") };
}

// Whether this test may start the helper as another user: root, setpriv, and
// a build tree that user can reach. The helper's arguments make it end at once
// with the given code.
bool helperRunsAsOtherUser(const QString &helper, const QStringList &arguments, int code)
{
    const QStringList command = asOtherUser() + QStringList(helper) + arguments;
    // The order matters: the helper is tried only as root and with setpriv present. The expected
    // code shows that the helper itself ran, since its own argument check produced it.
    return ::geteuid() == 0 && VnxTest::haveProgram(command.first())
        && VnxTest::run(command.first(), command.mid(1)) == code;
}

QString hiveFile(const QString &root, const QString &hive)
{
    return root + QLatin1Char('/') + hive + QLatin1String(".ini");
}

} // namespace

class tst_Remote : public QObject
{
    Q_OBJECT

    QString m_key;

    // Each call makes a new key and socket name, so two servers in one test are strangers to each
    // other. The command and the time limit have to be set before setActive(true), which brings
    // the server up. Gives false if that failed within the limit, in milliseconds. The key is kept
    // in m_key for the checks on logs and command lines.
    bool startServer(Protocol::StartAs startAs = Protocol::User, int timeout = 10000)
    {
        m_key = Protocol::generateAuthorizationKey();
        RemoteClient &client = RemoteClient::instance();
        client.init(Protocol::generateSocketName(), m_key, Protocol::Production, startAs);
        client.setServerCommand(VnxTest::helperPath(QLatin1String("server")));
        client.setStartTimeout(timeout);
        client.setActive(true);
        return client.isActive();
    }

private slots:
    void initTestCase()
    {
        s_previousHandler = qInstallMessageHandler(recordMessage);
        // The type has to be known on both sides: this process encodes the Repository that the
        // server decodes, and the other way round.
        Repository::registerMetaType();
        // The servers this test runs in its own process extract too.
        registerServerExtraction();
        registerElevatedLinkSafeSteps();
    }

    // Runs after each test, whether it passed, failed or was skipped. A test that starts no server
    // leaves m_key as it was; an empty key is left out of the search, because each line would
    // contain it.
    void cleanup()
    {
        RemoteClient::instance().shutdown();
        // The prompt that elevator() sets refers to a list local to that test, so it must not
        // outlive it.
        RemoteClient::instance().setAuthorizationPrompt(nullptr);
        // The socket folder goes with the shutdown, whoever removed the socket first.
        const QStringList left = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
            .entryList({ QLatin1String("vnx-*") }, QDir::AllEntries | QDir::Hidden | QDir::System);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        qunsetenv("VNX_ELEVATOR");
        // Nothing the client or the servers logged may carry a key.
        for (const QString &line : qAsConst(s_log))
            QVERIFY2(m_key.isEmpty() || !line.contains(m_key), qPrintable(line));
        s_log.clear();
    }

    // The runtime folder cannot take the socket's folder (even root cannot
    // make one in /proc): the temporary folder does, and loses it again.
    void runtimeFolderThatCannotBeWritten()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", "/proc");
        // The guard also acts when a check leaves the test early. It runs before cleanup(), which
        // looks into the real runtime folder.
        const auto restore = qScopeGuard([runtime] { qputenv("XDG_RUNTIME_DIR", runtime); });
        QVERIFY(startServer());
        QVERIFY(RemoteClient::instance().socketName().startsWith(QDir::tempPath() + QLatin1Char('/')));
        RemoteClient::instance().shutdown();
        QCOMPARE(QDir::temp().entryList({ QLatin1String("vnx-*") }, QDir::AllEntries | QDir::Hidden),
            QStringList());
    }

    // Writes through the server and reads the values back in three ways: through the same wrapper,
    // straight from the hive's file, and through a local wrapper once the client is inactive.
    void settingsRoundTripThroughRegistry()
    {
        const QString root = qEnvironmentVariable("VNX_REGISTRY_ROOT");
        const QString path = QStringLiteral("HKEY_CURRENT_USER\\Software\\Maker\\Product");
        QVERIFY(startServer());
        {
            QSettingsWrapper settings(path, QSettings::NativeFormat);
            settings.setValue(QLatin1String("Answer"), 42);
            settings.beginGroup(QLatin1String("Sub"));
            settings.setValue(QLatin1String("Name"), QStringLiteral("elevated"));
            settings.endGroup();
            QCOMPARE(settings.value(QLatin1String("Answer")).toInt(), 42);
            // Keys are relative to the path the wrapper was opened with. The group has been left
            // by now, so its name shows up as a prefix.
            QCOMPARE(settings.allKeys(), QStringList({ QLatin1String("Answer"),
                QLatin1String("Sub/Name") }));
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            // Without this the test could pass on local settings alone.
            QVERIFY(settings.isConnectedToServer());
        }
        {
            // A registered user type must survive the server's decoding and
            // encoding of the variant.
            Repository repository(QUrl(QStringLiteral("https://example.com/repo")), true);
            repository.setDisplayName(QStringLiteral("Example"));
            QSettingsWrapper ini(QDir::temp().filePath(QLatin1String("repositories.ini")),
                QSettings::IniFormat);
            ini.setValue(QLatin1String("Repository"), QVariant::fromValue(repository));
            QCOMPARE(ini.value(QLatin1String("Repository")).value<Repository>(), repository);
        }

        // The server's own environment names no registry root: it opened the
        // files its client named, which the unprivileged side reads too.
        QSettings hive(hiveFile(root, QLatin1String("HKEY_CURRENT_USER")), QSettings::IniFormat);
        QCOMPARE(hive.value(QLatin1String("Software/Maker/Product/Sub/Name")).toString(),
            QStringLiteral("elevated"));
        RemoteClient::instance().setActive(false);
        // The short hive name and forward slashes must lead to the same key as the long name with
        // backslashes above.
        QSettingsWrapper local(QStringLiteral("HKCU/Software/Maker/Product"),
            QSettings::NativeFormat);
        QCOMPARE(local.value(QLatin1String("Answer")).toInt(), 42);
        QVERIFY(!local.isConnectedToServer());
    }

    void settingsAreOnDiskWhenTheCallReturns_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("sync") << false;
        QTest::newRow("destruction") << true;
    }

    // The next step of an installation may read the file itself.
    void settingsAreOnDiskWhenTheCallReturns()
    {
        QFETCH(bool, destroy);
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("written.ini"));
        QVERIFY(startServer());
        // Held by pointer, so that the row "destruction" can end the wrapper before the file is
        // read.
        std::unique_ptr<QSettingsWrapper> settings(new QSettingsWrapper(path, QSettings::IniFormat));
        settings->setValue(QLatin1String("key"), QStringLiteral("value"));
        if (destroy)
            settings.reset();
        else
            settings->sync();
        // Read by a plain QSettings in this process. The server is another process, so no cache is
        // shared and the value can come from the disk only.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QLatin1String("key")).toString(),
            QStringLiteral("value"));
    }

    // A process started through the wrapper runs as a child of the server, while its signals are
    // replayed here. The list of events records their order.
    void processRunsRemotelyAndReplaysSignals()
    {
        QVERIFY(startServer());
        QProcessWrapper process;
        QStringList events;
        connect(&process, &QProcessWrapper::started, this, [&]() { events << "started"; });
        connect(&process, &QProcessWrapper::readyRead, this, [&]() { events << "readyRead"; });
        connect(&process, QOverload<int>::of(&QProcessWrapper::finished), this,
            [&](int code) { events << QString::fromLatin1("finished(%1)").arg(code); });
        connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished),
            this, [&](int code, QProcess::ExitStatus status) {
                events << QString::fromLatin1("finished(%1,%2)").arg(code).arg(int(status));
            });

        // The shell prints the id of its parent, which must turn out to be the server. The short
        // sleep puts time between the output and the end.
        process.start(QLatin1String("/bin/sh"), { QLatin1String("-c"),
            QLatin1String("echo $PPID; sleep 0.2; exit 5") });
        // Only the 250 ms poll runs here: the server must advance the
        // process by itself.
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(QLatin1String("finished(5,0)")), 10000);

        const int readyRead = events.indexOf(QLatin1String("readyRead"));
        // This looks for a whole entry, so "finished(5)" does not match the entry "finished(5,0)".
        const int finished = events.indexOf(QLatin1String("finished(5)"));
        QVERIFY2(events.contains(QLatin1String("started")), qPrintable(events.join(',')));
        QVERIFY2(readyRead >= 0 && readyRead < finished, qPrintable(events.join(',')));
        // The two overloads of finished() come directly one after the other, the one with the code
        // alone first.
        QCOMPARE(events.value(finished + 1), QLatin1String("finished(5,0)"));
        QCOMPARE(process.exitCode(), 5);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The output can still be read after the process has ended.
        const qint64 parent = process.readAll().trimmed().toLongLong();
        QCOMPARE(parent, serverPid(RemoteClient::instance().socketName()));
        QVERIFY(parent != QCoreApplication::applicationPid());
    }

    void remoteProcessStaysRemoteAndWaitsInSlices()
    {
        QVERIFY(startServer());
        QProcessWrapper process;
        process.start(QLatin1String("/bin/sleep"), { QLatin1String("30") });
        QVERIFY(process.waitForStarted(5000));

        // Deactivating the client in the middle of the work must not hand the
        // caller the untouched local process.
        RemoteClient::instance().setActive(false);
        // The wrapper stays with the server it started on; a local process that was never started
        // would say NotRunning.
        QCOMPARE(process.state(), QProcess::Running);

        QElapsedTimer stopwatch;
        stopwatch.start();
        // Comes back false after about 400 ms because the process is still running.
        QVERIFY(!process.waitForFinished(400));
        // Far below the 30 s the process runs, with room for a loaded machine.
        QVERIFY2(stopwatch.elapsed() < 10000, "a bounded wait ends near its limit");
        process.kill();
        QVERIFY(process.waitForFinished(30000));
        // An end by a signal is reported as a crash.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    void waitsReportWhatTheServerNoticedFirst_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<int>("exitCode");
        // On Unix, QProcess gives the number of the signal as the exit code of a killed process.
        QTest::newRow("killed") << QStringList { "/bin/sleep", "30" } << true
                                << int(QProcess::CrashExit) << int(SIGKILL);
        QTest::newRow("exited") << QStringList { "/bin/sh", "-c", "exit 3" } << false
                                << int(QProcess::NormalExit) << 3;
    }

    // The server's events notice a start and a finish between two calls of
    // the client, as a busy machine lets happen between a start, a kill and
    // the waits after them.
    void waitsReportWhatTheServerNoticedFirst()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, kill);
        QFETCH(int, exitStatus);
        QFETCH(int, exitCode);
        QVERIFY(startServer());
        QProcessWrapper process;
        process.start(command.first(), command.mid(1));
        if (kill) {
            // The kill has to meet a running process, so the start is awaited first.
            QVERIFY(process.waitForStarted(5000));
            process.kill();
        }
        // Asks for the state until the server has seen the end by itself. The waits below
        // therefore come after both events they ask about.
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 10000);

        // Both waits must still report success, although the process has started and ended
        // already: each reports something the server noticed but the client has not yet been told
        // by a wait.
        QVERIFY(process.waitForStarted(5000));
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(int(process.exitStatus()), exitStatus);
        QCOMPARE(process.exitCode(), exitCode);
        // Reported once, and a wait with nothing to wait for returns at once.
        QElapsedTimer stopwatch;
        stopwatch.start();
        // The finish has been reported once, so this returns false, and long before its limit of
        // 30 s.
        QVERIFY(!process.waitForFinished(30000));
        QVERIFY2(stopwatch.elapsed() < 10000, "waited for a process that had ended");

        // A new start leaves the earlier finish behind: a program that cannot
        // start has no finish to report.
        process.start(QLatin1String("/nonexistent/program"), QStringList());
        QVERIFY(!process.waitForStarted(5000));
        QVERIFY(!process.waitForFinished(1000));
    }

    // Destroying a wrapper returns once its server-side process is gone, as
    // a local process's destruction ends the process.
    void destructionEndsTheRemoteProcess()
    {
        QVERIFY(startServer());
        qint64 pid = 0;
        {
            QProcessWrapper process;
            // exec puts sleep in the shell's place under the same process id, so the printed id is
            // that of the process still running when the wrapper goes.
            process.start(QLatin1String("/bin/sh"), { QLatin1String("-c"),
                QLatin1String("echo $$; exec sleep 30") });
            QVERIFY(process.waitForStarted(5000));
            QByteArray output;
            // Each readAll() takes what has arrived so far, so the pieces are collected; the
            // newline shows that the id is complete.
            QTRY_VERIFY_WITH_TIMEOUT((output += process.readAll()).contains('\n'), 10000);
            pid = output.trimmed().toLongLong();
        }
        QVERIFY(pid > 0);
        // Checked once and without a retry: the destructor itself must have waited for the end.
        QVERIFY(processGone(pid));
    }

    void pollSurvivesTheServersEnd()
    {
        QVERIFY(startServer());
        QProcessWrapper process;
        process.start(QLatin1String("/bin/sleep"), { QLatin1String("30") });
        QVERIFY(process.waitForStarted(5000));
        // Asked before the shutdown, as there is no socket to connect to afterwards.
        const qint64 pid = serverPid(RemoteClient::instance().socketName());
        RemoteClient::instance().shutdown();
        // No events run here, so the wrapper's socket has not noticed the end.
        QElapsedTimer stopwatch;
        stopwatch.start();
        // Sleeps without running events. QTest::qWait() would let the wrapper's socket notice the
        // end and spoil the case.
        while (!processGone(pid) && stopwatch.elapsed() < 5000)
            QThread::msleep(20);
        // A tick that finds the connection gone (before any event told the
        // socket so) runs from a timer, where an exception would end the program.
        process.processSignals();
        QTRY_COMPARE(process.state(), QProcess::NotRunning);
    }

    void readsMoreThanOneReplyHolds_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<qint64>("size");
        // More than the server hands over per reply.
        QTest::newRow("read-all-beyond-one-transfer") << "all" << Protocol::MaxTransferLength + 10;
        // More than fits into one packet: a single reply could never go out.
        QTest::newRow("standard-output-beyond-one-packet")
            << "out" << qint64(Protocol::MaxPacketSize) + 10;
    }

    // head writes exactly the wanted number of bytes. The client has to put them together from
    // several replies and know when to stop asking.
    void readsMoreThanOneReplyHolds()
    {
        QFETCH(QString, channel);
        QFETCH(qint64, size);
        QVERIFY(startServer());
        QProcessWrapper process;
        process.start(QLatin1String("head"), { QLatin1String("-c"), QString::number(size),
            QLatin1String("/dev/zero") });
        // Nobody has read anything yet. The output is far larger than a pipe holds, so the process
        // can end only if the server takes it in meanwhile.
        QVERIFY(process.waitForFinished(30000));
        const QByteArray bytes = channel == QLatin1String("all") ? process.readAll()
                                                                 : process.readAllStandardOutput();
        QCOMPARE(qint64(bytes.size()), size);
        // Nothing is left over and nothing is delivered twice.
        QVERIFY(process.readAll().isEmpty());
    }

    void oversizedExchangeFailsInsteadOfHanging()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("big.ini"));
        {
            // Read back as UTF-16 text, this value is larger than a packet.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nsmall=1\nbig=");
            // Each x becomes two bytes of UTF-16, so the value alone takes MaxPacketSize + 20
            // bytes in the reply.
            file.write(QByteArray(Protocol::MaxPacketSize / 2 + 10, 'x'));
            file.write("\n");
        }
        QVERIFY(startServer());
        QSettingsWrapper settings(path, QSettings::IniFormat);
        QCOMPARE(settings.value(QLatin1String("small")).toInt(), 1);

        // Here the reply is too large, in the next check the request is, through its default
        // value. Both must end in an Error, as a caller would otherwise wait for an answer that
        // cannot come.
        QVERIFY_EXCEPTION_THROWN(settings.value(QLatin1String("big")), Error);
        QVERIFY_EXCEPTION_THROWN(settings.value(QLatin1String("small"),
            QByteArray(Protocol::MaxPacketSize, 'y')), Error);
        // The next call connects again.
        QCOMPARE(settings.value(QLatin1String("small")).toInt(), 1);
        QVERIFY(settings.isConnectedToServer());
    }

    // Names with a lower-case scheme, empty names and resources are left to Qt's other engines;
    // anything else is taken for a path that belongs to the server.
    void handlerChoosesPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("remote");
        QTest::newRow("installer-scheme") << "installer://x/y" << false;
        QTest::newRow("file-url") << "file:///D:/x" << false;
        QTest::newRow("ftp-url") << "ftp://a" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("resource") << ":/metadata/x" << false;
        QTest::newRow("capital-scheme-is-a-path") << "FTP://x" << true;
        QTest::newRow("drive-path") << "D:/Program Files/x.txt" << true;
        QTest::newRow("relative-backslash") << "data\\file.bin" << true;
    }

    void handlerChoosesPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, remote);
        RemoteFileEngineHandler handler;
        // While the client is inactive the handler takes no path at all. create() hands over
        // ownership, hence the pointer that deletes the engine.
        QVERIFY(!std::unique_ptr<QAbstractFileEngine>(handler.create(path)));
        QVERIFY(startServer());
        std::unique_ptr<QAbstractFileEngine> engine(handler.create(path));
        QCOMPARE(bool(engine), remote);
    }

    void fileEngineCopiesAndLists()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QLatin1String("a.txt"));
        {
            QFile file(a);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("alpha\nbeta\n");
        }
        // Qt asks a handler from its construction to its destruction. From here on the QFile and
        // QDir calls below go through it, as soon as the client is active; the file above was
        // still written locally.
        RemoteFileEngineHandler handler;
        QVERIFY(startServer());

        {
            QFile file(a);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.handle(), -1); // the file is open in the server
            QCOMPARE(file.readLine(), QByteArray("alpha\n"));
            QCOMPARE(file.readAll(), QByteArray("beta\n"));
        }
        QFile source(a);
        // QFile::copy() is carried out through the engine as well.
        QVERIFY2(source.copy(dir.filePath(QLatin1String("b.txt"))), qPrintable(source.errorString()));
        QVERIFY(QDir(dir.path()).mkdir(QLatin1String("sub")));

        // A relative name means the client's directory, not the server's.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // The result is kept and checked later, so that the working directory is put back even if
        // the rename failed.
        const bool renamed = QFile::rename(QLatin1String("b.txt"), QLatin1String("sub/c.txt"));
        QDir::setCurrent(previous);
        QVERIFY(renamed);

        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
            QStringList({ QLatin1String("a.txt"), QLatin1String("sub") }));
        QFile copied(dir.filePath(QLatin1String("sub/c.txt")));
        QVERIFY(copied.open(QIODevice::ReadWrite));
        QCOMPARE(copied.readAll(), QByteArray("alpha\nbeta\n"));
        // A whole number of seconds, which survives a file system or a transfer without finer
        // times.
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1500000000);
        QVERIFY(copied.setFileTime(stamp, QFileDevice::FileModificationTime));
        copied.close();

        // With the client shut down the next line looks at the file locally, which shows that the
        // time reached the disk.
        RemoteClient::instance().shutdown();
        QCOMPARE(QFileInfo(dir.filePath(QLatin1String("sub/c.txt"))).lastModified(), stamp);
    }

    void engineReconnectsWithItsFileName()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("eleven"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("01234567890");
        }
        QVERIFY(startServer());
        // Used directly, without a handler, so that the same engine object lives through the
        // change of servers.
        RemoteFileEngine engine;
        engine.setFileName(path);
        QCOMPARE(engine.size(), qint64(11));

        // The server goes away and another one takes over.
        RemoteClient::instance().shutdown();
        // The new server has another socket name and key and knows nothing of the engine's file.
        QVERIFY(startServer());
        try {
            engine.size();
        } catch (const Error &) {
            // The call that finds the connection broken may fail; the next reconnects.
        }
        // Eleven bytes again: the engine must have told the new server its file name when it
        // connected.
        QCOMPARE(engine.size(), qint64(11));
        QVERIFY(engine.isConnectedToServer());
    }

    void debugModeOnlyConnects()
    {
        QTemporaryDir dir;
        const QString socketName = dir.filePath(QLatin1String("debug"));
        // Becomes null if the server deletes itself, which is what the check after the shutdown
        // looks for.
        QPointer<RemoteServer> server = new RemoteServer;
        server->init(socketName, QStringLiteral("debug-key"), Protocol::Debug);
        server->start();

        RemoteClient &client = RemoteClient::instance();
        // No server command is set: in debug mode the client connects to a server that is already
        // listening.
        client.init(socketName, QStringLiteral("debug-key"), Protocol::Debug, Protocol::User);
        {
            // Built while the client is inactive, remote from the first call after.
            QSettingsWrapper settings(dir.filePath(QLatin1String("d.ini")), QSettings::IniFormat);
            client.setActive(true);
            QVERIFY(client.isActive());
            settings.setValue(QLatin1String("k"), 1);
            QCOMPARE(settings.value(QLatin1String("k")).toInt(), 1);
            QVERIFY(settings.isConnectedToServer());
        }
        // A server started by hand is never stopped by the client.
        client.shutdown();
        // Gives the server time to act on a request to stop, had the client sent one.
        QTest::qWait(300);
        QVERIFY(server);
        delete server.data();
    }

    // Remote objects on pool threads read the client while the main thread
    // sets it up and shuts it down again and again.
    void shutdownWhileOtherThreadsReadTheClient()
    {
        std::atomic<bool> stop { false };
        std::atomic<int> reads { 0 };
        std::vector<std::unique_ptr<QThread>> readers;
        for (int i = 0; i < 4; ++i) {
            // The threads refer to stop and reads on this stack, so they must have ended before
            // the test returns.
            readers.emplace_back(QThread::create([&stop, &reads]() {
                const RemoteClient &client = RemoteClient::instance();
                while (!stop) {
                    const QString name = client.socketName();
                    const QString key = client.authorizationKey();
                    // The name and the key may come from different rounds, as they are fetched by
                    // separate calls. Counted are reads in which the client is active and both
                    // have the form a round gave them.
                    if (client.isActive() && name.startsWith(QLatin1String("debug-"))
                        && key.startsWith(QLatin1String("key-"))) {
                        ++reads;
                    }
                }
            }));
            readers.back()->start();
        }
        RemoteClient &client = RemoteClient::instance();
        // A reader sees an active client only inside a short window of each
        // round; on a busy machine the readers may miss the first rounds' ones.
        QElapsedTimer stopwatch;
        stopwatch.start();
        // Runs at least 20000 rounds, and after that goes on until one read has counted, though
        // not beyond 60 s in total.
        for (int round = 0; round < 20000 || (reads == 0 && stopwatch.elapsed() < 60000); ++round) {
            client.init(QString::fromLatin1("debug-%1").arg(round),
                QString::fromLatin1("key-%1").arg(round), Protocol::Debug, Protocol::User);
            client.setActive(true);
            client.shutdown();
        }
        // Set before the waits, since the readers loop until they see it.
        stop = true;
        for (const auto &reader : readers)
            QVERIFY(reader->wait(10000));
        QVERIFY(reads > 0);
    }

    void iteratorEdges()
    {
        RemoteFileEngineIterator empty(QDir::AllEntries, QStringList(), QStringList());
        QVERIFY(!empty.hasNext());
        // Going past the end gives an empty name rather than an error.
        QCOMPARE(empty.next(), QString());

        RemoteFileEngineIterator two(QDir::AllEntries, QStringList(),
            { QLatin1String("a"), QLatin1String("b") });
        QStringList seen;
        while (two.hasNext()) {
            two.next();
            seen << two.currentFileName();
        }
        QCOMPARE(seen, QStringList({ QLatin1String("a"), QLatin1String("b") }));
        QCOMPARE(two.next(), QString());
    }

    void elevator_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("active");
        // The first script replaces itself with the command it was given, as an elevator does
        // after consent. The second ends with code 1, like one the user refused.
        QTest::newRow("elevator-runs-the-server") << QByteArray("#!/bin/sh\nexec \"$@\"\n") << true;
        QTest::newRow("elevation-refused") << QByteArray("#!/bin/sh\nexit 1\n") << false;
    }

    void elevator()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, active);
        QTemporaryDir dir;
        const QString marker = dir.filePath(QLatin1String("arguments"));
        // The elevator records what it was given, to show the key is not among it.
        const QByteArray recording = "#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(marker)
            + "'\n" + script.mid(script.indexOf('\n') + 1);
        // The client takes its elevator from this variable; cleanup() removes it again.
        qputenv("VNX_ELEVATOR", QFile::encodeName(writeScript(dir.path(),
            QLatin1String("elevate"), recording)));

        // The application's question; Ok means the user started the server by
        // hand, after which the client tries to authorise until its limit.
        QStringList asked;
        RemoteClient::instance().setAuthorizationPrompt(
            [&asked](const QString &identifier, const QString &title, const QString &text) {
                asked << identifier;
                return !title.isEmpty() && text.contains(QLatin1String("--startserver"));
            });
        // In the refused case no server will appear, so a limit of 300 ms keeps the attempts after
        // the prompt short.
        QCOMPARE(startServer(Protocol::Administrator, active ? 10000 : 300), active);
        QFile arguments(marker);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const QByteArray given = arguments.readAll();
        QVERIFY(given.contains("--startserver PRODUCTION,"));
        QVERIFY2(!given.contains(m_key.toLatin1()), given.constData());
        // The user is asked once after a refusal, and not at all when the elevator did its work.
        QCOMPARE(asked, active ? QStringList() : QStringList(QLatin1String("AuthorizationError")));
    }

    void keyStaysOffTheCommandLineAndShutdownEndsServer()
    {
        QVERIFY(startServer());
        const QString socketName = RemoteClient::instance().socketName();
        const QString socketDir = QFileInfo(socketName).absolutePath();
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // Group and others have no rights on the folder, so another user cannot reach the socket
        // in it.
        QCOMPARE(QFileInfo(socketDir).permissions() & others, QFile::Permissions());
        const qint64 pid = serverPid(socketName);
        QVERIFY(pid > 0);
        QFile cmdline(QString::fromLatin1("/proc/%1/cmdline").arg(pid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        // The arguments in this file are separated by zero bytes, which QByteArray::contains()
        // passes over like any other byte.
        const QByteArray arguments = cmdline.readAll();
        QVERIFY(arguments.contains("--startserver"));
        QVERIFY(!arguments.contains(m_key.toLatin1()));

        // Deactivating leaves the server running; activating again reuses it.
        RemoteClient::instance().setActive(false);
        RemoteClient::instance().setActive(true);
        QVERIFY(RemoteClient::instance().isActive());
        // The same process id shows that no second server was started.
        QCOMPARE(serverPid(socketName), pid);

        RemoteClient::instance().shutdown();
        QVERIFY(!RemoteClient::instance().isActive());
        QVERIFY(!QFileInfo::exists(socketDir));
        // The folder has to be gone when shutdown() returns, whereas the process may take a moment
        // longer to end.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 5000);
    }

    void keyGoesOnlyToATrustedServer()
    {
        const QString helper = VnxTest::copyForAnyUser(VnxTest::helperPath(QLatin1String("server")));
        // The server's helper ends with code 1 on a start option it cannot accept, which serves as
        // the trial run.
        if (!helperRunsAsOtherUser(helper, { QLatin1String("--startserver"),
                QLatin1String("bogus") }, 1)) {
            QSKIP("needs root, setpriv and a helper that another user may run");
        }
        // A directory where another user's server can listen: the client's
        // own socket directory would keep it out altogether.
        QTemporaryDir dir(QLatin1String("/tmp/vnx-squat-XXXXXX"));
        // Others may write here, since the server's user has to create the socket in a folder that
        // belongs to root.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
        const QString socketName = dir.filePath(QLatin1String("s"));
        m_key = QStringLiteral("key-of-a-server-run-by-hand");

        // It would accept the key: it serves the owner of the directory.
        QProcess server;
        // Debug mode takes its key from the command line, so this server knows the very key the
        // client is about to use.
        const QStringList command = asOtherUser() + QStringList { helper,
            QLatin1String("--startserver"), QLatin1String("DEBUG,") + socketName
            + QLatin1Char(',') + m_key };
        server.start(command.first(), command.mid(1));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketName), 10000);

        // Name and key both match. The one thing wrong with this server is the user it runs as.
        RemoteClient::instance().init(socketName, m_key, Protocol::Debug, Protocol::User);
        RemoteClient::instance().setActive(true);
        {
            QSettingsWrapper settings(dir.filePath(QLatin1String("local.ini")),
                QSettings::IniFormat);
            // The call still succeeds, but on the local settings.
            settings.setValue(QLatin1String("k"), 1);
            QVERIFY2(!settings.isConnectedToServer(),
                "the key went to a server of another user");
        }
        server.kill();
        server.waitForFinished();
    }

    // An installer without rights of its own writes into a folder only the
    // administrator may write to, through the elevated server.
    void operationsWriteThroughTheServer_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("name");
        // %1: the file the operation writes, %2: a program of the test's own,
        // %3: an archive holding pkg/notes.txt ("packed"), %4: the folder of
        // %1, %5: a file beside it ("source"). "undo:" undoes after perform.
        QTest::addColumn<QStringList>("arguments");
        // What the file holds before (none: it does not exist) and after
        // (none: unchecked; "-": gone).
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("extract") << "Extract" << "pkg/notes.txt" << QStringList { "%3", "%4" }
                                 << QByteArray() << QByteArray("packed");
        QTest::newRow("extract-over") << "Extract" << "pkg/notes.txt" << QStringList { "%3", "%4" }
                                      << QByteArray("earlier") << QByteArray("packed");
        QTest::newRow("extract-undone") << "undo:Extract" << "pkg/notes.txt"
                                        << QStringList { "%3", "%4" } << QByteArray() << QByteArray("-");
        QTest::newRow("extract-over-undone") << "undo:Extract" << "pkg/notes.txt"
                                             << QStringList { "%3", "%4" } << QByteArray("earlier")
                                             << QByteArray("earlier");
        QTest::newRow("copy-over") << "Copy" << "notes.txt" << QStringList { "%5", "%1" }
                                   << QByteArray("earlier") << QByteArray("source");
        QTest::newRow("copy-over-undone") << "undo:Copy" << "notes.txt" << QStringList { "%5", "%1" }
                                          << QByteArray("earlier") << QByteArray("earlier");
        QTest::newRow("move-over") << "Move" << "notes.txt" << QStringList { "%5", "%1" }
                                   << QByteArray("earlier") << QByteArray("source");
        QTest::newRow("delete") << "Delete" << "notes.txt" << QStringList { "%1" }
                                << QByteArray("earlier") << QByteArray("-");
        QTest::newRow("delete-undone") << "undo:Delete" << "notes.txt" << QStringList { "%1" }
                                       << QByteArray("earlier") << QByteArray("earlier");
        // Neither state is given: the row checks that a regular file owned by root comes into
        // being, not what it says.
        QTest::newRow("desktop-entry") << "CreateDesktopEntry" << "tool.desktop"
                                       << QStringList { "%1", "Name=Tool" } << QByteArray() << QByteArray();
        QTest::newRow("shortcut") << "CreateShortcut" << "tool.lnk" << QStringList { "%2", "%1" }
                                  << QByteArray() << QByteArray();
        QTest::newRow("prepend") << "PrependFile" << "notes.txt" << QStringList { "%1", "head " }
                                 << QByteArray("tail") << QByteArray("head tail");
        // Replaces the text within the line, whereas the next row exchanges the whole line that
        // holds "key=".
        QTest::newRow("replace") << "Replace" << "notes.txt" << QStringList { "%1", "old", "new" }
                                 << QByteArray("an old line") << QByteArray("an new line");
        QTest::newRow("line-replace") << "LineReplace" << "notes.txt"
                                      << QStringList { "%1", "key=", "key=2" }
                                      << QByteArray("a\nkey=1\nb\n") << QByteArray("a\nkey=2\nb\n");
    }

    void operationsWriteThroughTheServer()
    {
        QFETCH(QString, operation);
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString helper = VnxTest::copyForAnyUser(VnxTest::helperPath(QLatin1String("elevatedoperation")));
        // Started without arguments, the helper ends with code 2 before it connects to anything.
        if (!helperRunsAsOtherUser(helper, QStringList(), 2))
            QSKIP("needs root, setpriv and a helper that another user may run");

        // The client's socket directory belongs to the client's user, whom the
        // server then serves.
        QTemporaryDir socketDir(QLatin1String("/tmp/vnx-client-XXXXXX"));
        // The same id that asOtherUser() switches to, so that the helper's user owns the folder of
        // the socket.
        QVERIFY(::chown(QFile::encodeName(socketDir.path()).constData(), 65534, 65534) == 0);
        const QString socketName = socketDir.filePath(QLatin1String("s"));
        m_key = Protocol::generateAuthorizationKey();
        // Runs in this process and so as root; what it writes belongs to root, which is checked
        // below.
        QPointer<RemoteServer> server = new RemoteServer;
        const auto stop = qScopeGuard([&]() { delete server.data(); });
        server->init(socketName, m_key, Protocol::Debug);
        server->start();
        QTRY_VERIFY(QFileInfo::exists(socketName));

        QTemporaryDir target(QLatin1String("/tmp/vnx-system-XXXXXX"));
        // Others may list and enter the folder but not write to it. An operation that bypassed the
        // server would fail here.
        QVERIFY(QFile::setPermissions(target.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const QString path = target.filePath(name);
        // A null value means that there is no file to begin with.
        if (!before.isNull())
            QVERIFY(VnxTest::writeTestFile(path, before));
        const QString program = writeScript(target.path(), QLatin1String("tool"), "#!/bin/sh\n");
        QTemporaryDir packing(QLatin1String("/tmp/vnx-archive-XXXXXX"));
        QVERIFY(QFile::setPermissions(packing.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const QString archive = packing.filePath(QLatin1String("packed.7z"));
        if (operation.endsWith(QLatin1String("Extract"))) {
            QVERIFY(VnxTest::writeTestFile(packing.filePath(QLatin1String("tree/pkg/notes.txt")), "packed"));
            // Packed from inside the tree folder, so that the archive's item is named
            // pkg/notes.txt without a folder above it.
            QVERIFY(VnxTest::run(QLatin1String("7zz"), { QLatin1String("a"), QLatin1String("-bd"), archive,
                        QLatin1String(".") }, nullptr, packing.filePath(QLatin1String("tree"))) == 0);
        }
        const QString source = target.filePath(QLatin1String("source.txt"));
        QVERIFY(VnxTest::writeTestFile(source, "source"));
        arguments.replaceInStrings(QLatin1String("%1"), path);
        arguments.replaceInStrings(QLatin1String("%2"), program);
        arguments.replaceInStrings(QLatin1String("%3"), archive);
        arguments.replaceInStrings(QLatin1String("%4"), target.path());
        arguments.replaceInStrings(QLatin1String("%5"), source);
        // Taken after the program, the source and any earlier file are in place, so that all of
        // them count as the state an undo must restore.
        const QMap<QString, QByteArray> treeBefore = VnxTest::treeContents(target.path());
        QByteArray output;
        const QStringList command = asOtherUser()
            + QStringList { helper, socketName, m_key, operation } + arguments;
        const int code = VnxTest::run(command.first(), command.mid(1), &output);
        // On failure the output holds the operation's error text.
        QVERIFY2(code == 0, output.constData());
        QFileInfo written(path);
        if (after == "-") {
            // exists() follows links and says no for one that points nowhere, so a leftover link
            // has to be asked for separately.
            QVERIFY(!written.exists() && !written.isSymLink());
        } else {
            QVERIFY(written.isFile() && !written.isSymLink());
            // Owner 0 proves that the server wrote the file; the helper's own files would belong
            // to 65534.
            QCOMPARE(written.ownerId(), 0u);
        }
        if (!after.isNull() && after != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), after);
        }
        // An undo leaves the folder as it was; an extraction adds only its
        // items. No backup is left behind.
        if (operation.startsWith(QLatin1String("undo:"))) {
            QCOMPARE(VnxTest::treeContents(target.path()), treeBefore);
        } else if (operation == QLatin1String("Extract")) {
            // For "extract-over" the folder and the file are in the map already and insert() just
            // replaces their values, so "earlier" becomes "packed".
            QMap<QString, QByteArray> expected = treeBefore;
            expected.insert(QStringLiteral("pkg"), "<dir>");
            expected.insert(name, after);
            QCOMPARE(VnxTest::treeContents(target.path()), expected);
        }
    }

    void watchdogEndsIdleServer()
    {
        QTemporaryDir dir;
        m_key = Protocol::generateAuthorizationKey();
        QProcess server;
        // The server logs to its error output, which the final readAll() is to include.
        server.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Long beside the pauses between connections below, even on a busy machine.
        environment.insert(QLatin1String("VNX_TEST_WATCHDOG_MS"), QLatin1String("1500"));
        environment.insert(QLatin1String("QT_LOGGING_RULES"), QLatin1String("*.debug=true"));
        server.setProcessEnvironment(environment);
        const QString socketName = dir.filePath(QLatin1String("s"));
        server.start(VnxTest::helperPath(QLatin1String("server")), { QLatin1String("--startserver"),
            QLatin1String("PRODUCTION,") + socketName + QLatin1String(",-") });
        QVERIFY(server.waitForStarted());
        // The "-" in the start option makes the server read its key from this line, so the key
        // stays off the command line.
        server.write(m_key.toLatin1() + '\n');
        server.closeWriteChannel();

        // Connections keep it alive; each restarts the watchdog.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketName), 10000);
        QElapsedTimer stopwatch;
        stopwatch.start();
        // Twice the watchdog's interval: if connections did not restart it, the server would end
        // within this loop.
        while (stopwatch.elapsed() < 3000) {
            QLocalSocket socket;
            socket.connectToServer(socketName);
            if (socket.waitForConnected(200)) {
                // A complete packet without data: a size of 5, then five bytes of which the last
                // is the separator. The server does not know the command and says so in its log,
                // which is checked at the end.
                socket.write(QByteArray::fromHex("050000004261642100"));
                socket.flush();
                socket.waitForDisconnected(300);
            }
            QVERIFY2(server.state() == QProcess::Running, "the server ended while in use");
            QTest::qWait(100);
        }
        // With no further connections the server has to end by itself, normally and not by a
        // crash.
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        const QByteArray log = server.readAll();
        QVERIFY2(log.contains("Unknown command:"), log.constData());
        QVERIFY(!log.contains(m_key.toLatin1()));
    }
};

VNX_TEST_MAIN_CORE(tst_Remote)
#include "tst_remote.moc"
