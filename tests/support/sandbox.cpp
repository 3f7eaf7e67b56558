/*
 * Gives end-to-end tests a private folder tree to run programs in, a way to see what a run
 * changed, and a small sample product to install. A test makes a Sandbox, keeps the manifest from
 * outside(), starts the program with runInSandbox and hands the kept manifest to forbiddenChanges,
 * which takes a new one and compares. The Sample functions supply the repository description, the
 * configuration and the control scripts, and assemble joins configuration and install script into
 * an installer. Some names and paths recur across these functions and have to stay in step.
 */
#include "support/sandbox.h"

#include "support/installerassembler.h"
#include "support/repositorywriter.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

namespace VnxTest {

Manifest manifest(const QString &root, const QString &excluded)
{
    Manifest result;
    // Hidden and System bring in dot files, broken links and special files, which a run could
    // otherwise leave behind unnoticed. Links to folders are not followed, so a link cannot cause
    // a loop.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash keeps siblings in: excluding "home/Installed" leaves "home/Installed2" in the
        // manifest. The iterator still walks through the excluded folder; its entries are just not
        // recorded.
        if (!excluded.isEmpty() && (path == excluded || path.startsWith(excluded + QLatin1Char('/'))))
            continue;
        const QFileInfo info = it.fileInfo();
        ManifestEntry entry;
        entry.mode = uint(info.permissions());
        // Has to be asked first, because isFile() and isDir() look through a link at its target. A
        // link is recorded by where it points, not by the content found there.
        if (info.isSymLink()) {
            entry.linkTarget = info.symLinkTarget();
        } else if (info.isFile()) {
            entry.size = info.size();
            QFile file(path);
            // A file that cannot be read keeps an empty digest, but its size and mode are still
            // compared.
            if (file.open(QIODevice::ReadOnly)) {
                QCryptographicHash hash(QCryptographicHash::Sha1);
                hash.addData(&file);
                entry.digest = hash.result();
            }
        } else if (info.isDir()) {
            // A fixed value instead of the file system's own figure, so a folder does not count as
            // changed merely because entries were added to it.
            entry.size = -1;
        }
        // Relative keys allow manifests of different roots to be compared, and forbiddenChanges
        // matches its prefixes against them.
        result.insert(QDir(root).relativeFilePath(path), entry);
    }
    return result;
}

// The first loop finds entries that vanished or changed, the second those that are new, so no path
// is listed twice. The new paths follow the others, and the list as a whole is not sorted.
QStringList manifestChanges(const Manifest &before, const Manifest &after)
{
    QStringList result;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()) || !(after.value(it.key()) == it.value()))
            result.append(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            result.append(it.key());
    }
    return result;
}

// Starts from the caller's environment, so PATH and the like still work, and redirects the
// variables that lead to personal folders. The target folder is not created here. The whole tree
// goes away with the object, as m_dir removes it.
Sandbox::Sandbox(const QString &parent)
    : m_dir((parent.isEmpty() ? QDir::tempPath() : parent) + QLatin1String("/sandbox-XXXXXX"))
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    // An empty root would set up and install into the machine's own /home.
    if (!m_dir.isValid())
        qFatal("Cannot make a sandbox folder: %s", qPrintable(m_dir.errorString()));
    const QString base = root();
    m_environment.insert(QStringLiteral("HOME"), home());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QLatin1String("/.config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), home() + QLatin1String("/.local/share"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QLatin1String("/.cache"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QLatin1String("/runtime"));
    m_environment.insert(QStringLiteral("TMPDIR"), base + QLatin1String("/tmp"));
    m_environment.insert(QStringLiteral("VNX_REGISTRY_ROOT"), registry());
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString &folder : { QStringLiteral("/home/.config"), QStringLiteral("/home/.local/share"),
             QStringLiteral("/home/.cache"), QStringLiteral("/tmp"), QStringLiteral("/registry") })
        QDir().mkpath(base + folder);
    QDir().mkpath(base + QLatin1String("/runtime"));
    // mkpath leaves the mode to the umask, while a runtime directory is expected to be open to its
    // owner alone.
    QFile::setPermissions(base + QLatin1String("/runtime"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The manifest passed in has to come from outside() of the same sandbox, taken before the run.
// Files left in tmp or runtime are reported too, since only the registry and menu paths are let
// through.
QStringList Sandbox::forbiddenChanges(const Manifest &before) const
{
    QStringList result;
    for (const QString &path : manifestChanges(before, outside())) {
        // The menu prefixes have no closing slash, so they match the folder itself as well as its
        // content. The registry needs two tests for that, which keep a name like "registry2"
        // reported.
        if (path.startsWith(QLatin1String("registry/")) || path == QLatin1String("registry")
            || path.startsWith(QLatin1String("home/.local/share/applications"))
            || path.startsWith(QLatin1String("home/.local/share/desktop-directories"))
            || path.startsWith(QLatin1String("home/.config/menus")))
            continue;
        result.append(path);
    }
    return result;
}

ProgramResult runProgram(const QString &executable, const QStringList &arguments, int timeoutMs,
    const QProcessEnvironment &environment, const QString &workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(executable, arguments);
    // The program sees the end of its input at once instead of waiting for someone to type.
    process.closeWriteChannel();
    ProgramResult result;
    // False for a timeout, a crash and a program that could not be started; exitCode then keeps
    // its -1.
    const bool ended = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!ended) {
        process.kill();
        // Waits for the killed process to be gone, so that the output read below includes what it
        // wrote before.
        process.waitForFinished();
    } else {
        result.exitCode = process.exitCode();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

ProgramResult runInSandbox(const Sandbox &sandbox, const QString &executable,
    const QStringList &arguments, int timeoutMs)
{
    // Uses the environment as it is now, including changes a test made through environment().
    return runProgram(executable, arguments, timeoutMs, sandbox.environment(), sandbox.root());
}

namespace Sample {

// Each callback answers one wizard page and moves on. The licence is accepted before the click on
// Next, and the last page is left with Finish.
QByteArray installScript()
{
    return QByteArrayLiteral(
        "function Controller() { installer.autoRejectMessageBoxes(); }\n"
        "function next() { gui.clickButton(buttons.NextButton); }\n"
        "Controller.prototype.IntroductionPageCallback = next;\n"
        "Controller.prototype.TargetDirectoryPageCallback = next;\n"
        "Controller.prototype.ComponentSelectionPageCallback = next;\n"
        "Controller.prototype.LicenseAgreementPageCallback = function() {\n"
        "    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true; next(); };\n"
        "Controller.prototype.StartMenuDirectoryPageCallback = next;\n"
        "Controller.prototype.ReadyForInstallationPageCallback = next;\n"
        "Controller.prototype.PerformInstallationPageCallback = next;\n"
        "Controller.prototype.FinishedPageCallback = function() {"
        " gui.clickButton(buttons.FinishButton); };\n");
}

// Message boxes are accepted here, unlike in installScript, so that a question about removal does
// not stop the run. Uninstalling is chosen on the first page, before moving on.
QByteArray uninstallScript()
{
    return QByteArrayLiteral(
        "function Controller() { installer.autoAcceptMessageBoxes(); }\n"
        "function next() { gui.clickButton(buttons.NextButton); }\n"
        "Controller.prototype.IntroductionPageCallback = function() {\n"
        "    installer.setUninstaller(); next(); };\n"
        "Controller.prototype.ReadyForInstallationPageCallback = next;\n"
        "Controller.prototype.PerformInstallationPageCallback = next;\n"
        "Controller.prototype.FinishedPageCallback = function() {"
        " gui.clickButton(buttons.FinishButton); };\n");
}

// The target and URL are escaped, but extra goes in unchanged because it may hold elements. The
// three texts are filled in by one arg() call, so a "%20" in the URL is not mistaken for a
// placeholder.
QByteArray configXml(const QString &target, const QString &repositoryUrl, const QString &extra)
{
    const QString repositories = repositoryUrl.isEmpty() ? QString()
        : QStringLiteral("<RemoteRepositories><Repository><Url>%1</Url></Repository></RemoteRepositories>")
              .arg(repositoryUrl.toHtmlEscaped());
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Installer><Name>Sample</Name>"
        "<Version>1.0.0</Version><Title>Sample Installer</Title><Publisher>Tester</Publisher>"
        "<TargetDir>%1</TargetDir><MaintenanceToolName>sampletool</MaintenanceToolName>"
        "<ControlScript>controlscript.qs</ControlScript>%3%2</Installer>\n")
        .arg(target.toHtmlEscaped(), repositories, extra).toUtf8();
}

// Only sample.examples takes the arguments. Calling this with "2.0.0" and a new text therefore
// describes an update of one component, while sample.app stays at 1.0.0.
TestRepository repository(const QString &examplesVersion, const QByteArray &exampleText)
{
    TestRepository repository;
    repository.applicationName = QStringLiteral("Sample");
    TestPackage app;
    app.name = QStringLiteral("sample.app");
    app.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
    app.archives.insert(QStringLiteral("content.7z"),
        { { QStringLiteral("bin/hello"), QByteArray("#!/bin/sh\necho hello\n") },
            { QStringLiteral("share/readme.txt"), QByteArray("The application.\n") } });
    repository.packages.append(app);
    TestPackage examples;
    examples.name = QStringLiteral("sample.examples");
    examples.version = examplesVersion;
    examples.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
    examples.values.insert(QStringLiteral("Dependencies"), QStringLiteral("sample.app"));
    examples.archives.insert(QStringLiteral("examples.7z"),
        { { QStringLiteral("examples/first.txt"), exampleText } });
    repository.packages.append(examples);
    return repository;
}

// Has to match the archive keys in repository(). The list is built once and lives until the
// program ends, so the reference may be kept.
const QStringList &installedFiles()
{
    static const QStringList files { QStringLiteral("bin/hello"), QStringLiteral("share/readme.txt"),
        QStringLiteral("examples/first.txt") };
    return files;
}

QString assemble(const QString &program, const QString &installer, const QByteArray &config)
{
    InstallerDescription description;
    description.configFiles.insert(QStringLiteral("config.xml"), config);
    // The name has to equal the ControlScript entry written by configXml.
    description.configFiles.insert(QStringLiteral("controlscript.qs"), installScript());
    return assembleInstaller(program, installer, description);
}

} // namespace Sample

} // namespace VnxTest
