#include "vnxtest.h"

#include "support/hostileserver.h"
#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

using VnxTest::ProgramResult;
using VnxTest::Sandbox;
namespace Sample = VnxTest::Sample;

// The built program against a server that nests, inflates, trickles, holds
// and sends without end: every run ends, says why in a text that names what
// it fetched, and stays under 200 MiB resident whatever the server sends.
class tst_HostileServer : public QObject
{
    Q_OBJECT

private:
    static constexpr qint64 PeakLimitKiB = 200 * 1024;
    static constexpr int IdleMs = 3000;
    static constexpr int SlowWindowMs = 4000;
    static constexpr int RunTimeoutMs = 240000;
    // A run against a holding server ends after the idle time; far less
    // than this, even on a busy machine.
    static constexpr int HeldRunMs = 90000;

    // The sample repository at root/repo, each package stating the size of
    // its archive as its CompressedSize.
    static QString serveSample(const VnxTest::HostileServer &server, const QString &examplesVersion,
        const QByteArray &exampleText, const QString &checksum = QStringLiteral("true"))
    {
        const QString directory = server.root() + QLatin1String("/repo");
        QDir(directory).removeRecursively();
        VnxTest::TestRepository repository = Sample::repository(examplesVersion, exampleText);
        repository.checksum = checksum;
        QString error = VnxTest::writeRepository(directory, repository);
        if (!error.isEmpty())
            return error;
        const QString updatesPath = directory + QLatin1String("/Updates.xml");
        QByteArray updates = VnxTest::fileContents(updatesPath);
        const QList<QPair<QString, QString>> archives {
            { QStringLiteral("sample.app"), QStringLiteral("1.0.0content.7z") },
            { QStringLiteral("sample.examples"), examplesVersion + QLatin1String("examples.7z") } };
        for (const auto &archive : archives) {
            const qint64 size = QFileInfo(directory + QLatin1Char('/') + archive.first + QLatin1Char('/')
                + archive.second).size();
            const QByteArray name = "<Name>" + archive.first.toUtf8() + "</Name>";
            if (size <= 0 || !updates.contains(name))
                return QStringLiteral("no archive or entry for %1").arg(archive.first);
            updates.replace(name, name + "<UpdateFile CompressedSize=\"" + QByteArray::number(size)
                + "\" UncompressedSize=\"100\"/>");
        }
        return VnxTest::writeTestFile(updatesPath, updates) ? QString()
                                                            : QStringLiteral("cannot rewrite %1").arg(updatesPath);
    }

    static void shortenTimeouts(Sandbox *sandbox)
    {
        sandbox->environment().insert(QStringLiteral("VNX_TRANSFER_IDLE_TIMEOUT_MS"), QString::number(IdleMs));
        sandbox->environment().insert(QStringLiteral("VNX_TRANSFER_SLOW_WINDOW_MS"),
            QString::number(SlowWindowMs));
    }

    // The installer for url with the given control script; its path, or
    // empty with the reason in *error.
    static QString assemble(const QString &directory, const Sandbox &sandbox, const QString &url,
        const QByteArray &script, QString *error)
    {
        const QString installer = directory + QLatin1String("/installer");
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"), Sample::configXml(sandbox.target(), url));
        description.configFiles.insert(QStringLiteral("controlscript.qs"), script);
        *error = VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), installer, description);
        return error->isEmpty() ? installer : QString();
    }

    // Runs the program under a small parent that reports the peak resident
    // size of everything it waited for. A program killed by a signal exits
    // with 128 + the signal's number.
    static ProgramResult runMeasured(const Sandbox &sandbox, const QString &program,
        const QStringList &arguments, qint64 *peakKiB, int timeoutMs = RunTimeoutMs)
    {
        static const QString parent = QStringLiteral(
            "import resource, subprocess, sys\n"
            "code = subprocess.call(sys.argv[1:])\n"
            "sys.stderr.write('\\nPEAK-KIB %d\\n' % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
            "sys.exit(128 - code if code < 0 else code)\n");
        ProgramResult result = VnxTest::runProgram(VnxTest::python(),
            QStringList { QStringLiteral("-c"), parent, program } + arguments, timeoutMs,
            sandbox.environment(), sandbox.root());
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("PEAK-KIB (\\d+)")).match(QString::fromUtf8(result.err));
        *peakKiB = match.hasMatch() ? match.captured(1).toLongLong() : -1;
        return result;
    }

    static QByteArray shown(const ProgramResult &result)
    {
        return "exit code " + QByteArray::number(result.exitCode) + ":\n" + (result.err + result.out).right(1500);
    }

    // Installs the sample from url into the sandbox; empty on success.
    static QString install(Sandbox &sandbox, const QString &url)
    {
        QTemporaryDir work;
        QString error;
        const QString installer = assemble(work.path(), sandbox, url, Sample::installScript(), &error);
        if (installer.isEmpty())
            return error;
        const ProgramResult result = VnxTest::runInSandbox(sandbox, installer, {}, RunTimeoutMs);
        return result.exitCode == 0 && QFileInfo::exists(sandbox.tool()) ? QString()
                                                                         : QString::fromUtf8(shown(result));
    }

    VnxTest::HostileServer m_server;

private slots:
    void initTestCase()
    {
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorText()));
        QCOMPARE(serveSample(m_server, QStringLiteral("1.0.0"), "An example.\n"), QString());
    }

    // The wizard, unattended, against a repository whose one fault the row
    // names: the run ends with its reason, and memory stays bounded.
    void installer_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected"); // in what the run printed; empty: installs

        QTest::newRow("sizes stated, nothing wrong") << "plain" << QString();
        QTest::newRow("Updates.xml nests 50,000 deep") << "xml-nest"
            << "Elements nest deeper than 256 levels.";
        QTest::newRow("Updates.xml holds a 60 MiB text") << "xml-bigtext"
            << "A single text or tag is longer than 1048576 characters.";
        QTest::newRow("Updates.xml holds a 60 MiB attribute") << "xml-bigattr"
            << "A single text or tag is longer than 1048576 characters.";
        QTest::newRow("Updates.xml inflates to 1 GiB") << "xml-gzip"
            << "came encoded as \"gzip\", which was not asked for.";
        QTest::newRow("an archive inflates to 1 GiB") << "archive-gzip"
            << "came encoded as \"gzip\", which was not asked for.";
        QTest::newRow("Updates.xml without end") << "xml-endless" << "it is larger than 64.00 MiB.";
        QTest::newRow("Updates.xml announced at 80 MiB") << "xml-huge" << "it is larger than 64.00 MiB.";
        QTest::newRow("an archive without end") << "archive-endless" << "the server sent more than the";
        QTest::newRow("Updates.xml never answered") << "xml-hold" << "did not answer";
        QTest::newRow("an archive held after half") << "archive-holdbody" << "did not answer";
        QTest::newRow("an archive trickles") << "archive-trickle"
            << "is too slow: less than 100 bytes per second over 4 seconds.";
    }

    void installer()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);

        Sandbox sandbox;
        shortenTimeouts(&sandbox);
        QTemporaryDir work;
        QString error;
        // A run whose fetch failed waits on its first page; the script
        // quits for the person who would.
        const QByteArray script = Sample::installScript() + QByteArrayLiteral(
            "installer.statusChanged.connect(function(status) {\n"
            "    if (status == Varnix.Failure\n"
            "            && gui.currentPageWidget().objectName == \"IntroductionPage\")\n"
            "        gui.rejectWithoutPrompt(); });\n");
        const QString installer = assemble(work.path(), sandbox,
            m_server.faultUrl(fault, QStringLiteral("repo")).toString(), script, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));

        qint64 peak = 0;
        const ProgramResult result = runMeasured(sandbox, installer, { QStringLiteral("-v") }, &peak);
        QVERIFY2(peak > 0, shown(result).constData());
        QVERIFY2(peak < PeakLimitKiB, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
        if (expected.isEmpty()) {
            QVERIFY2(result.exitCode == 0, shown(result).constData());
            return;
        }
        QVERIFY2(result.exitCode > 0 && result.exitCode < 128, shown(result).constData());
        QVERIFY2((result.err + result.out).contains(expected.toUtf8()), shown(result).constData());
        QVERIFY2((result.err + result.out).contains(fault.toUtf8() + "/repo"), shown(result).constData());
    }

    // Nobody watches the update check and the silent update: against a
    // server that stops answering they end with exit 1 and say which URL
    // did not answer, for Updates.xml and for an archive alike.
    void unattendedRunsEnd()
    {
        Sandbox sandbox;
        shortenTimeouts(&sandbox);
        const QString route = QStringLiteral("unattended");
        QVERIFY(m_server.setRoute(route, QStringLiteral("plain")));
        QCOMPARE(install(sandbox, m_server.faultUrl(route, QStringLiteral("repo")).toString()), QString());

        struct Run { QString fault; QString option; };
        const QList<Run> runs {
            { QStringLiteral("xml-hold"), QStringLiteral("--checkupdates") },
            { QStringLiteral("xml-hold"), QStringLiteral("--silentUpdate") },
            { QStringLiteral("xml-trickle"), QStringLiteral("--checkupdates") },
            { QStringLiteral("archive-holdbody"), QStringLiteral("--silentUpdate") },
        };
        // An update for the archive to be fetched.
        QCOMPARE(serveSample(m_server, QStringLiteral("1.1.0"), "A newer example.\n"), QString());
        const auto restore = qScopeGuard([this] {
            serveSample(m_server, QStringLiteral("1.0.0"), "An example.\n");
        });
        for (const Run &run : runs) {
            QVERIFY(m_server.setRoute(route, run.fault));
            QElapsedTimer timer;
            timer.start();
            const ProgramResult result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
                { QStringLiteral("--verbose"), run.option }, HeldRunMs);
            const QByteArray what = run.option.toUtf8() + " with " + run.fault.toUtf8() + ", "
                + shown(result);
            QVERIFY2(result.exitCode == 1, what.constData());
            const QByteArray printed = result.err + result.out;
            QVERIFY2(printed.contains("did not answer") || printed.contains("is too slow"), what.constData());
            QVERIFY2(printed.contains(route.toUtf8() + "/repo"), what.constData());
        }
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/examples/first.txt")),
            QByteArray("An example.\n"));
    }

    // A repository without checksums whose server cuts an archive short (no
    // length, then the connection closes): the silent update installed the
    // half archive as a file in place of the component's files and reported
    // success. It ends with exit 1 and the reason, the earlier version kept.
    void archiveCutShortWithoutChecksums()
    {
        Sandbox sandbox;
        const QString route = QStringLiteral("cut");
        QVERIFY(m_server.setRoute(route, QStringLiteral("plain")));
        QCOMPARE(install(sandbox, m_server.faultUrl(route, QStringLiteral("repo")).toString()), QString());
        QCOMPARE(serveSample(m_server, QStringLiteral("1.1.0"), "A newer example.\n", QStringLiteral("false")),
            QString());
        const auto restore = qScopeGuard([this] {
            serveSample(m_server, QStringLiteral("1.0.0"), "An example.\n");
        });
        QVERIFY(m_server.setRoute(route, QStringLiteral("archive-cut")));
        const ProgramResult result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
            { QStringLiteral("--silentUpdate") }, HeldRunMs);
        QVERIFY2(result.exitCode == 1, shown(result).constData());
        QVERIFY2(result.err.contains("Could not open archive"), shown(result).constData());
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/examples/first.txt")),
            QByteArray("An example.\n"));
        QVERIFY(!QFileInfo::exists(sandbox.target() + QLatin1String("/1.1.0examples.7z")));
    }

    // Cancel while the first page waits for a repository that does not
    // answer ends the process at once, as a person's cancel.
    void cancelWhileFetching()
    {
        Sandbox sandbox; // the default timeouts: the cancel must not wait for them
        QTemporaryDir work;
        QString error;
        const QByteArray script = QByteArrayLiteral(
            "function Controller() { installer.autoAcceptMessageBoxes(); }\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    gui.clickButton(buttons.NextButton);\n"
            "    gui.clickButton(buttons.CancelButton, 2000); };\n");
        const QString installer = assemble(work.path(), sandbox,
            m_server.faultUrl(QStringLiteral("xml-hold"), QStringLiteral("repo")).toString(), script, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));
        QElapsedTimer timer;
        timer.start();
        const ProgramResult result = VnxTest::runInSandbox(sandbox, installer, { QStringLiteral("-v") }, 25000);
        QVERIFY2(result.exitCode == 3, shown(result).constData());
        QVERIFY2(result.err.contains("Meta data download canceled."), shown(result).constData());
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QStringLiteral("ended after %1 ms").arg(timer.elapsed())));
    }

    // An installed-packages file nested without end crashed the runs that
    // read it; they end with exit 1 and name the file and the reason.
    void nestedInstalledPackages()
    {
        Sandbox sandbox;
        QCOMPARE(install(sandbox, m_server.faultUrl(QStringLiteral("plain"), QStringLiteral("repo")).toString()),
            QString());
        const QString packages = sandbox.target() + QLatin1String("/components.xml");
        QVERIFY(VnxTest::writeTestFile(packages, "<?xml version=\"1.0\"?>\n<Packages>"
            + QByteArray("<a>").repeated(50000) + QByteArray("</a>").repeated(50000) + "</Packages>\n"));
        for (const QString &option : { QStringLiteral("--checkupdates"), QStringLiteral("--silentUpdate") }) {
            const ProgramResult result = VnxTest::runInSandbox(sandbox, sandbox.tool(), { option }, HeldRunMs);
            const QByteArray what = option.toUtf8() + ": " + shown(result);
            QVERIFY2(result.exitCode == 1, what.constData());
            QVERIFY2((result.err + result.out).contains("components.xml"), what.constData());
            QVERIFY2((result.err + result.out).contains("Elements nest deeper than 256 levels."), what.constData());
        }
    }
};

VNX_TEST_MAIN_CORE(tst_HostileServer)
#include "tst_hostileserver.moc"
