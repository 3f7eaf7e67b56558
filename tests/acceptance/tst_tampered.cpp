#include "vnxtest.h"

#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

using VnxTest::Manifest;
using VnxTest::ProgramResult;
using VnxTest::Sandbox;
namespace Sample = VnxTest::Sample;

// The built program's maintenance tool on an installation that a careless
// user (or another user of a shared folder) has changed: links inside the
// target that point outside it, and a damaged installed-packages file. The
// runs never write, move or remove anything outside the target through a
// link, and a run that cannot go on ends with its reason.
class tst_Tampered : public QObject
{
    Q_OBJECT

    // Installs the sample from a repository in work; the repository then
    // offers the examples at 1.1.0, so that a silent update has work.
    static QString installSample(const Sandbox &sandbox, const QString &work)
    {
        const QString repository = work + QLatin1String("/repository");
        QString failure = VnxTest::writeRepository(repository, Sample::repository());
        const QString installer = work + QLatin1String("/installer");
        if (failure.isEmpty()) {
            failure = Sample::assemble(QStringLiteral(VNX_PROGRAM), installer,
                Sample::configXml(sandbox.target(), QUrl::fromLocalFile(repository).toString()));
        }
        if (!failure.isEmpty())
            return failure;
        const ProgramResult result = VnxTest::runInSandbox(sandbox, installer, {});
        if (result.exitCode != 0)
            return QStringLiteral("installation: exit code %1: %2").arg(result.exitCode)
                .arg(QString::fromUtf8(result.err.right(700)));
        QDir(repository).removeRecursively();
        return VnxTest::writeRepository(repository,
            Sample::repository(QStringLiteral("1.1.0"), QByteArray("A newer example.\n")));
    }

    // Runs the tool as the row says: "check" (--checkupdates), "update"
    // (--silentUpdate) or "uninstall" (the control script that uninstalls).
    static ProgramResult runTool(const Sandbox &sandbox, const QString &work, const QString &run)
    {
        QStringList arguments;
        if (run == QLatin1String("check")) {
            arguments << QStringLiteral("--checkupdates");
        } else if (run == QLatin1String("update")) {
            arguments << QStringLiteral("--silentUpdate");
        } else {
            const QString script = work + QLatin1String("/uninstall.qs");
            VnxTest::writeTestFile(script, Sample::uninstallScript());
            arguments << QStringLiteral("--script") << script;
        }
        return VnxTest::runInSandbox(sandbox, sandbox.tool(), arguments, 120000);
    }

    static QString describe(const ProgramResult &result)
    {
        return QStringLiteral("exit code %1: %2").arg(result.exitCode)
            .arg(QString::fromUtf8(result.err.right(700)));
    }

private slots:
    void initTestCase()
    {
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
    }

    // The installation log in the target is a link to a file of the user's
    // outside it: the run writes its log in the link's place.
    void logInPlaceOfALink_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("update check") << "check";
        QTest::newRow("silent update") << "update";
    }

    void logInPlaceOfALink()
    {
        QFETCH(QString, run);
        QTemporaryDir work;
        Sandbox sandbox;
        QCOMPARE(installSample(sandbox, work.path()), QString());
        const QString log = sandbox.target() + QLatin1String("/InstallationLog.txt");
        const QString mine = sandbox.home() + QLatin1String("/notes.txt");
        QVERIFY(VnxTest::writeTestFile(mine, "my notes\n"));
        QVERIFY(QFile::remove(log));
        QVERIFY(QFile::link(mine, log));

        const ProgramResult result = runTool(sandbox, work.path(), run);
        QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
        QCOMPARE(VnxTest::fileContents(mine), QByteArray("my notes\n"));
        QVERIFY(!QFileInfo(log).isSymLink());
        QVERIFY(VnxTest::fileContents(log).startsWith("*****"));
    }

    // A folder of the installation replaced by a link to a folder of the
    // user's that holds files of the same names: the update takes the link
    // away and installs a folder of its own; the uninstallation removes the
    // link. What the link points to stays as it was.
    void folderReplacedByALink_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("silent update") << "update";
        QTest::newRow("uninstallation") << "uninstall";
    }

    void folderReplacedByALink()
    {
        QFETCH(QString, run);
        QTemporaryDir work;
        Sandbox sandbox;
        QCOMPARE(installSample(sandbox, work.path()), QString());
        const QString outside = sandbox.home() + QLatin1String("/Mine");
        QVERIFY(VnxTest::writeTestFile(outside + QLatin1String("/first.txt"), "my first\n"));
        QVERIFY(VnxTest::writeTestFile(outside + QLatin1String("/other.txt"), "my other\n"));
        const QString examples = sandbox.target() + QLatin1String("/examples");
        QVERIFY(QDir(examples).removeRecursively());
        QVERIFY(QFile::link(outside, examples));
        const Manifest outsideBefore = VnxTest::manifest(outside);
        const Manifest before = sandbox.outside();

        const ProgramResult result = runTool(sandbox, work.path(), run);
        QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
        QCOMPARE(VnxTest::manifestChanges(outsideBefore, VnxTest::manifest(outside)), QStringList());
        if (run == QLatin1String("update")) {
            QVERIFY(!QFileInfo(examples).isSymLink());
            QCOMPARE(VnxTest::fileContents(examples + QLatin1String("/first.txt")),
                QByteArray("A newer example.\n"));
            QCOMPARE(sandbox.forbiddenChanges(before), QStringList());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.tool()), 30000);
            QVERIFY(!QFileInfo(examples).isSymLink());
            QTRY_COMPARE_WITH_TIMEOUT(sandbox.forbiddenChanges(before), QStringList(), 30000);
        }
    }

    // A truncated or garbled installed-packages file: a run that nobody
    // watches ends with exit code 1 and names the file.
    void damagedPackagesFile_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<QByteArray>("damage"); // empty: cut in half
        QTest::newRow("uninstallation, truncated") << "uninstall" << QByteArray();
        QTest::newRow("uninstallation, garbled") << "uninstall" << QByteArray("<Packages><Package>\x01\xff");
        QTest::newRow("silent update, truncated") << "update" << QByteArray();
        QTest::newRow("update check, garbled") << "check" << QByteArray("garbage");
    }

    void damagedPackagesFile()
    {
        QFETCH(QString, run);
        QFETCH(QByteArray, damage);
        QTemporaryDir work;
        Sandbox sandbox;
        QCOMPARE(installSample(sandbox, work.path()), QString());
        const QString packages = sandbox.target() + QLatin1String("/components.xml");
        const QByteArray intact = VnxTest::fileContents(packages);
        QVERIFY(!intact.isEmpty());
        QVERIFY(VnxTest::writeTestFile(packages, damage.isEmpty() ? intact.left(intact.size() / 2) : damage));

        const ProgramResult result = runTool(sandbox, work.path(), run);
        QVERIFY2(result.exitCode == 1, qPrintable(describe(result)));
        QVERIFY2(result.err.contains(packages.toUtf8()), qPrintable(describe(result)));
        // Nothing was undone on the strength of records that cannot be read.
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        QVERIFY(QFileInfo::exists(sandbox.tool()));
    }
};

VNX_TEST_MAIN_CORE(tst_Tampered)
#include "tst_tampered.moc"
