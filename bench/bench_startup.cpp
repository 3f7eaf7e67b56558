// Time from starting the program to its first wizard page being shown,
// offscreen: an assembled installer, and the maintenance tool that it
// installs. Median of ten starts each; both should stay under 300 ms.
//
// The first page's control-script callback runs a tiny program that creates
// a marker file and then closes the wizard; the time is taken when the
// marker appears.

#include "support/installerassembler.h"
#include "support/repositorywriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Starts = 10;

// Drives the real installation between the two measurements: each page callback presses the button
// that leads on, so the wizard runs to its end with nobody there.
const char *const ClickThrough = R"(
function Controller() { installer.autoRejectMessageBoxes(); }
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.TargetDirectoryPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.ComponentSelectionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.LicenseAgreementPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.StartMenuDirectoryPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.PerformInstallationPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton); }
)";

// The path goes unescaped into a JavaScript string literal, so it must contain no double quote or
// backslash.
QString markerScript(const QString &marker)
{
    return QStringLiteral(
        "function Controller() {}\n"
        "Controller.prototype.IntroductionPageCallback = function() {\n"
        "    installer.execute(\"/usr/bin/touch\", [\"%1\"]);\n"
        // The callback runs before the wizard is shown: a click, which
        // waits for the event loop, closes it once it is.
        "    gui.clickButton(buttons.CancelButton);\n"
        "}\n").arg(marker);
}

// A short write counts as a failure. The file is closed on return, before a program is started
// with the script.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Milliseconds from the start to the marker; -1 when it never appears.
double timeToFirstPage(const QString &program, const QStringList &arguments, const QString &marker)
{
    // A marker left by the previous start would let the final check succeed even if this start
    // never showed its page.
    QFile::remove(marker);
    // The directory is watched because QFileSystemWatcher cannot watch a file that does not exist
    // yet.
    QFileSystemWatcher watcher({ QFileInfo(marker).absolutePath() });
    QEventLoop loop;
    // The signal also comes for other entries in the directory, so the marker itself is looked for
    // each time.
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
        if (QFileInfo::exists(marker))
            loop.quit();
    });
    // Ends the wait for a program that hangs, and for one that cannot be started, which emits no
    // finished signal.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QProcess process;
    // A program that ends without creating the marker stops the wait early; the check at the end
    // then gives -1.
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
        &loop, &QEventLoop::quit);
    // The clock starts before the process is created and is read before the wait for its end, so
    // it covers the creation but not the shutdown.
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    loop.exec();
    const double elapsed = timer.nsecsElapsed() / 1e6;
    // Keeps the starts from overlapping, as they share the marker and the home folder.
    process.waitForFinished(30000);
    return QFileInfo::exists(marker) ? elapsed : -1;
}

// Ten values average those at 5 and 4; nine would use the one at 4 twice. The list must not be
// empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return (values.at(values.size() / 2) + values.at((values.size() - 1) / 2)) / 2;
}

bool measure(const char *what, const QString &program, const QStringList &arguments,
    const QString &marker)
{
    timeToFirstPage(program, arguments, marker); // warms the file cache
    QList<double> times;
    for (int i = 0; i < Starts; ++i) {
        const double ms = timeToFirstPage(program, arguments, marker);
        // One failed start gives up the series, as its -1 would otherwise enter the median as a
        // time.
        if (ms < 0) {
            std::fprintf(stderr, "%s: the first page was not shown\n", what);
            return false;
        }
        times.append(ms);
    }
    std::printf("%-18s median %7.1f ms  (min %.1f, max %.1f) over %d starts\n", what,
        median(times), *std::min_element(times.cbegin(), times.cend()),
        *std::max_element(times.cbegin(), times.cend()), Starts);
    return true;
}

} // namespace

// The exit code tells whether the set-up, the installation and every counted start succeeded. The
// times are only printed, not compared with a limit.
int main(int argc, char *argv[])
{
    // These variables are set in this process because the programs started through QProcess
    // inherit its environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("home/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("home/.local/share")).toUtf8());
    qputenv("VNX_REGISTRY_ROOT", dir.filePath(QStringLiteral("registry")).toUtf8());
    QCoreApplication app(argc, argv);
    QDir().mkpath(dir.filePath(QStringLiteral("home/.config")));

    VnxTest::TestRepository repository;
    repository.applicationName = QStringLiteral("Bench");
    VnxTest::TestPackage package;
    package.name = QStringLiteral("bench.app");
    package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
    package.archives.insert(QStringLiteral("content.7z"), { { QStringLiteral("bin/app.txt"), "app\n" } });
    repository.packages.append(package);
    const QString repositoryDir = dir.filePath(QStringLiteral("repository"));
    // An empty error means success so far. Each later step runs only while it is empty, so the
    // first failure is the one reported.
    QString error = VnxTest::writeRepository(repositoryDir, repository);

    const QString target = dir.filePath(QStringLiteral("installed"));
    VnxTest::InstallerDescription description;
    // One arg() call fills both placeholders, so a percent sign and digit within the target path
    // are not taken for a placeholder.
    description.configFiles.insert(QStringLiteral("config.xml"), QStringLiteral(
        "<Installer><Name>Bench</Name><Version>1.0.0</Version><TargetDir>%1</TargetDir>"
        "<MaintenanceToolName>benchtool</MaintenanceToolName><RemoteRepositories><Repository>"
        "<Url>%2</Url></Repository></RemoteRepositories></Installer>")
        .arg(target, QUrl::fromLocalFile(repositoryDir).toString()).toUtf8());
    const QString installer = dir.filePath(QStringLiteral("installer"));
    if (error.isEmpty())
        error = VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), installer, description);
    const QString marker = dir.filePath(QStringLiteral("shown"));
    const QString script = dir.filePath(QStringLiteral("marker.qs"));
    const QString clickThrough = dir.filePath(QStringLiteral("install.qs"));
    if (error.isEmpty() && !(writeFile(script, markerScript(marker).toUtf8())
            && writeFile(clickThrough, ClickThrough))) {
        error = QStringLiteral("cannot write the control scripts");
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    bool ok = measure("installer", installer, { QStringLiteral("--script"), script }, marker);
    // The measured starts cancel at the first page, so the maintenance tool is there only after
    // this complete run.
    QProcess install;
    install.start(installer, { QStringLiteral("--script"), clickThrough });
    if (!install.waitForFinished(120000) || install.exitCode() != 0) {
        std::fprintf(stderr, "the installation failed:\n%s\n", install.readAllStandardError().constData());
        return 1;
    }
    // The call stands left of the && so that the tool is measured even when the installer's series
    // failed.
    ok = measure("maintenance tool", target + QLatin1String("/benchtool"),
             { QStringLiteral("--script"), script }, marker) && ok;
    return ok ? 0 : 1;
}
