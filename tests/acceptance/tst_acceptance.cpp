/*
 * Drives the built executable through QtTest data tables: a row writes a sample repository,
 * assembles an installer, runs it in a fresh sandbox and compares exit code, log and file trees
 * with what is expected. The helpers that return a string give an empty one for success and a
 * description otherwise, so the tests compare them with QString() and a failure shows its reason.
 * Order matters within a test: a snapshot has to be taken before the run it judges, and the
 * repository is replaced only after the first installation. Most rows use a local file repository;
 * the HTTP rows start nginx and are skipped where it is not installed.
 */
#include "vnxtest.h"

#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"
#include "testservers.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

#include <memory>

using VnxTest::Manifest;
using VnxTest::ProgramResult;
using VnxTest::Sandbox;
namespace Sample = VnxTest::Sample;

// The built program run as a user runs it: an installer assembled from it
// installs from a real repository, and its maintenance tool updates and
// uninstalls. Each scenario has a home of its own, and nothing outside the
// target may change but the registry stand-in and the menu entries.
class tst_Acceptance : public QObject
{
    Q_OBJECT

    // Installs the sample repository from url into the sandbox's target.
    static bool install(const Sandbox &sandbox, const QString &work, const QString &url,
        ProgramResult *result, const QString &extraConfig = QString(),
        const QStringList &arguments = QStringList())
    {
        const QString installer = work + QLatin1String("/installer");
        const QString failure = Sample::assemble(QStringLiteral(VNX_PROGRAM), installer,
            Sample::configXml(sandbox.target(), url, extraConfig));
        if (!failure.isEmpty()) {
            // Passes an assembly failure on as standard error text, since the tests judge the run
            // through outcome(), which quotes that text when it reports a difference.
            result->err = failure.toUtf8();
            return false;
        }
        *result = VnxTest::runInSandbox(sandbox, installer, arguments);
        return result->exitCode == 0;
    }

    // Writes the sample repository, with examples of that version, broken as
    // fault says: "checksum" (the examples archive's digest does not match),
    // "operation" (the examples' last operation copies a missing file), or
    // whole for an empty fault. Empty on success, else what failed.
    static QString writeRepository(const QString &dir, const QString &fault,
        const QString &version = QStringLiteral("1.0.0"))
    {
        // Both faults start from the same whole sample, so a broken repository differs from a
        // working one in a single point.
        VnxTest::TestRepository repository = Sample::repository(version);
        if (fault == QLatin1String("operation")) {
            VnxTest::TestPackage &examples = repository.packages[1];
            // The package's regular operations are created first and the Copy is added after them,
            // so by the time it fails there is finished work to roll back.
            examples.metaFiles.insert(QStringLiteral("installscript.qs"), QByteArrayLiteral(
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Copy\", \"@TargetDir@/missing/source\", \"@TargetDir@/copy\");\n"
                "};\n"));
            examples.script = QStringLiteral("installscript.qs");
        }
        const QString failure = VnxTest::writeRepository(dir, repository);
        // The script fault is already part of what was written; only the checksum fault has to
        // edit files afterwards.
        if (!failure.isEmpty() || fault != QLatin1String("checksum"))
            return failure;
        // Overwritten once the repository is complete, so the archive itself stays intact and only
        // its digest is wrong. For version 1.0.0 the path ends in
        // sample.examples/1.0.0examples.7z.sha1.
        const QString digest = dir + QLatin1String("/sample.examples/") + version
            + QLatin1String("examples.7z.sha1");
        // Forty characters is the length of a SHA-1 digest in hexadecimal, so the file keeps its
        // form and only the comparison can fail. If the write fails, the path is returned, which
        // counts as the failure text.
        return VnxTest::writeTestFile(digest, QByteArray(40, '0')) ? QString() : digest;
    }

    // A list, so that it can be joined to other arguments and adds nothing for a quiet run.
    static QStringList verbosity(bool verbose)
    {
        return verbose ? QStringList { QStringLiteral("--verbose") } : QStringList();
    }

    // Empty when the run ended with exitCode and what it logged (standard
    // error, and the installation log in the target) holds every line;
    // else what differs. A run that succeeds logs nothing critical.
    static QString outcome(const Sandbox &sandbox, const ProgramResult &result, int exitCode,
        const QStringList &lines)
    {
        // An expected line may come from either source. The check for critical lines below looks
        // at standard error alone, because the log in the target can also hold earlier runs.
        const QByteArray log = result.err
            + VnxTest::fileContents(sandbox.target() + QLatin1String("/InstallationLog.txt"));
        QString failure;
        // Only the first difference is kept: the exit code, then a critical line, then the first
        // expected line that is not found.
        if (result.exitCode != exitCode)
            failure = QStringLiteral("exit code %1, not %2").arg(result.exitCode).arg(exitCode);
        else if (exitCode == 0 && result.err.contains("Critical: "))
            failure = QStringLiteral("a critical line");
        for (const QString &line : lines) {
            // A plain search for bytes, so an expected entry may be just a part of a line, or may
            // span a line break as the checksum texts do.
            if (failure.isEmpty() && !log.contains(line.toUtf8()))
                failure = QStringLiteral("no line '%1'").arg(line);
        }
        if (failure.isEmpty())
            return failure;
        // The end of standard error says most; QtTest shortens long texts.
        return failure + QLatin1String(" in: ") + QString::fromUtf8(result.err.right(700));
    }

private slots:
    void initTestCase()
    {
        // QtTest runs initTestCase() before the first test, so a missing program is noticed once
        // here and not in every scenario.
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
    }

    void installation_data()
    {
        QTest::addColumn<bool>("overHttp");
        QTest::addColumn<bool>("verbose");
        QTest::newRow("online from nginx over http") << true << false;
        QTest::newRow("local file repository") << false << false;
        QTest::newRow("local file repository, verbose") << false << true;
    }

    void installation()
    {
        QFETCH(bool, overHttp);
        QFETCH(bool, verbose);
        QTemporaryDir work;
        // Filled only for the HTTP row. It is declared at function scope because the server must
        // outlive install(), which downloads from it.
        std::unique_ptr<VnxTest::NginxServer> server;
        QString url;
        if (overHttp) {
            // The absolute path is tried as well, because /usr/sbin is often not in an ordinary
            // user's PATH. The skip affects this row only; the local rows still run.
            if (!VnxTest::haveProgram(QStringLiteral("nginx")) && !QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")))
                QSKIP("nginx (package nginx-light) is needed");
            server.reset(new VnxTest::NginxServer);
            QVERIFY2(server->start(), qPrintable(server->errorText()));
            // Written below the server's root, so that the folder name is also the path in the URL
            // built next.
            QCOMPARE(VnxTest::writeRepository(server->rootPath() + QLatin1String("/repository"),
                         Sample::repository()), QString());
            url = server->url(QStringLiteral("repository")).toString();
        } else {
            const QString repository = work.filePath(QStringLiteral("repository"));
            QCOMPARE(VnxTest::writeRepository(repository, Sample::repository()), QString());
            url = QUrl::fromLocalFile(repository).toString();
        }

        Sandbox sandbox;
        // Has to precede the installation: it is the baseline for forbiddenChanges() at the end.
        const Manifest before = sandbox.outside();
        ProgramResult result;
        // The returned bool is ignored, as outcome() checks the exit code and also says what
        // differs.
        install(sandbox, work.path(), url, &result, QString(), verbosity(verbose));
        QCOMPARE(outcome(sandbox, result, 0,
                     { QStringLiteral("perform sample.examples operation: Extract"),
                         QStringLiteral("Writing maintenance tool") }),
            QString());
        // Looks at standard error alone: a verbose run must print this there, while the lines
        // above may also come from the log file.
        if (verbose)
            QVERIFY(result.err.contains("perform sample.app operation: Extract"));
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        // The tool is started as a program later on, so existence is not enough; it needs its
        // execute permission.
        QVERIFY(QFileInfo(sandbox.tool()).isExecutable());
        // The loop above would accept an empty or wrongly unpacked file, so one file's content is
        // compared too.
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/examples/first.txt")),
            QByteArray("An example.\n"));
        const QStringList forbidden = sandbox.forbiddenChanges(before);
        QVERIFY2(forbidden.isEmpty(), qPrintable(forbidden.join(QLatin1String(", "))));
    }

    void update_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("verbose") << true;
    }

    // Installs the sample, puts a repository with examples 1.1.0 in its place, asks for updates,
    // installs them and asks again. The first question must find one update, the last one none.
    void update()
    {
        QFETCH(bool, verbose);
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        QCOMPARE(VnxTest::writeRepository(repository, Sample::repository()), QString());
        Sandbox sandbox;
        ProgramResult result;
        install(sandbox, work.path(), QUrl::fromLocalFile(repository).toString(), &result, QString(),
            verbosity(verbose));
        QCOMPARE(outcome(sandbox, result, 0, { QStringLiteral("Writing maintenance tool") }), QString());
        // Baseline of the target itself, used twice: after the question, and after the update.
        const Manifest installed = VnxTest::manifest(sandbox.target());

        // Emptied first so that nothing of the old repository remains. The path stays the same
        // because the tool gets no repository argument and has to find the new content where it
        // was installed from.
        QVERIFY(QDir(repository).removeRecursively());
        QCOMPARE(VnxTest::writeRepository(repository,
                     Sample::repository(QStringLiteral("1.1.0"), QByteArray("A newer example.\n"))),
            QString());
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
            QStringList { QStringLiteral("--checkupdates") } + verbosity(verbose));
        // Exit code 0 means here that an update was found; the same question at the end of this
        // test returns 1 when there is none.
        QCOMPARE(outcome(sandbox, result, 0, {}), QString());
        // Standard output carries the answer alone, verbose or not.
        QDomDocument document;
        // setContent() rejects text outside the root element, so a stray log line in standard
        // output makes this fail and is shown in the message.
        QVERIFY2(document.setContent(result.out), result.out.constData());
        const QDomNodeList updates = document.documentElement().elementsByTagName(QStringLiteral("update"));
        // Only the examples have a new version; a second element would mean that the unchanged
        // component is offered as well.
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("name")), QStringLiteral("sample.examples"));
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("version")), QStringLiteral("1.1.0"));
        // Asking changes no installed file.
        const Manifest asked = VnxTest::manifest(sandbox.target());
        // Compares the components' files only; the rest of the target, such as the log, is not
        // held to this.
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(asked.value(file) == installed.value(file), qPrintable(file));

        // Taken afresh after the installation and the question, so that only what the update
        // itself does outside the target is judged.
        const Manifest before = sandbox.outside();
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
            QStringList { QStringLiteral("--silentUpdate") } + verbosity(verbose));
        QCOMPARE(outcome(sandbox, result, 0, { QStringLiteral("Components updated successfully.") }),
            QString());
        // Shows that the new archive was really unpacked, which the success line alone does not
        // prove.
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/examples/first.txt")),
            QByteArray("A newer example.\n"));
        // The other component's files stay byte-identical.
        const Manifest updated = VnxTest::manifest(sandbox.target());
        for (const QString &file : { QStringLiteral("bin/hello"), QStringLiteral("share/readme.txt") })
            QVERIFY2(updated.value(file) == installed.value(file), qPrintable(file));
        const QStringList forbidden = sandbox.forbiddenChanges(before);
        QVERIFY2(forbidden.isEmpty(), qPrintable(forbidden.join(QLatin1String(", "))));
        // Asking again shows that the tool recorded the new version: otherwise 1.1.0 would be
        // offered a second time, with exit code 0.
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(), { QStringLiteral("--checkupdates") });
        QCOMPARE(outcome(sandbox, result, 1, { QStringLiteral("There are currently no updates available.") }),
            QString());
    }

    void uninstallation_data()
    {
        QTest::addColumn<bool>("removeTargetDir");
        QTest::addColumn<bool>("verbose");
        QTest::newRow("target removed") << true << false;
        QTest::newRow("target kept") << false << false;
        QTest::newRow("target removed, verbose") << true << true;
    }

    // Installs with RemoveTargetDir on or off, adds a file of the user's, uninstalls by script and
    // then waits for the clean-up. Apart from a target that is to be kept, the sandbox must end as
    // it began.
    void uninstallation()
    {
        QFETCH(bool, removeTargetDir);
        QFETCH(bool, verbose);
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        QCOMPARE(VnxTest::writeRepository(repository, Sample::repository()), QString());
        Sandbox sandbox;
        // A folder beside the target that was there before.
        const QString neighbour = sandbox.home() + QLatin1String("/Other");
        // Makes an uninstallation that deletes more than its own target visible.
        QVERIFY(VnxTest::writeTestFile(neighbour + QLatin1String("/mine.txt"), "mine\n"));
        const Manifest before = sandbox.outside();
        const Manifest registryBefore = VnxTest::manifest(sandbox.registry());

        ProgramResult result;
        // Whether the target goes is settled here, in the installer's configuration; the tool gets
        // no argument for it later.
        install(sandbox, work.path(), QUrl::fromLocalFile(repository).toString(), &result,
            QStringLiteral("<RemoveTargetDir>%1</RemoveTargetDir>")
                .arg(removeTargetDir ? QStringLiteral("true") : QStringLiteral("false")));
        QCOMPARE(outcome(sandbox, result, 0, { QStringLiteral("Writing maintenance tool") }), QString());
        // Guards the comparison at the end of the test: had the installation registered nothing,
        // an unchanged registry would prove nothing.
        QVERIFY(VnxTest::manifest(sandbox.registry()) != registryBefore);
        // A file that no package brought. It tells the two modes apart: it goes with a removed
        // target and must survive in a kept one.
        const QString userFile = sandbox.target() + QLatin1String("/notes.txt");
        QVERIFY(VnxTest::writeTestFile(userFile, "the user's\n"));

        // The script stands in for the person who would click through the uninstallation.
        const QString script = work.filePath(QStringLiteral("uninstall.qs"));
        QVERIFY(VnxTest::writeTestFile(script, Sample::uninstallScript()));
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
            QStringList { QStringLiteral("--script"), script } + verbosity(verbose));
        // An uninstallation leaves no log in the target: only a verbose run tells.
        QCOMPARE(outcome(sandbox, result, 0,
                     verbose ? QStringList { QStringLiteral("undo sample.app operation: Extract") }
                             : QStringList()),
            QString());

        // The tool removes itself once it has ended; give it the time.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.tool()), 30000);
        if (removeTargetDir) {
            // Waited for separately, since the end of the tool does not yet mean that the folder
            // is gone.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.target()), 30000);
        } else {
            // Keeping the target spares what the user put there, while every installed file must
            // still be gone.
            QCOMPARE(VnxTest::fileContents(userFile), QByteArray("the user's\n"));
            for (const QString &file : Sample::installedFiles())
                QVERIFY2(!QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        }
        // Evaluated again on each try, because clean-up may go on after the process has ended. The
        // 30000 milliseconds are an upper limit; the wait ends as soon as the list is empty.
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.forbiddenChanges(before), QStringList(), 30000);
        QCOMPARE(VnxTest::fileContents(neighbour + QLatin1String("/mine.txt")), QByteArray("mine\n"));
        // The registry is as the installation found it: no entry, no emptied hive.
        QCOMPARE(VnxTest::manifestChanges(registryBefore, VnxTest::manifest(sandbox.registry())),
            QStringList());
    }

    // A run that fails leaves the sandbox as it was, target included, and
    // says why on standard error although nobody saw its message boxes.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("overHttp");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");
        // Builds the expected texts for one kind of URL. The second stops after the given prefix
        // and the third starts at the repository's path, so the temporary folder or port between
        // them is not compared. The HTTP prefix goes straight from scheme to host, so a message
        // that showed an account there would not match.
        const auto checksumLines = [](const char *scheme) {
            return QStringList { QStringLiteral(
                "Critical: Download Error: Hash verification while downloading failed."),
                QStringLiteral("Critical: Could not fetch archives: Could not verify Hash\n"
                               "Error while loading ") + QLatin1String(scheme),
                QStringLiteral("/repository/sample.examples/1.0.0examples.7z") };
        };
        const QStringList checksum = checksumLines("file://");
        // The control script rejects the retry question: that cancels the run.
        const QStringList operation { QStringLiteral("Warning: Operation 'Copy' with arguments: '"),
            QStringLiteral("Warning: Installer Error: Error during installation process "
                           "(sample.examples):\nCould not copy a non-existent file: "),
            QStringLiteral("/home/Installed/missing/source (message box installationErrorWithRetry "
                           "answered Cancel)") };
        // Values follow the order of the columns: fault, verbose, overHttp, exitCode, lines. A
        // failed download ends the run with 1.
        QTest::newRow("archive checksum does not match")
            << QStringLiteral("checksum") << false << false << 1 << checksum;
        QTest::newRow("archive checksum does not match, verbose")
            << QStringLiteral("checksum") << true << false << 1 << checksum;
        // The account in the repository's URL appears nowhere.
        QTest::newRow("archive checksum does not match, over http with a password, verbose")
            << QStringLiteral("checksum") << true << true << 1 << checksumLines("http://127.0.0.1:");
        // Ends with 3 because the run counts as cancelled. The same fault in a silent update, in
        // updateFaults_data(), ends with 1.
        QTest::newRow("last operation fails, rolled back")
            << QStringLiteral("operation") << false << false << 3 << operation;
        QTest::newRow("last operation fails, rolled back, verbose")
            << QStringLiteral("operation") << true << false << 3 << operation;
    }

    // Runs an installation that must fail, then checks the exit code, the reason given and that
    // the whole sandbox is back as it was.
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(bool, verbose);
        QFETCH(bool, overHttp);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QTemporaryDir work;
        // Kept in one variable because it is used three times: for the server's password file, in
        // the URL, and in the search through the output at the end.
        const QByteArray password("s3cr3t-pw");
        // Constructed in every row but started only for HTTP. It has to live until install() has
        // returned.
        VnxTest::NginxServer server;
        QString repositoryDir = work.filePath(QStringLiteral("repository"));
        QUrl url = QUrl::fromLocalFile(repositoryDir);
        if (overHttp) {
            if (!VnxTest::haveProgram(QStringLiteral("nginx")) && !QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")))
                QSKIP("nginx (package nginx-light) is needed");
            // Comes before start(), because the configuration passed there names this file.
            const QString htpasswd = server.writeHtpasswd(QStringLiteral("carol"), QString::fromLatin1(password));
            QVERIFY2(server.start(QStringLiteral("    auth_basic \"Sample\";\n    auth_basic_user_file %1;\n")
                                      .arg(htpasswd)),
                qPrintable(server.errorText()));
            // Replaces the local folder set above: nginx can serve only what lies below its root.
            repositoryDir = server.rootPath() + QLatin1String("/repository");
            url = server.url(QStringLiteral("repository"));
            // The account travels in the URL given to the installer, which lets it log in to the
            // server.
            url.setUserName(QStringLiteral("carol"));
            url.setPassword(QString::fromLatin1(password));
        }
        QCOMPARE(writeRepository(repositoryDir, fault), QString());
        Sandbox sandbox;
        // Covers the sandbox's root, not just what lies outside the target: a failed installation
        // may leave nothing behind, not even an empty target or a log.
        const Manifest before = VnxTest::manifest(sandbox.root());
        ProgramResult result;
        install(sandbox, work.path(), url.toString(), &result, QString(), verbosity(verbose));
        // The comparison after this one allows no log file to remain in the target, so the
        // expected lines have to be on standard error.
        QCOMPARE(outcome(sandbox, result, exitCode, lines), QString());
        QCOMPARE(VnxTest::manifestChanges(before, VnxTest::manifest(sandbox.root())), QStringList());
        // Matters for the HTTP row; the local rows never pass the password on.
        QVERIFY(!result.err.contains(password) && !result.out.contains(password));
    }

    // A silent update that fails leaves the installation as it was, and says
    // why: no person watches it at all.
    void updateFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");
        // The last text names 1.1.0, so it can only come from the failed update and not from the
        // log of the installation before it.
        const QStringList checksum { QStringLiteral(
            "Critical: Download Error: Hash verification while downloading failed."),
            QStringLiteral("Critical: Could not fetch archives: Could not verify Hash\n"
                           "Error while loading file://"),
            QStringLiteral("/repository/sample.examples/1.1.0examples.7z") };
        QTest::newRow("new archive's checksum does not match")
            << QStringLiteral("checksum") << false << 1 << checksum;
        QTest::newRow("new archive's checksum does not match, verbose")
            << QStringLiteral("checksum") << true << 1 << checksum;
        // The earlier version was undone before the new one failed: it is
        // put back as it was. The silent run retries on its own, then stops.
        const QStringList operation { QStringLiteral("Warning: Operation 'Copy' with arguments: '"),
            QStringLiteral("Warning: Installer Error: Error during installation process "
                           "(sample.examples):\nCould not copy a non-existent file: "),
            QStringLiteral("/home/Installed/missing/source (message box installationErrorWithRetry "
                           "answered ") };
        // Nobody watches a silent update: nobody cancelled it, it failed.
        QTest::newRow("new version's last operation fails")
            << QStringLiteral("operation") << false << 1 << operation;
    }

    // Installs a whole 1.0.0, offers a broken 1.1.0 from the same place and runs a silent update.
    // Apart from the log, the sandbox must then equal its state right after the installation.
    void updateFaults()
    {
        QFETCH(QString, fault);
        QFETCH(bool, verbose);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        // An empty fault writes a whole repository, in the default version 1.0.0.
        QCOMPARE(writeRepository(repository, QString()), QString());
        Sandbox sandbox;
        ProgramResult result;
        install(sandbox, work.path(), QUrl::fromLocalFile(repository).toString(), &result);
        // No lines are asked for: the installation is only the starting point here, and outcome()
        // still requires exit code 0 and no critical line.
        QCOMPARE(outcome(sandbox, result, 0, {}), QString());
        // The new version goes to the same path, as the tool is not told of another one.
        QVERIFY(QDir(repository).removeRecursively());
        QCOMPARE(writeRepository(repository, fault, QStringLiteral("1.1.0")), QString());

        // The failed run's log is added to the installation's.
        const QString log = sandbox.target() + QLatin1String("/InstallationLog.txt");
        Manifest before = VnxTest::manifest(sandbox.root());
        // The manifest's keys are relative to the folder it was made of, so the log's absolute
        // path is converted first; otherwise remove() would find nothing.
        before.remove(QDir(sandbox.root()).relativeFilePath(log));
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
            QStringList { QStringLiteral("--silentUpdate") } + verbosity(verbose));
        QCOMPARE(outcome(sandbox, result, exitCode, lines), QString());
        Manifest after = VnxTest::manifest(sandbox.root());
        // Removed from both snapshots, as a log on one side only would itself be reported as a
        // change.
        after.remove(QDir(sandbox.root()).relativeFilePath(log));
        // Joined into one string so that a failure shows all the changed paths; for two lists
        // QCOMPARE reports only the first difference or the sizes.
        QCOMPARE(VnxTest::manifestChanges(before, after).join(QLatin1String(", ")), QString());
    }
};

VNX_TEST_MAIN_CORE(tst_Acceptance)
#include "tst_acceptance.moc"
