/*
 * Builds a small package repository and an installer in a temporary folder, runs them as child
 * processes steered by generated control scripts, and judges each run by exit code, error output,
 * files on disk and the recorded package versions. initTestCase() sets the paths that the other
 * functions share. The functions before install() must leave the target folder absent; those after
 * it need the tool that install() put there. checkUpdates() replaces the repository with version
 * 1.1.0, which silentUpdate() then installs and the package manager test expects. A later function
 * therefore cannot be run alone or moved ahead.
 */
#include "vnxtest.h"

#include "config/packagesinfo.h"
#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

#include <pwd.h>
#include <unistd.h>



// One installation's life through the built program: an assembled
// installer clicked through by a control script, then the maintenance tool
// it wrote: the update check, the silent update, the package manager and
// the uninstaller. The test functions run in order and build on each other.
class tst_Installation : public QObject
{
    Q_OBJECT

    using Result = VnxTest::ProgramResult;

    // A file that cannot be opened reads as "<missing>", so a failed comparison tells it apart
    // from an empty file.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Returns the path to hand to --script, or a null string when the file could not be written. A
    // second script of the same name takes the path of the first.
    QString writeScript(const QString &name, const QByteArray &text)
    {
        const QString path = m_dir.filePath(name);
        return VnxTest::writeTestFile(path, text) ? path : QString();
    }

    // A control script that walks the wizard to its end with Next, accepting
    // the licence; the target folder page runs the given callback.
    QString writeWalk(const QString &name, const QByteArray &targetPageCallback)
    {
        // The callback is pasted in as a script expression: either the name next, defined two
        // lines earlier in the script, or a whole function. Questions are rejected automatically,
        // so a run never waits for a person to answer them; a page that needs a yes cannot be
        // passed this way.
        return writeScript(name,
            "function Controller() { installer.autoRejectMessageBoxes(); }\n"
            "function next() { gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.IntroductionPageCallback = next;\n"
            "Controller.prototype.TargetDirectoryPageCallback = " + targetPageCallback + ";\n"
            "Controller.prototype.ComponentSelectionPageCallback = next;\n"
            "Controller.prototype.LicenseAgreementPageCallback = function() {"
            " gui.currentPageWidget().AcceptLicenseRadioButton.checked = true; next(); }\n"
            "Controller.prototype.StartMenuDirectoryPageCallback = next;\n"
            "Controller.prototype.ReadyForInstallationPageCallback = next;\n"
            "Controller.prototype.FinishedPageCallback = function() {"
            " gui.clickButton(buttons.FinishButton); }\n");
    }

    // The installer's version 1.0.0 of the core, then 1.1.0 with new
    // content and a script that reads its form and asks for a folder; the
    // extra part is not installed by default.
    QString writeRepository(const QString &coreVersion)
    {
        // Returns an empty string on success, which is why the callers compare the result with
        // QString().
        VnxTest::TestRepository repository;
        repository.applicationName = QStringLiteral("Sample");
        VnxTest::TestPackage core;
        core.name = QStringLiteral("sample.core");
        core.version = coreVersion;
        // Only the core carries this value. A walk that just presses Next on the selection page
        // thus installs the core and leaves the extra part out.
        core.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        // The version is written into the file itself, so reading bin/sample.txt shows which
        // package was really unpacked: "sample 1.0.0" before the update, "sample 1.1.0" after it.
        core.archives.insert(QStringLiteral("content.7z"),
            { { QStringLiteral("bin/sample.txt"), "sample " + coreVersion.toUtf8() + '\n' } });
        // The licence entry and the text added below must use the same file name.
        core.licenses.insert(QStringLiteral("Sample Licence"), QStringLiteral("license.txt"));
        core.metaFiles.insert(QStringLiteral("license.txt"), "Use it as you like.\n");
        if (coreVersion != QLatin1String("1.0.0")) {
            // The first installation stays free of scripts; only the update runs this one. It
            // calls component.createOperations() before adding its own step, which appends the
            // form's object name, a bar and the chosen folder to form.txt. The name given to
            // userInterface() is the class name in form.ui, and the widget's name there supplies
            // the text before the bar.
            core.script = QStringLiteral("installscript.qs");
            core.metaFiles.insert(core.script,
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    var form = component.userInterface(\"Form\");\n"
                "    var chosen = QFileDialog.getExistingDirectory(\"Folder\", \"@TargetDir@\");\n"
                "    component.addOperation(\"AppendFile\", \"@TargetDir@/form.txt\",\n"
                "        form.objectName + \"|\" + chosen + \"\\n\");\n"
                "}\n");
            core.userInterfaces.append(QStringLiteral("form.ui"));
            core.metaFiles.insert(QStringLiteral("form.ui"),
                "<ui version=\"4.0\"><class>Form</class>"
                "<widget class=\"QWidget\" name=\"Form\"/></ui>\n");
        }
        repository.packages.append(core);
        // No version is set here, so the package gets the default of TestPackage; the package
        // manager test expects to find it as 1.0.0.
        VnxTest::TestPackage extra;
        extra.name = QStringLiteral("sample.extra");
        extra.values.insert(QStringLiteral("Dependencies"), QStringLiteral("sample.core"));
        extra.archives.insert(QStringLiteral("content.7z"),
            { { QStringLiteral("extra/extra.txt"), "extra\n" } });
        repository.packages.append(extra);
        // The old folder goes first, so that nothing of version 1.0.0 remains beside the files of
        // 1.1.0.
        QDir(m_repository).removeRecursively();
        return VnxTest::writeRepository(m_repository, repository);
    }

    // Reads the record the program keeps in the target folder, as package name to version. The
    // tests compare it next to the files themselves, since a run could unpack files and record
    // something else, or the reverse.
    QHash<QString, QString> installedVersions() const
    {
        RzUpdater::PackagesInfo info;
        info.setFileName(m_target + QLatin1String("/components.xml"));
        QHash<QString, QString> versions;
        for (const RzUpdater::PackageInfo &package : info.packageInfos())
            versions.insert(package.name, package.version);
        return versions;
    }

    // Holds the repository, scripts, installer and target folder, and deletes them all when the
    // test object is destroyed.
    QTemporaryDir m_dir;
    // The installer's configuration names this folder by its URL, so rewriting the content in
    // place is enough to offer an update to a tool that is already installed.
    QString m_repository;
    // Must not exist until install() has run: the earlier functions check its absence as proof
    // that nothing was installed.
    QString m_target;
    QString m_installer;
    // Written by the installer, not by the test; it exists from install() until uninstall().
    QString m_tool;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the test functions, not just this one.
        if (!VnxTest::haveProgram(QStringLiteral("rcc")) || !VnxTest::haveProgram(QStringLiteral("7zz")))
            QSKIP("rcc and 7zz (packages qtbase5-dev-tools, 7zip) are needed");
        m_repository = m_dir.filePath(QStringLiteral("repository"));
        m_target = m_dir.filePath(QStringLiteral("installed"));
        // The file name has to match MaintenanceToolName in the configuration below.
        m_tool = m_target + QLatin1String("/sampletool");
        QCOMPARE(writeRepository(QStringLiteral("1.0.0")), QString());

        VnxTest::InstallerDescription description;
        // Both values go into a single arg() call, which fills %1 and %2 in one pass. With two
        // chained calls, a path containing %2 would be changed by the second.
        description.configFiles.insert(QStringLiteral("config.xml"), QStringLiteral(
            "<?xml version=\"1.0\"?>\n<Installer><Name>Sample</Name><Version>1.0.0</Version>"
            "<Title>Sample Installer</Title><Publisher>Tester</Publisher>"
            "<TargetDir>%1</TargetDir><MaintenanceToolName>sampletool</MaintenanceToolName>"
            "<RemoteRepositories><Repository><Url>%2</Url></Repository></RemoteRepositories>"
            "</Installer>\n").arg(m_target, QUrl::fromLocalFile(m_repository).toString()).toUtf8());
        m_installer = m_dir.filePath(QStringLiteral("installer"));
        QCOMPARE(VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), m_installer, description),
            QString());
    }

    void cancelOnTheFirstPage()
    {
        const QString script = writeScript(QStringLiteral("cancel.qs"),
            "function Controller() {}\n"
            "Controller.prototype.IntroductionPageCallback = function() {"
            " gui.clickButton(buttons.CancelButton); }\n");
        const Result result = VnxTest::runProgram(m_installer, { QStringLiteral("--script"), script });
        // A cancelled wizard ends with 3, which sets it apart from 1 for a failure and 0 for
        // success.
        QVERIFY2(result.exitCode == 3, result.err.constData());
        QVERIFY(!QFileInfo::exists(m_target));
    }

    // Started without HOME (a service, env -i), the installer takes the
    // account's home folder, not the root of the file system the toolkit
    // would take.
    void homeWithoutTheVariable()
    {
        // The script reports the value on the console before its first page cancels the run, so
        // nothing is installed. The semicolon marks the end of the value: without it, an expected
        // /home/a would also be found in /home/ab.
        const QString script = writeScript(QStringLiteral("home.qs"),
            "function Controller() { console.log('home=' + installer.value('HomeDir') + ';'); }\n"
            "Controller.prototype.IntroductionPageCallback = function() {"
            " gui.clickButton(buttons.CancelButton); }\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the copy given to the child loses the variable; the test process keeps its own.
        environment.remove(QStringLiteral("HOME"));
        // The result is null when the user id has no account entry. It points to storage owned by
        // the C library, so it must not be freed, and a later account lookup in this process may
        // overwrite it.
        const passwd *account = getpwuid(getuid());
        QVERIFY(account && account->pw_dir);
        const Result result = VnxTest::runProgram(m_installer,
            { QStringLiteral("-v"), QStringLiteral("--script"), script }, 120000, environment);
        QVERIFY2(result.exitCode == 3, result.err.constData());
        QVERIFY2(result.err.contains("home=" + QByteArray(account->pw_dir) + ';'),
            result.err.constData());
    }

    // A TMPDIR that names no folder would put temporary files at the top of
    // the file system; the program passes it over and says so.
    void temporaryFolderMissing()
    {
        const QString script = writeScript(QStringLiteral("tmp.qs"),
            "function Controller() {"
            " console.log('tmp=' + installer.environmentVariable('TMPDIR') + ';'); }\n"
            "Controller.prototype.IntroductionPageCallback = function() {"
            " gui.clickButton(buttons.CancelButton); }\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the path is composed; the folder is not created.
        const QString missing = QDir(QDir::tempPath()).filePath(QStringLiteral("no-such-folder"));
        environment.insert(QStringLiteral("TMPDIR"), missing);
        const Result result = VnxTest::runProgram(m_installer,
            { QStringLiteral("-v"), QStringLiteral("--script"), script }, 120000, environment);
        QVERIFY2(result.exitCode == 3, result.err.constData());
        // The script sees an empty value, so the variable was already cleared when the script ran,
        // not merely ignored.
        QVERIFY2(result.err.contains("tmp=;"), result.err.constData());
        QVERIFY2(result.err.contains("TMPDIR (" + QFile::encodeName(missing)
            + ") is no folder that can be written"), result.err.constData());
    }

    // A control script whose questions answer themselves and a page that
    // cannot go on: the wizard ends with the page and the reason, exit 1.
    void unattendedPageThatCannotGoOn_data()
    {
        QTest::addColumn<QByteArray>("callback"); // of the target folder page
        QTest::addColumn<QByteArray>("reason");
        // Calling a member of undefined raises a TypeError, which must end the run instead of
        // leaving the wizard open on the page.
        QTest::newRow("callback-throws") << QByteArray("function() { undefined.x(); }")
                                         << QByteArray("TypeError");
        // The names between @ signs are filled in by the test function, because the temporary
        // folder's path is known only at run time.
        QTest::newRow("target-is-a-file") << QByteArray("function() {"
            " gui.currentPageWidget().TargetDirectoryLineEdit.text = '@FILE@'; next(); }")
            << QByteArray("You have selected an existing file");
        // The temporary folder already holds the installer and the repository, so it is not empty.
        // The question whether to use it is rejected by the walk's own setting, which keeps the
        // wizard on the page.
        QTest::newRow("overwrite-answered-no") << QByteArray("function() {"
            " gui.currentPageWidget().TargetDirectoryLineEdit.text = '@DIR@'; next(); }")
            << QByteArray("You have selected an existing, non-empty folder");
        // A disabled Next is explained by the page's own warning.
        QTest::newRow("home-folder") << QByteArray("function() {"
            " gui.currentPageWidget().TargetDirectoryLineEdit.text = '@HOME@'; next(); }")
            << QByteArray("is not enabled: As the install directory is completely deleted, "
                          "installing in");
        QTest::newRow("relative") << QByteArray("function() {"
            " gui.currentPageWidget().TargetDirectoryLineEdit.text = 'installed'; next(); }")
            << QByteArray("is not enabled: The installation path cannot be relative");
        // Four backslashes here are two in the script file and one in the line edit, so the page
        // sees a path ending in a\b.
        QTest::newRow("backslash") << QByteArray("function() {"
            " gui.currentPageWidget().TargetDirectoryLineEdit.text = '@DIR@/a\\\\b'; next(); }")
            << QByteArray("is not enabled: The installation path must not contain '\\'");
    }

    void unattendedPageThatCannotGoOn()
    {
        QFETCH(QByteArray, callback);
        QFETCH(QByteArray, reason);
        const QString file = m_dir.filePath(QStringLiteral("a-file"));
        QVERIFY(VnxTest::writeTestFile(file, "not a folder"));
        // A row without a given placeholder passes through these replacements unchanged.
        callback.replace("@FILE@", file.toUtf8());
        callback.replace("@DIR@", m_dir.path().toUtf8());
        callback.replace("@HOME@", QDir::homePath().toUtf8());
        const QString script = writeWalk(QStringLiteral("stuck.qs"), callback);
        const Result result = VnxTest::runProgram(m_installer, { QStringLiteral("--script"), script },
            120000);
        QVERIFY2(result.exitCode == 1, result.err.constData());
        // The message must name the page as well as the reason, so that someone reading only the
        // log knows where the script got stuck.
        QVERIFY2(result.err.contains("The wizard cannot go on from TargetDirectoryPage: "),
            result.err.constData());
        QVERIFY2(result.err.contains(reason), result.err.constData());
        QVERIFY(!QFileInfo::exists(m_target));
        // The run never began: the folders it was offered get no log.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("InstallationLog.txt"))));
        QVERIFY(!QFileInfo::exists(QDir::home().filePath(QStringLiteral("InstallationLog.txt"))));
    }

    // A target that nobody can make: the run fails with the reason, where
    // asking for administrator rights would not help and would hide it.
    void targetThatCannotBeMade_data()
    {
        QTest::addColumn<QString>("target"); // @FILE@ is a file
        QTest::addColumn<QByteArray>("reason");
        // The path leads through a regular file, so creating a folder below it fails with the
        // system's "Not a directory".
        QTest::newRow("file-on-the-way") << QStringLiteral("@FILE@/sub/app")
                                         << QByteArray("Not a directory");
        // A single name of 300 characters is over the limit of 255 bytes that common Linux file
        // systems set, so the failure comes from the name and not from missing rights.
        QTest::newRow("name-too-long") << QStringLiteral("@DIR@/") + QString(300, QLatin1Char('n'))
                                       << QByteArray("File name too long");
    }

    void targetThatCannotBeMade()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, reason);
        const QString file = m_dir.filePath(QStringLiteral("a-file"));
        QVERIFY(VnxTest::writeTestFile(file, "not a folder"));
        // replace() changes the string in place and returns it, so target holds the real path from
        // here on, both for the script and for the last check.
        target.replace(QLatin1String("@FILE@"), file).replace(QLatin1String("@DIR@"), m_dir.path());
        const QString script = writeWalk(QStringLiteral("unmakeable.qs"), "function() {"
            " gui.currentPageWidget().TargetDirectoryLineEdit.text = '" + target.toUtf8()
            + "'; next(); }");
        const Result result = VnxTest::runProgram(m_installer, { QStringLiteral("--script"), script },
            120000);
        QVERIFY2(result.exitCode == 1, result.err.constData());
        QVERIFY2(result.err.contains("Cannot create the folder "), result.err.constData());
        QVERIFY2(result.err.contains(reason), result.err.constData());
        // This word in the output would show that the program had tried to get higher rights
        // before giving up.
        QVERIFY2(!result.err.contains("elevating"), result.err.constData());
        QVERIFY(!QFileInfo::exists(target));
    }

    void install()
    {
        // The target page just presses Next, so the folder is the TargetDir from the
        // configuration, which is m_target.
        const QString script = writeWalk(QStringLiteral("install.qs"), "next");
        const Result result = VnxTest::runProgram(m_installer, { QStringLiteral("--script"), script });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(readFile(m_target + QLatin1String("/bin/sample.txt")),
            QByteArray("sample 1.0.0\n"));
        QVERIFY(!QFileInfo::exists(m_target + QLatin1String("/extra")));
        QVERIFY(QFileInfo(m_tool).isExecutable());
        QVERIFY(QFileInfo::exists(m_tool + QLatin1String(".dat")));
        // The whole table is compared, so a package installed beyond the core fails the test as
        // well.
        const QHash<QString, QString> expected { { QStringLiteral("sample.core"), QStringLiteral("1.0.0") } };
        QCOMPARE(installedVersions(), expected);
    }

    // While one wizard holds the lock, a second start is refused: it asks
    // the person to wait, and the first goes on.
    void secondInstanceRefused()
    {
        // Without the tool from install() neither process could start, and the test would only
        // fail after a long wait.
        QVERIFY(QFileInfo::exists(m_tool));
        const QString marker = m_dir.filePath(QStringLiteral("shown"));
        // The page callback presses no button, so the wizard stays open on its first page.
        // Touching the marker file tells the test that the page has been reached.
        const QString script = writeScript(QStringLiteral("wait.qs"),
            "function Controller() {}\n"
            "Controller.prototype.IntroductionPageCallback = function() {"
            " installer.execute('/usr/bin/touch', ['" + marker.toUtf8() + "']); }\n");
        QProcess first;
        first.start(m_tool, { QStringLiteral("--script"), script });
        // The second start must come after this wait; otherwise the two would race and either one
        // could be refused.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 60000);

        QProcess second;
        second.start(m_tool, { QStringLiteral("--verbose") });
        // Each read empties the process's buffer and the message may arrive in pieces, so the text
        // is collected across the repeated attempts of the wait.
        QByteArray secondErr;
        // Nobody answers its box offscreen: it is seen in the log, then ended.
        QTRY_VERIFY_WITH_TIMEOUT((secondErr += second.readAllStandardError())
                                     .contains("message box AlreadyRunning"), 60000);
        QVERIFY2(!secondErr.contains("Operations sanity check"), secondErr.constData());
        second.kill();
        second.waitForFinished();
        // The refusal must not have disturbed the first wizard.
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }

    void checkUpdates()
    {
        // The repository still offers 1.0.0, the installed version, so there is no update: exit
        // code 1, the reason as the last line of standard error, and nothing on standard output.
        Result result = VnxTest::runProgram(m_tool, { QStringLiteral("--checkupdates") });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.trimmed().endsWith("There are currently no updates available."),
            result.err.constData());
        QVERIFY(result.out.isEmpty());

        // Same folder, new content: the tool needs no new setting to find 1.1.0.
        QCOMPARE(writeRepository(QStringLiteral("1.1.0")), QString());
        result = VnxTest::runProgram(m_tool, { QStringLiteral("--checkupdates") });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QDomDocument document;
        // The entire standard output has to parse as XML, so a stray log line in it would fail
        // here.
        QVERIFY2(document.setContent(result.out), result.out.constData());
        const QDomNodeList updates = document.documentElement().elementsByTagName(QStringLiteral("update"));
        // The extra part is in the repository too but is not installed, so it must not be listed
        // as an update.
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("version")), QStringLiteral("1.1.0"));
    }

    void silentUpdate()
    {
        // A repository that cannot be read fails the update, and says so.
        Result result = VnxTest::runProgram(m_tool, { QStringLiteral("--silentUpdate"),
            QStringLiteral("--setTempRepository"), QUrl::fromLocalFile(m_dir.filePath("none")).toString() });
        QVERIFY2(result.exitCode == 1, result.err.constData());
        // A failed update leaves the recorded version alone, so the real update below still has
        // something to do.
        QCOMPARE(installedVersions().value(QStringLiteral("sample.core")), QStringLiteral("1.0.0"));

        // The wizard's update without a person, also with no display: the
        // form loads, and the folder question is answered as cancelled.
        QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too, since a value set for the test run would choose a display
        // plugin for the program and hide whether it manages without one.
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            headless.remove(QLatin1String(name));
        result = VnxTest::runProgram(m_tool, { QStringLiteral("--silentUpdate") }, 300000, headless);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // Unlike --checkupdates, this option must not print markup; plain text is accepted.
        QVERIFY(result.out.isEmpty() || !result.out.contains('<'));
        // The part before the bar proves that the form was loaded; nothing after it means that the
        // folder question returned an empty path.
        QCOMPARE(readFile(m_target + QLatin1String("/form.txt")), QByteArray("Form|\n"));
        QCOMPARE(readFile(m_target + QLatin1String("/bin/sample.txt")),
            QByteArray("sample 1.1.0\n"));
        QCOMPARE(installedVersions().value(QStringLiteral("sample.core")), QStringLiteral("1.1.0"));

        // Nothing left to update is no failure.
        result = VnxTest::runProgram(m_tool, { QStringLiteral("--silentUpdate") });
        // The same situation makes --checkupdates exit with 1; here it counts as success.
        QVERIFY2(result.exitCode == 0, result.err.constData());
    }

    void packageManagerAddsAComponent()
    {
        // There is no callback for a target folder page, since the tool works on the installation
        // it belongs to. The selection page only adds sample.extra and leaves the other choices as
        // they are.
        const QString script = writeScript(QStringLiteral("manage.qs"),
            "function Controller() { installer.autoRejectMessageBoxes(); }\n"
            "function next() { gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.IntroductionPageCallback = next;\n"
            "Controller.prototype.ComponentSelectionPageCallback = function() {"
            " gui.currentPageWidget().selectComponent('sample.extra'); next(); }\n"
            "Controller.prototype.LicenseAgreementPageCallback = function() {"
            " gui.currentPageWidget().AcceptLicenseRadioButton.checked = true; next(); }\n"
            "Controller.prototype.ReadyForInstallationPageCallback = next;\n"
            "Controller.prototype.FinishedPageCallback = function() {"
            " gui.clickButton(buttons.FinishButton); }\n");
        const Result result = VnxTest::runProgram(m_tool,
            { QStringLiteral("--manage-packages"), QStringLiteral("--script"), script });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(readFile(m_target + QLatin1String("/extra/extra.txt")),
            QByteArray("extra\n"));
        QCOMPARE(installedVersions().value(QStringLiteral("sample.extra")), QStringLiteral("1.0.0"));
        // Adding a part must not remove the core or set it back to an older version.
        QCOMPARE(installedVersions().value(QStringLiteral("sample.core")), QStringLiteral("1.1.0"));
    }

    void uninstall()
    {
        // No mode option is passed with this script, and no component is chosen. The function has
        // to stay last, because it deletes the tool and the files the others work with.
        const QString script = writeScript(QStringLiteral("uninstall.qs"),
            "function Controller() { installer.autoRejectMessageBoxes(); }\n"
            // The tool starts in its uninstaller mode.
            "Controller.prototype.IntroductionPageCallback = function() {"
            " gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.ReadyForInstallationPageCallback = function() {"
            " gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.FinishedPageCallback = function() {"
            " gui.clickButton(buttons.FinishButton); }\n");
        const Result result = VnxTest::runProgram(m_tool, { QStringLiteral("--script"), script });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QVERIFY(!QFileInfo::exists(m_target + QLatin1String("/bin/sample.txt")));
        QVERIFY(!QFileInfo::exists(m_target + QLatin1String("/extra/extra.txt")));
        // The record of installed packages goes as well, not only the packages' own files.
        QVERIFY(!QFileInfo::exists(m_target + QLatin1String("/components.xml")));
        // The tool removes itself once its process is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_tool), 30000);
    }
};

VNX_TEST_MAIN_CORE(tst_Installation)
#include "tst_installation.moc"
