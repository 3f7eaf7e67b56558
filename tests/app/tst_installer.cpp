#include "vnxtest.h"

#include "app/buildinfo.h"
#include "config/packagesinfo.h"
#include "foundation/binarycontent.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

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

    // The stamp goes into the field the program reads and nowhere else, also
    // in a program that stamps installers itself (as this test does), whose
    // constants once lost the bytes after a copy of the signature it held.
    void assemblingChangesOnlyTheCreationTimeField_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QDateTime>("time");
        const QDateTime time(QDate(2020, 2, 29), QTime(1, 2, 3));
        QTest::newRow("the program, a time") << QStringLiteral(VNX_PROGRAM) << time;
        QTest::newRow("the program, no time") << QStringLiteral(VNX_PROGRAM) << QDateTime();
        // This program stamps installers and, as it reads its own field here,
        // carries one as well.
        QVERIFY(BuildInfo::creationTime().isEmpty());
        QTest::newRow("a stamping program, a time") << QCoreApplication::applicationFilePath() << time;
        QTest::newRow("a stamping program, no time")
            << QCoreApplication::applicationFilePath() << QDateTime();
    }

    void assemblingChangesOnlyTheCreationTimeField()
    {
        QFETCH(QString, program);
        QFETCH(QDateTime, time);
        QFile file(program);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray built = file.readAll();

        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"), configXml(m_dir.filePath("repository")));
        description.creationTime = time;
        const QString installer = m_dir.filePath(QStringLiteral("stamped"));
        QCOMPARE(VnxTest::assembleInstaller(program, installer, description), QString());
        QFile assembled(installer);
        QVERIFY(assembled.open(QIODevice::ReadOnly));
        const QByteArray image = assembled.read(built.size());
        QCOMPARE(image.size(), built.size());

        QByteArray expected(BuildInfo::CreationTimeFieldSize, '\0');
        const QByteArray text = time.toString(QStringLiteral("yyyy-MM-dd - HH:mm:ss")).toLatin1();
        expected.replace(0, text.size(), text);
        // The field is the signature's follower that was all NULs as built
        // and holds the stamp now; nothing else may differ.
        const QByteArray signature = BuildInfo::creationTimeSignature();
        const QByteArray fresh(expected.size(), '\0');
        int fieldAt = -1;
        for (int at = built.indexOf(signature); at >= 0 && fieldAt < 0;
             at = built.indexOf(signature, at + 1)) {
            const int candidate = at + signature.size();
            if (built.mid(candidate, fresh.size()) == fresh
                && image.mid(candidate, expected.size()) == expected) {
                fieldAt = candidate;
            }
        }
        QVERIFY2(fieldAt >= 0, "no creation-time field holds the stamp");
        QByteArray unstamped = image;
        unstamped.replace(fieldAt, fresh.size(), fresh);
        QVERIFY2(unstamped == built, "bytes outside the creation-time field changed");
    }

    // A signature followed by what no stamp leaves is not the field: the
    // stamp would go over the program's own bytes.
    void stampingOnlyWritesOverAField_data()
    {
        QTest::addColumn<QByteArray>("follower");
        QTest::addColumn<bool>("isField");
        QTest::newRow("as built") << QByteArray(32, '\0') << true;
        QTest::newRow("stamped") << QByteArray("2018-08-06 - 23:26:35").leftJustified(32, '\0') << true;
        QTest::newRow("other data") << QByteArray(32, '\x2f') << false;
        QTest::newRow("a time, then data")
            << QByteArray("2018-08-06 - 23:26:35").leftJustified(31, '\0') + '/' << false;
        QTest::newRow("text") << QByteArray("/usr/share").leftJustified(32, '\0') << false;
    }

    void stampingOnlyWritesOverAField()
    {
        QFETCH(QByteArray, follower);
        QFETCH(bool, isField);
        const QByteArray program = QByteArray(64, '\x7f') + BuildInfo::creationTimeSignature()
            + follower + QByteArray(64, '\x7f');
        const QString path = m_dir.filePath(QStringLiteral("fake-program"));
        QVERIFY(VnxTest::writeTestFile(path, program));
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"), configXml(m_dir.filePath("repository")));
        description.creationTime = QDateTime(QDate(2020, 2, 29), QTime(1, 2, 3));
        const QString installer = m_dir.filePath(QStringLiteral("fake-installer"));
        const QString error = VnxTest::assembleInstaller(path, installer, description);
        QCOMPARE(error.isEmpty(), isField);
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

    // A maintenance tool as an installation of sample.core 1.0.0 leaves
    // it; the repository then gains newer versions.
    void checkUpdates()
    {
        QTemporaryDir work;
        const QString repositoryDir = work.filePath(QStringLiteral("repository"));
        const auto writeRepository = [&repositoryDir](const QString &coreVersion, bool withExtra) {
            VnxTest::TestRepository repository;
            // The finder reads only files made for the installed application.
            repository.applicationName = QStringLiteral("Sample");
            VnxTest::TestPackage core;
            core.name = QStringLiteral("sample.core");
            core.version = coreVersion;
            core.values.insert(QStringLiteral("DisplayName"), QStringLiteral("Sample & Core"));
            core.values.insert(QStringLiteral("UncompressedSize"), QStringLiteral("4096"));
            repository.packages.append(core);
            if (withExtra) {
                VnxTest::TestPackage extra;
                extra.name = QStringLiteral("sample.extra");
                extra.version = QStringLiteral("2.0");
                extra.values.insert(QStringLiteral("SortingPriority"), QStringLiteral("10"));
                extra.values.insert(QStringLiteral("UncompressedSize"), QStringLiteral("7"));
                repository.packages.append(extra);
            }
            QDir(repositoryDir).removeRecursively();
            return VnxTest::writeRepository(repositoryDir, repository);
        };
        QCOMPARE(writeRepository(QStringLiteral("1.0.0"), false), QString());

        const QString target = work.filePath(QStringLiteral("installed"));
        QVERIFY(QDir().mkpath(target));
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"), configXml(repositoryDir));
        const QString tool = target + QLatin1String("/sampletool");
        // The installation recorded one operation per component.
        QList<QPair<QString, QString>> records;
        for (const QString &component : { QStringLiteral("sample.core"), QStringLiteral("sample.extra") }) {
            std::unique_ptr<RzUpdater::UpdateOperation> operation(
                RzUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir")));
            operation->setArguments({ target + QLatin1Char('/') + component });
            operation->setValue(QStringLiteral("component"), component);
            records.append({ QStringLiteral("Mkdir"), operation->toXml().toString() });
        }
        QCOMPARE(VnxTest::assembleMaintenanceTool(QStringLiteral(VNX_PROGRAM), tool, description,
                     records), QString());
        {
            QSettings ini(target + QLatin1String("/sampletool.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Variables"), QVariantHash { { QStringLiteral("TargetDir"), target } });
        }
        RzUpdater::PackagesInfo packages;
        packages.setFileName(target + QLatin1String("/components.xml"));
        packages.setApplicationName(QStringLiteral("Sample"));
        packages.setApplicationVersion(QStringLiteral("1.0.0"));
        packages.installPackage(QStringLiteral("sample.core"), QStringLiteral("1.0.0"));
        packages.installPackage(QStringLiteral("sample.extra"), QStringLiteral("1.0"));
        QVERIFY(packages.writeToDisk());

        Result result = runProgram(tool, { QStringLiteral("--checkupdates") });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.trimmed().endsWith("There are currently no updates available."),
            result.err.constData());
        QVERIFY2(result.out.isEmpty(), result.out.constData());

        QCOMPARE(writeRepository(QStringLiteral("1.1.0"), true), QString());
        result = runProgram(tool, { QStringLiteral("--checkupdates") });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QDomDocument document;
        QVERIFY2(document.setContent(result.out), result.out.constData());
        QCOMPARE(document.documentElement().tagName(), QStringLiteral("updates"));
        const QDomNodeList updates = document.documentElement().elementsByTagName(QStringLiteral("update"));
        QCOMPARE(updates.size(), 2);
        // The higher sorting priority first.
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("version")), QStringLiteral("2.0"));
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("size")), QStringLiteral("7"));
        const QDomElement core = updates.at(1).toElement();
        QCOMPARE(core.attribute(QStringLiteral("name")), QStringLiteral("Sample & Core"));
        QCOMPARE(core.attribute(QStringLiteral("version")), QStringLiteral("1.1.0"));
        QCOMPARE(core.attribute(QStringLiteral("size")), QStringLiteral("4096"));
        QVERIFY(result.out.endsWith("</updates>\n"));

        if (VnxTest::haveProgram(QStringLiteral("xmllint"))) {
            const QString file = work.filePath(QStringLiteral("updates.xml"));
            QVERIFY(VnxTest::writeTestFile(file, result.out));
            QByteArray output;
            QCOMPARE(VnxTest::run(QStringLiteral("xmllint"), { QStringLiteral("--noout"), file }, &output), 0);
        }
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
