#ifndef VNXTEST_SANDBOX_H
#define VNXTEST_SANDBOX_H

#include <QtCore/QByteArray>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include "support/repositorywriter.h"

// For an end-to-end test's initTestCase(): skips without the tools that
// assemble installers and repositories, fails without the built program.
#define VNXTEST_REQUIRE_PROGRAM(program) \
    do { \
        if (!VnxTest::haveProgram(QStringLiteral("rcc")) || !VnxTest::haveProgram(QStringLiteral("7zz"))) \
            QSKIP("rcc and 7zz (packages qtbase5-dev-tools, 7zip) are needed"); \
        QVERIFY2(QFileInfo(QStringLiteral(program)).isExecutable(), program); \
    } while (false)

namespace VnxTest {

// What a manifest knows of one entry: bytes (digest), mode, link target.
struct ManifestEntry
{
    qint64 size = 0; // -1 for a folder
    QByteArray digest;
    uint mode = 0;
    QString linkTarget;
    bool operator==(const ManifestEntry &other) const
    {
        return size == other.size && digest == other.digest && mode == other.mode
            && linkTarget == other.linkTarget;
    }
};
using Manifest = QMap<QString, ManifestEntry>;

// Every entry below root by relative path, the excluded folder left out.
Manifest manifest(const QString &root, const QString &excluded = QString());
// The paths that differ between two manifests.
QStringList manifestChanges(const Manifest &before, const Manifest &after);

// A home of its own for one run of the built program: HOME, XDG_*, TMPDIR
// and the registry stand-in lie under root; the target is home/Installed.
class Sandbox
{
public:
    // The sandbox is made inside parent (the temporary folder when empty), so
    // a test can watch the folder above it too.
    explicit Sandbox(const QString &parent = QString());

    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QLatin1String("/home"); }
    QString target() const { return home() + QLatin1String("/Installed"); }
    QString registry() const { return root() + QLatin1String("/registry"); }
    QString tool() const { return target() + QLatin1String("/sampletool"); }
    QProcessEnvironment &environment() { return m_environment; }
    const QProcessEnvironment &environment() const { return m_environment; }

    // The sandbox outside the target.
    Manifest outside() const { return manifest(root(), target()); }
    // What changed outside the target that a run may not change: only its
    // registry entry and menu entries may come and go.
    QStringList forbiddenChanges(const Manifest &before) const;

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

struct ProgramResult
{
    int exitCode = -1; // -1: did not end normally within the time
    QByteArray out;
    QByteArray err;
};

// Runs executable with no input and waits up to timeoutMs for its end; one
// that does not end is killed.
ProgramResult runProgram(const QString &executable, const QStringList &arguments,
    int timeoutMs = 300000,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
    const QString &workingDirectory = QString());

// Runs executable in the sandbox (working folder root, no input) and waits
// up to timeoutMs for its end; one that does not end is killed.
ProgramResult runInSandbox(const Sandbox &sandbox, const QString &executable,
    const QStringList &arguments, int timeoutMs = 300000);

// The sample product the end-to-end tests install: "Sample", maintenance
// tool "sampletool", two components: sample.app (bin/hello,
// share/readme.txt) and sample.examples (examples/first.txt), which needs it.
namespace Sample {

// A control script that clicks through an installation, accepting the
// licence and rejecting every question.
QByteArray installScript();
// A control script for the maintenance tool that uninstalls everything.
QByteArray uninstallScript();
// config.xml of the sample installer; extra is placed inside <Installer>.
// An empty repository URL writes no remote repository.
QByteArray configXml(const QString &target, const QString &repositoryUrl,
    const QString &extra = QString());
// The sample repository (see repositorywriter.h).
TestRepository repository(const QString &examplesVersion = QStringLiteral("1.0.0"),
    const QByteArray &exampleText = QByteArrayLiteral("An example.\n"));
// Files both components install, relative to the target.
const QStringList &installedFiles();
// Assembles an installer from program with config and the install script;
// empty on success, else what failed.
QString assemble(const QString &program, const QString &installer, const QByteArray &config);

} // namespace Sample

} // namespace VnxTest

#endif // VNXTEST_SANDBOX_H
