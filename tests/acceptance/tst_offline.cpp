#include "vnxtest.h"

#include "support/installerassembler.h"
#include "support/sandbox.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <unistd.h>

using VnxTest::Manifest;
using VnxTest::ProgramResult;
using VnxTest::Sandbox;
namespace Sample = VnxTest::Sample;

// An offline installer carries its components: no repository is configured
// and the run has no network, yet it installs, and the maintenance tool it
// leaves behind still serves the installation.
class tst_Offline : public QObject
{
    Q_OBJECT

    // The installer's run: without a network where the system lets us take
    // it away (root may unshare one), else as it stands.
    static ProgramResult runOffline(const Sandbox &sandbox, const QString &program,
        const QStringList &arguments)
    {
        if (geteuid() == 0 && VnxTest::haveProgram(QStringLiteral("unshare")))
            return VnxTest::runInSandbox(sandbox, QStringLiteral("unshare"),
                QStringList { QStringLiteral("--net"), program } + arguments);
        return VnxTest::runInSandbox(sandbox, program, arguments);
    }

private slots:
    void initTestCase()
    {
        if (!VnxTest::haveProgram(QStringLiteral("rcc")) || !VnxTest::haveProgram(QStringLiteral("7zz")))
            QSKIP("rcc and 7zz (packages qtbase5-dev-tools, 7zip) are needed");
        QVERIFY2(QFileInfo(QStringLiteral(VNX_PROGRAM)).isExecutable(), VNX_PROGRAM);
    }

    void installation_data()
    {
        QTest::addColumn<bool>("localRepository");
        QTest::addColumn<QByteArray>("checkUpdatesError");
        QTest::newRow("no repository afterwards") << false
            << QByteArray("Could not retrieve remote tree: ");
        QTest::newRow("local repository made from the installer") << true
            << QByteArray("There are currently no updates available.");
    }

    void installation()
    {
        QFETCH(bool, localRepository);
        QFETCH(QByteArray, checkUpdatesError);
        QTemporaryDir work;
        Sandbox sandbox;
        const QString installer = work.filePath(QStringLiteral("installer"));
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"),
            Sample::configXml(sandbox.target(), QString()));
        description.configFiles.insert(QStringLiteral("controlscript.qs"), Sample::installScript());
        description.carried = Sample::repository();
        QCOMPARE(VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), installer, description),
            QString());

        const Manifest before = sandbox.outside();
        QStringList arguments;
        if (localRepository)
            arguments << QStringLiteral("--create-local-repository");
        ProgramResult result = runOffline(sandbox, installer, arguments);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        const Manifest installed = VnxTest::manifest(sandbox.target());
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(installed.contains(file), qPrintable(file));
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/bin/hello")),
            QByteArray("#!/bin/sh\necho hello\n"));
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/examples/first.txt")),
            QByteArray("An example.\n"));
        QVERIFY(QFileInfo(sandbox.tool()).isExecutable());
        // The local repository holds what the installer carried, as a
        // repository lays it out.
        const QString repository = sandbox.target() + QLatin1String("/repository");
        QCOMPARE(QFileInfo::exists(repository + QLatin1String("/Updates.xml")), localRepository);
        if (localRepository) {
            for (const QString &file : { QStringLiteral("sample.app/1.0.0meta.7z"),
                     QStringLiteral("sample.app/1.0.0content.7z"),
                     QStringLiteral("sample.examples/1.0.0examples.7z") })
                QVERIFY2(installed.contains(QStringLiteral("repository/") + file), qPrintable(file));
            QVERIFY(!QFileInfo::exists(repository + QLatin1String("/installer-config")));
        }
        QStringList forbidden = sandbox.forbiddenChanges(before);
        QVERIFY2(forbidden.isEmpty(), qPrintable(forbidden.join(QLatin1String(", "))));

        // Asking for updates finds nothing to offer and leaves the
        // installation as it was.
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(), { QStringLiteral("--checkupdates") });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(checkUpdatesError), result.err.constData());
        QCOMPARE(result.out, QByteArray());
        const Manifest asked = VnxTest::manifest(sandbox.target());
        for (const QString &file : Sample::installedFiles() + QStringList { QStringLiteral("components.xml") })
            QVERIFY2(asked.value(file) == installed.value(file), qPrintable(file));

        // The tool uninstalls without the installer.
        QVERIFY(QFile::remove(installer));
        const QString script = work.filePath(QStringLiteral("uninstall.qs"));
        QVERIFY(VnxTest::writeTestFile(script, Sample::uninstallScript()));
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(), { QStringLiteral("--script"), script });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.tool()), 30000);
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(!QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.forbiddenChanges(before), QStringList(), 30000);
    }
};

VNX_TEST_MAIN_CORE(tst_Offline)
#include "tst_offline.moc"
