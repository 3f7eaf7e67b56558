#include "vnxtest.h"

#include "support/installerassembler.h"
#include "support/sandbox.h"
#include "testfiles.h"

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

    // The sample's installer with both components on board and no repository.
    static QString assemble(const Sandbox &sandbox, const QString &installer)
    {
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"),
            Sample::configXml(sandbox.target(), QString()));
        description.configFiles.insert(QStringLiteral("controlscript.qs"), Sample::installScript());
        description.carried = Sample::repository();
        return VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), installer, description);
    }

private slots:
    void initTestCase()
    {
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
    }

    void installation_data()
    {
        QTest::addColumn<bool>("localRepository");
        QTest::addColumn<QByteArray>("checkUpdatesError");
        QTest::addColumn<QByteArray>("logLine");
        QTest::newRow("no repository afterwards") << false
            << QByteArray("Could not retrieve remote tree: ")
            << QByteArray("- arguments: installer://sample.app/1.0.0content.7z, ");
        QTest::newRow("local repository made from the installer") << true
            << QByteArray("There are currently no updates available.")
            << QByteArray("operation: CreateLocalRepository");
    }

    void installation()
    {
        QFETCH(bool, localRepository);
        QFETCH(QByteArray, checkUpdatesError);
        QFETCH(QByteArray, logLine);
        QTemporaryDir work;
        Sandbox sandbox;
        const QString installer = work.filePath(QStringLiteral("installer"));
        QCOMPARE(assemble(sandbox, installer), QString());

        const Manifest before = sandbox.outside();
        QStringList arguments { QStringLiteral("--verbose") };
        if (localRepository)
            arguments << QStringLiteral("--create-local-repository");
        ProgramResult result = runOffline(sandbox, installer, arguments);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // The archives come out of the installer itself.
        QVERIFY2(result.err.contains(logLine), result.err.constData());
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
        const QStringList forbidden = sandbox.forbiddenChanges(before);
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
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
            { QStringLiteral("--script"), script, QStringLiteral("--verbose") });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QVERIFY2(result.err.contains("undo sample.examples operation: Extract"), result.err.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.tool()), 30000);
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(!QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.forbiddenChanges(before), QStringList(), 30000);
    }

    // A carried archive that cannot be read fails the run, names the
    // archive, and leaves the sandbox as it was, target included.
    void damagedArchive()
    {
        QTemporaryDir work;
        Sandbox sandbox;
        const QString installer = work.filePath(QStringLiteral("installer"));
        QCOMPARE(assemble(sandbox, installer), QString());
        // The collections follow the program and the meta resources, so the
        // last archive signature is the last carried archive's, examples.7z:
        // its packed data, right after the 32 bytes of its start header, is
        // spoilt, while it still reads as an archive.
        QByteArray bytes = VnxTest::fileContents(installer);
        const int at = bytes.lastIndexOf(QByteArray("7z\xbc\xaf\x27\x1c", 6));
        QVERIFY(at > 0);
        for (int i = at + 32; i < at + 40; ++i)
            bytes[i] = char(~bytes.at(i));
        QVERIFY(VnxTest::writeTestFile(installer, bytes));

        const Manifest before = VnxTest::manifest(sandbox.root());
        const ProgramResult result = runOffline(sandbox, installer, {});
        QVERIFY2(result.exitCode > 0, result.err.constData());
        QVERIFY2(result.err.contains("Error while extracting 'installer://sample.examples/1.0.0examples.7z'"),
            result.err.constData());
        QCOMPARE(VnxTest::manifestChanges(before, VnxTest::manifest(sandbox.root())), QStringList());
    }
};

VNX_TEST_MAIN_CORE(tst_Offline)
#include "tst_offline.moc"
