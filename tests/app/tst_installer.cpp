#include "vnxtest.h"

#include "foundation/binarycontent.h"
#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

// Installers assembled at test time from the built program, and what they
// refuse before any window opens.
class tst_Installer : public QObject
{
    Q_OBJECT

    struct Result
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    static Result runProgram(const QString &program, const QStringList &arguments,
        int timeoutMs = 120000)
    {
        QProcess process;
        process.start(program, arguments);
        process.closeWriteChannel();
        Result result;
        if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    static QByteArray configXml(const QString &repository)
    {
        return QStringLiteral("<?xml version=\"1.0\"?>\n<Installer><Name>Sample</Name>"
            "<Version>1.0.0</Version><Title>Sample Installer</Title><Publisher>Tester</Publisher>"
            "<TargetDir>@HomeDir@/SampleApp</TargetDir><MaintenanceToolName>sampletool"
            "</MaintenanceToolName><RemoteRepositories><Repository><Url>%1</Url></Repository>"
            "</RemoteRepositories></Installer>\n")
            .arg(QUrl::fromLocalFile(repository).toString()).toUtf8();
    }

    QTemporaryDir m_dir;
    QString m_installer;

private slots:
    void initTestCase()
    {
        if (!VnxTest::haveProgram(QStringLiteral("rcc")) || !VnxTest::haveProgram(QStringLiteral("7zz")))
            QSKIP("rcc and 7zz (packages qtbase5-dev-tools, 7zip) are needed");
        VnxTest::TestRepository repository;
        VnxTest::TestPackage package;
        package.name = QStringLiteral("sample.core");
        package.archives.insert(QStringLiteral("content.7z"),
            { { QStringLiteral("bin/sample.txt"), QByteArray("sample\n") } });
        repository.packages.append(package);
        const QString repositoryDir = m_dir.filePath(QStringLiteral("repository"));
        QCOMPARE(VnxTest::writeRepository(repositoryDir, repository), QString());

        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"), configXml(repositoryDir));
        description.creationTime = QDateTime(QDate(2018, 8, 6), QTime(23, 26, 35));
        m_installer = m_dir.filePath(QStringLiteral("installer"));
        QCOMPARE(VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), m_installer, description),
            QString());
    }

    void versionShowsTheCreationTime()
    {
        const Result result = runProgram(m_installer, { QStringLiteral("--version") });
        QCOMPARE(result.exitCode, 0);
        const QList<QByteArray> lines = result.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.last(), QByteArray("Installer creation time: 2018-08-06 - 23:26:35"));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("checkupdates") << QStringList { "--checkupdates" }
                                      << "Installers cannot check for updates.";
        QTest::newRow("updater") << QStringList { "--updater" }
                                 << "Cannot start installer binary as updater.";
        QTest::newRow("manage-packages") << QStringList { "--manage-packages" }
                                         << "Cannot start installer binary as package manager.";
        QTest::newRow("silentUpdate") << QStringList { "--silentUpdate" }
                                      << "Cannot start installer binary as updater.";
        QTest::newRow("missing-script") << QStringList { "--script", "/nonexistent/control.qs" }
                                        << "Script file does not exist.";
        QTest::newRow("empty-addRepository") << QStringList { "--addRepository", "," }
                                             << "Empty repository list for option 'addRepository'.";
        QTest::newRow("empty-addTempRepository") << QStringList { "--addTempRepository", ",," }
            << "Empty repository list for option 'addTempRepository'.";
        QTest::newRow("empty-setTempRepository") << QStringList { "--setTempRepository", "," }
            << "Empty repository list for option 'setTempRepository'.";
    }

    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Result result = runProgram(m_installer, arguments);
        QCOMPARE(result.exitCode, 1);
        const QList<QByteArray> lines = result.err.trimmed().split('\n');
        QVERIFY2(lines.last() == message.toUtf8(), result.err.constData());
        QVERIFY2(result.out.isEmpty(), result.out.constData());
    }

    // A tool whose name holds dots finds the data file its writer names;
    // the content it reads is the maintenance tool's, not an installer's.
    void maintenanceToolReadsItsDataFile()
    {
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"), configXml(m_dir.filePath("repository")));
        QTemporaryDir target;
        const QString tool = target.filePath(QStringLiteral("Sample.Tool"));
        QCOMPARE(VnxTest::assembleMaintenanceTool(QStringLiteral(VNX_PROGRAM), tool, description),
            QString());
        const Result result = runProgram(tool, { QStringLiteral("--checkupdates") });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(!result.err.contains("Installers cannot check for updates."), result.err.constData());
        QVERIFY2(!result.err.contains(".dat"), result.err.constData());
        QVERIFY2(result.out.isEmpty(), result.out.constData());
    }

    void maintenanceToolWithoutItsDataFile()
    {
        const QString tool = m_dir.filePath(QStringLiteral("lonelytool"));
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QFile program(QStringLiteral(VNX_PROGRAM));
        QVERIFY(program.open(QIODevice::ReadOnly));
        file.write(program.readAll());
        BinaryContent::writeMinimalTrailer(&file, BinaryContent::UninstallerMarker);
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));

        for (const QStringList &arguments : { QStringList(), QStringList { "--checkupdates" } }) {
            const Result result = runProgram(tool, arguments);
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.err.contains("lonelytool.dat"), result.err.constData());
        }
    }
};

VNX_TEST_MAIN_CORE(tst_Installer)
#include "tst_installer.moc"
