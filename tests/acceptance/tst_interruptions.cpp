#include "vnxtest.h"

#include "foundation/retryquestion.h"
#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"
#include "testservers.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

#include <unistd.h>

using VnxTest::Manifest;
using VnxTest::ProgramResult;
using VnxTest::Sandbox;
namespace Sample = VnxTest::Sample;

namespace {

// Well below the time a test function may take, so that a run that hangs
// fails with its output.
constexpr int RunTimeoutMs = 120000;

// The data archive of the runs that the tests interrupt: 16 seconds at the
// throttled rate.
constexpr int DataSize = 512 * 1024;

// Bytes no archiver can shrink, so that an archive is as large as asked;
// another seed gives other bytes.
QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// The sample repository with a third component, sample.data, whose one
// archive holds blobSize bytes: large enough to take a while to transfer
// or to fill a small disk. Each version has bytes of its own.
VnxTest::TestRepository repositoryWithData(int blobSize, const QString &version = QStringLiteral("1.0.0"))
{
    VnxTest::TestRepository repository = Sample::repository();
    VnxTest::TestPackage data;
    data.name = QStringLiteral("sample.data");
    data.version = version;
    data.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
    data.archives.insert(QStringLiteral("blob.7z"),
        { { QStringLiteral("data/blob.bin"), noise(blobSize, qHash(version)) } });
    repository.packages.append(data);
    return repository;
}

// The sample's click-through script for a verbose run, whose progress page
// shows its details and so waits for Next once the run has ended. With
// accept, every question gets its accepting button, Retry included.
QByteArray installScript(bool accept = false)
{
    QByteArray script = Sample::installScript();
    script.replace("installer.autoRejectMessageBoxes();",
        QByteArray(accept ? "installer.autoAcceptMessageBoxes();" : "installer.autoRejectMessageBoxes();")
            + " installer.installationFinished.connect(function() {"
              " gui.clickButton(buttons.NextButton); });");
    return script;
}

bool haveNginx()
{
    return VnxTest::haveProgram(QStringLiteral("nginx")) || QFileInfo::exists(QStringLiteral("/usr/sbin/nginx"));
}

// An nginx serving the repository at /repository, slowly while the file
// "throttle" lies in its root, so that a run is still downloading when the
// test acts.
bool startThrottledServer(VnxTest::NginxServer *server, const VnxTest::TestRepository &repository,
    QString *url, QString *error)
{
    if (!server->start(QStringLiteral("    if (-f $document_root/throttle) { set $limit_rate 32k; }\n"))) {
        *error = server->errorText();
        return false;
    }
    *error = VnxTest::writeRepository(server->rootPath() + QLatin1String("/repository"), repository);
    if (!error->isEmpty() || !server->writeFile(QStringLiteral("throttle"), QByteArray()))
        return false;
    *url = server->url(QStringLiteral("repository")).toString();
    return true;
}

// Whether a download of the data archive of that version has begun
// somewhere below folder.
bool downloading(const QString &folder, const QString &version = QStringLiteral("1.0.0"))
{
    QDirIterator it(folder, { version + QLatin1String("blob.7z") }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().size() > 0)
            return true;
    }
    return false;
}

// The end of a run's log, where its outcome stands: the test log keeps
// only the start of a long message.
QByteArray ending(const QByteArray &log)
{
    return log.right(900);
}

void startInSandbox(QProcess *process, const Sandbox &sandbox, const QString &executable,
    const QStringList &arguments = {})
{
    process->setProcessEnvironment(sandbox.environment());
    process->setWorkingDirectory(sandbox.root());
    process->start(executable, arguments);
    process->closeWriteChannel();
}

// An X server of its own, for a box that only a person can answer: Xvfb
// picks a free display and names it.
class VirtualDisplay
{
public:
    ~VirtualDisplay()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start()
    {
        m_process.start(QStringLiteral("Xvfb"), { QStringLiteral("-displayfd"), QStringLiteral("1"),
            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1024x768x24") });
        QByteArray line;
        for (int i = 0; i < 300 && !line.contains('\n') && m_process.state() != QProcess::NotRunning; ++i) {
            m_process.waitForReadyRead(100);
            line += m_process.readAllStandardOutput();
        }
        bool ok = false;
        line.trimmed().toInt(&ok);
        if (ok)
            m_name = QLatin1Char(':') + QString::fromLatin1(line.trimmed());
        return ok;
    }

    QString name() const { return m_name; }

    // Waits for a shown window whose title contains title, gives it the
    // focus and presses Return, as a person would; false when none shows
    // within the time.
    bool pressReturnIn(const QString &title, int timeoutMs)
    {
        const QByteArray found = xdotool({ QStringLiteral("search"), QStringLiteral("--sync"),
            QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title }, timeoutMs);
        const QByteArray window = found.split('\n').value(0).trimmed();
        if (window.isEmpty())
            return false;
        // Apart from the key: once the window has gone with the key, a
        // chained command would fail on it.
        return !xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window) },
                   timeoutMs).isNull()
            && !xdotool({ QStringLiteral("key"), QStringLiteral("Return") }, timeoutMs).isNull();
    }

private:
    // Its output, or a null array when it failed.
    QByteArray xdotool(const QStringList &arguments, int timeoutMs) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(timeoutMs)) {
            tool.kill();
            tool.waitForFinished();
            return QByteArray();
        }
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return QByteArray();
        const QByteArray output = tool.readAllStandardOutput();
        return output.isNull() ? QByteArray("") : output;
    }

    QProcess m_process;
    QString m_name;
};

// The sample installer in work, installing from url into target (the
// sandbox's by default); empty when it cannot be made.
QString writeInstaller(const Sandbox &sandbox, const QString &work, const QString &url,
    const QString &target = QString())
{
    const QString installer = work + QLatin1String("/installer");
    const QString failure = Sample::assemble(QStringLiteral(VNX_PROGRAM), installer,
        Sample::configXml(target.isEmpty() ? sandbox.target() : target, url));
    return failure.isEmpty() ? installer : QString();
}

// The arguments of a verbose scripted run of the installer in work.
QStringList installArguments(const QString &work, bool accept = false)
{
    const QString script = work + (accept ? QLatin1String("/accept.qs") : QLatin1String("/install.qs"));
    if (!QFileInfo::exists(script))
        VnxTest::writeTestFile(script, installScript(accept));
    return { QStringLiteral("--verbose"), QStringLiteral("--script"), script };
}

// An installation that the test can catch in the middle: the installer in
// a home of its own, from a server that is slow while throttled().
struct SlowInstallation
{
    VnxTest::NginxServer server;
    QString url;
    QTemporaryDir work;
    Sandbox sandbox;
    QString installer;

    // Empty on success, else what failed.
    QString start()
    {
        QString error;
        if (!startThrottledServer(&server, repositoryWithData(DataSize), &url, &error))
            return error.isEmpty() ? QStringLiteral("the repository was not written") : error;
        installer = writeInstaller(sandbox, work.path(), url);
        return installer.isEmpty() ? QStringLiteral("the installer was not assembled") : QString();
    }
    QString throttle() const { return server.rootPath() + QLatin1String("/throttle"); }
};

// Kills the process with SIGKILL once it has begun to download that version
// of the data archive; false when it never did, or did not die of it.
bool killWhileDownloading(QProcess *process, const Sandbox &sandbox,
    const QString &version = QStringLiteral("1.0.0"))
{
    if (!QTest::qWaitFor([&] { return downloading(sandbox.root() + QLatin1String("/tmp"), version); },
            RunTimeoutMs))
        return false;
    process->kill();
    return process->waitForFinished(30000) && process->exitStatus() == QProcess::CrashExit;
}

// Uninstalls everything with the sandbox's maintenance tool.
ProgramResult uninstall(const Sandbox &sandbox, const QString &work)
{
    const QString script = work + QLatin1String("/uninstall.qs");
    VnxTest::writeTestFile(script, Sample::uninstallScript());
    return VnxTest::runInSandbox(sandbox, sandbox.tool(), { QStringLiteral("--script"), script }, RunTimeoutMs);
}

// What changed outside the target that a killed run may not leave: it may
// leave its downloads and the folder of its elevation socket.
QStringList beyondKillLeftOvers(const Sandbox &sandbox, const Manifest &before)
{
    QStringList result;
    for (const QString &path : sandbox.forbiddenChanges(before)) {
        if (!path.startsWith(QLatin1String("tmp/")) && !path.startsWith(QLatin1String("runtime/")))
            result.append(path);
    }
    return result;
}

} // namespace

// Runs that do not go as planned: the server goes away in the middle of an
// archive, the disk fills up, the installer is killed, a second one starts.
// Each run of the built program either ends cleanly or leaves what the
// next start can cope with, and a failed one leaves the sandbox as it was.
class tst_Interruptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
    }

    // The server sends half of an archive and then closes the connection or
    // dies. The run asks whether to retry; a rejecting script cancels at
    // once, a script that accepts everything retries a few times and then
    // gives up: either way the run ends with the transfer's error.
    void serverStopsInArchive_data()
    {
        QTest::addColumn<bool>("serverDies");
        QTest::addColumn<bool>("retries");
        QTest::newRow("connection closed, retry rejected") << false << false;
        QTest::newRow("connection closed, retries accepted") << false << true;
        QTest::newRow("server dies, retry rejected") << true << false;
        QTest::newRow("server dies, retries accepted") << true << true;
    }

    void serverStopsInArchive()
    {
        QFETCH(bool, serverDies);
        QFETCH(bool, retries);
        VnxTest::PythonHttpServer server;
        const QString handler = QStringLiteral(R"PY(
class Handler(Base):
    def do_GET(self):
        if not self.path.split("?")[0].endswith("blob.7z"):
            return super().do_GET()
        with open(self.translate_path(self.path), "rb") as archive:
            data = archive.read()
        log("archive")
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[:len(data) // 2])
        self.wfile.flush()
        if %1:
            os._exit(1)
        self.close_connection = True
)PY").arg(serverDies ? QStringLiteral("True") : QStringLiteral("False"));
        QVERIFY2(server.start(handler), qPrintable(server.errorText()));
        QCOMPARE(VnxTest::writeRepository(server.directory() + QLatin1String("/root/repository"),
                     repositoryWithData(256 * 1024)), QString());

        QTemporaryDir work;
        Sandbox sandbox;
        const QString url = server.url(QStringLiteral("repository")).toString();
        const QString installer = writeInstaller(sandbox, work.path(), url);
        QVERIFY(!installer.isEmpty());

        const Manifest before = VnxTest::manifest(sandbox.root());
        const ProgramResult result = VnxTest::runInSandbox(sandbox, installer,
            installArguments(work.path(), retries), RunTimeoutMs);
        QVERIFY2(result.exitCode > 0, ending(result.err).constData());
        const QByteArray archiveUrl = (url + QLatin1String("/sample.data/1.0.0blob.7z")).toUtf8();
        QVERIFY2(result.err.contains("Could not download archive: " + archiveUrl + " : "), ending(result.err).constData());
        QVERIFY2(result.err.contains("Could not fetch archives: "), ending(result.err).constData());
        // A dead server refuses every retry before it sees a request. The
        // network layer itself sends a request again, up to twice, when its
        // connection broke before any byte of the answer arrived (a reset
        // can discard what was received), so each ask may cost up to three.
        const int asks = serverDies || !retries ? 1 : 1 + Varnix::RetryQuestion::MaximumAutomaticRetries;
        QTRY_VERIFY_WITH_TIMEOUT(server.output().count("archive\n") >= asks, 10000);
        const int requests = server.output().count("archive\n");
        QVERIFY2(requests <= 3 * asks, qPrintable(QString::number(requests)));
        QCOMPARE(VnxTest::manifestChanges(before, VnxTest::manifest(sandbox.root())), QStringList());
    }

    // The target's file system runs out of space: while an archive that does
    // not fit is extracted, or while the maintenance tool is written after
    // small archives. The run fails with the system's reason and the file
    // system is left empty.
    void diskFull_data()
    {
        QTest::addColumn<int>("blobSize");
        QTest::addColumn<QString>("diskSize");
        QTest::newRow("archive larger than the disk") << 3 * 1024 * 1024 << QStringLiteral("2m");
        QTest::newRow("no room for the maintenance tool")
            << 0 << QString::number(QFileInfo(QStringLiteral(VNX_PROGRAM)).size() / 2048) + QLatin1Char('k');
    }

    void diskFull()
    {
        QFETCH(int, blobSize);
        QFETCH(QString, diskSize);
        if (::geteuid() != 0)
            QSKIP("mounting the small file system needs root");
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        QCOMPARE(VnxTest::writeRepository(repository,
                     blobSize > 0 ? repositoryWithData(blobSize) : Sample::repository()), QString());
        Sandbox sandbox;
        const QString disk = sandbox.home() + QLatin1String("/small");
        QVERIFY(QDir().mkpath(disk));
        QByteArray output;
        QVERIFY2(VnxTest::run(QStringLiteral("mount"), { QStringLiteral("-t"), QStringLiteral("tmpfs"),
                     QStringLiteral("-o"), QStringLiteral("size=") + diskSize, QStringLiteral("tmpfs"), disk },
                     &output) == 0, output.constData());
        auto unmount = qScopeGuard([&disk] {
            VnxTest::run(QStringLiteral("umount"), { QStringLiteral("--lazy"), disk });
        });
        const QString installer = writeInstaller(sandbox, work.path(),
            QUrl::fromLocalFile(repository).toString(), disk + QLatin1String("/Installed"));
        QVERIFY(!installer.isEmpty());

        const Manifest before = VnxTest::manifest(sandbox.root());
        const ProgramResult result = VnxTest::runInSandbox(sandbox, installer, installArguments(work.path()), RunTimeoutMs);
        QVERIFY2(result.exitCode > 0, ending(result.err).constData());
        QVERIFY2(result.err.contains("No space left on device"), ending(result.err).constData());
        QCOMPARE(VnxTest::manifestChanges(before, VnxTest::manifest(sandbox.root())), QStringList());
        QVERIFY(QDir(disk).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }

    // The installer is killed while it downloads. Nothing of the product is
    // installed yet, only the empty target folder it made; the lock it held
    // stays behind. The next start is not stopped by that lock, installs
    // into the empty folder, and its uninstallation removes everything it
    // installed but that folder, which existed before that installation.
    void killedAndStartedAgain()
    {
        if (!haveNginx())
            QSKIP("nginx (package nginx) is needed");
        SlowInstallation run;
        QCOMPARE(run.start(), QString());
        const Sandbox &sandbox = run.sandbox;
        const QString lock = run.work.filePath(QStringLiteral("vnxwizard.lock"));
        const Manifest before = sandbox.outside();

        QProcess killed;
        startInSandbox(&killed, sandbox, run.installer, installArguments(run.work.path()));
        QVERIFY(killWhileDownloading(&killed, sandbox));
        QVERIFY(QFileInfo::exists(lock));
        QVERIFY(QFileInfo(sandbox.target()).isDir());
        QCOMPARE(VnxTest::manifest(sandbox.target()).keys(), QStringList());
        QVERIFY(QDir(sandbox.registry()).isEmpty(QDir::Files));
        QCOMPARE(beyondKillLeftOvers(sandbox, before), QStringList());
        const QStringList killedLeftOver = sandbox.forbiddenChanges(before);

        QVERIFY(QFile::remove(run.throttle()));
        ProgramResult result = VnxTest::runInSandbox(sandbox, run.installer, installArguments(run.work.path()),
            RunTimeoutMs);
        QVERIFY2(result.exitCode == 0, ending(result.err).constData());
        QVERIFY2(!result.err.contains("AlreadyRunning"), ending(result.err).constData());
        QVERIFY(!QFileInfo::exists(lock));
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        QCOMPARE(QFileInfo(sandbox.target() + QLatin1String("/data/blob.bin")).size(), qint64(DataSize));

        result = uninstall(sandbox, run.work.path());
        QVERIFY2(result.exitCode == 0, ending(result.err).constData());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.tool()), 30000);
        // The folder stays, with the log that the installation wrote into it
        // and that no operation records.
        QVERIFY(QFileInfo(sandbox.target()).isDir());
        QTRY_COMPARE_WITH_TIMEOUT(VnxTest::manifest(sandbox.target()).keys(),
            QStringList { QStringLiteral("InstallationLog.txt") }, 30000);
        for (const QString &path : sandbox.forbiddenChanges(before))
            QVERIFY2(killedLeftOver.contains(path), qPrintable(path));
        for (const QString &file : QDir(sandbox.registry()).entryList(QDir::Files))
            QVERIFY2(!VnxTest::fileContents(sandbox.registry() + QLatin1Char('/') + file).contains("Sample"),
                qPrintable(file));
    }

    // The maintenance tool is killed while it downloads an update. The
    // installation is as it was but for the lock the tool held, left in the
    // target; the next starts are not stopped by it: the update check still
    // offers the update, the silent update installs it, and the
    // uninstallation removes everything.
    void toolKilledInUpdate()
    {
        if (!haveNginx())
            QSKIP("nginx (package nginx) is needed");
        SlowInstallation run;
        QCOMPARE(run.start(), QString());
        const Sandbox &sandbox = run.sandbox;
        QVERIFY(QFile::remove(run.throttle()));
        const Manifest before = sandbox.outside();
        ProgramResult result = VnxTest::runInSandbox(sandbox, run.installer, installArguments(run.work.path()),
            RunTimeoutMs);
        QVERIFY2(result.exitCode == 0, ending(result.err).constData());
        const Manifest installed = VnxTest::manifest(sandbox.target());

        const QString repository = run.server.rootPath() + QLatin1String("/repository");
        QVERIFY(QDir(repository).removeRecursively());
        QCOMPARE(VnxTest::writeRepository(repository, repositoryWithData(DataSize, QStringLiteral("1.1.0"))),
            QString());
        QVERIFY(run.server.writeFile(QStringLiteral("throttle"), QByteArray()));
        QProcess killed;
        startInSandbox(&killed, sandbox, sandbox.tool(), { QStringLiteral("--verbose"), QStringLiteral("--silentUpdate") });
        QVERIFY(killWhileDownloading(&killed, sandbox, QStringLiteral("1.1.0")));
        QCOMPARE(VnxTest::manifestChanges(installed, VnxTest::manifest(sandbox.target())),
            QStringList { QStringLiteral("vnxwizard.lock") });

        QVERIFY(QFile::remove(run.throttle()));
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(), { QStringLiteral("--checkupdates") }, RunTimeoutMs);
        QVERIFY2(result.exitCode == 0, ending(result.err).constData());
        QDomDocument document;
        QVERIFY2(document.setContent(result.out), result.out.constData());
        const QDomNodeList updates = document.documentElement().elementsByTagName(QStringLiteral("update"));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("name")), QStringLiteral("sample.data"));
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("version")), QStringLiteral("1.1.0"));
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
            { QStringLiteral("--verbose"), QStringLiteral("--silentUpdate") }, RunTimeoutMs);
        QVERIFY2(result.exitCode == 0, ending(result.err).constData());
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/data/blob.bin")),
            noise(DataSize, qHash(QStringLiteral("1.1.0"))));
        QVERIFY(!QFileInfo::exists(sandbox.target() + QLatin1String("/vnxwizard.lock")));

        result = uninstall(sandbox, run.work.path());
        QVERIFY2(result.exitCode == 0, ending(result.err).constData());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.target()), 30000);
        QCOMPARE(beyondKillLeftOvers(sandbox, before), QStringList());
    }

    // A second start of the installer while the first one runs is refused:
    // it says so, ends with 1 once the person confirms, and changes nothing;
    // the first one goes on to the end.
    void secondInstance()
    {
        if (!haveNginx())
            QSKIP("nginx (package nginx) is needed");
        if (!VnxTest::haveProgram(QStringLiteral("Xvfb")) || !VnxTest::haveProgram(QStringLiteral("xdotool")))
            QSKIP("Xvfb and xdotool (packages xvfb, xdotool) answer the refusal as a person would");
        SlowInstallation run;
        QCOMPARE(run.start(), QString());
        const Sandbox &sandbox = run.sandbox;

        QProcess first;
        startInSandbox(&first, sandbox, run.installer, installArguments(run.work.path()));
        auto stopFirst = qScopeGuard([&first] {
            first.kill();
            first.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(downloading(sandbox.root() + QLatin1String("/tmp")), RunTimeoutMs);

        // The second one has a home of its own, so that what it changes
        // shows apart from the first one's work.
        VirtualDisplay display;
        QVERIFY2(display.start(), "Xvfb did not name its display");
        Sandbox other;
        other.environment().insert(QStringLiteral("DISPLAY"), display.name());
        other.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        const Manifest otherBefore = VnxTest::manifest(other.root());
        const Manifest workBefore = VnxTest::manifest(run.work.path());
        QProcess second;
        startInSandbox(&second, other, run.installer, { QStringLiteral("--verbose") });
        QVERIFY2(display.pressReturnIn(QStringLiteral("Waiting for"), 60000), ending(second.readAllStandardError()).constData());
        QVERIFY(second.waitForFinished(60000));
        const QByteArray secondErr = second.readAllStandardError();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 1, ending(secondErr).constData());
        QVERIFY2(secondErr.contains("instance is already running. Wait until it finishes, close it, or restart "
                                    "your system."), ending(secondErr).constData());
        QCOMPARE(VnxTest::manifestChanges(otherBefore, VnxTest::manifest(other.root())), QStringList());
        QCOMPARE(VnxTest::manifestChanges(workBefore, VnxTest::manifest(run.work.path())), QStringList());

        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(QFile::remove(run.throttle()));
        QVERIFY(first.waitForFinished(RunTimeoutMs));
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
            ending(first.readAllStandardError()).constData());
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        QCOMPARE(QFileInfo(sandbox.target() + QLatin1String("/data/blob.bin")).size(), qint64(DataSize));
    }
};

VNX_TEST_MAIN_CORE(tst_Interruptions)
#include "tst_interruptions.moc"
