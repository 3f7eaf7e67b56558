#include "vnxtest.h"

#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "testfiles.h"
#include "testservers.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

#include <memory>

// The built program run as a user runs it: an installer assembled from it
// installs from a real repository, and its maintenance tool updates and
// uninstalls. Each scenario has a home of its own, and nothing outside the
// target may change but the registry stand-in and the menu entries.
class tst_Acceptance : public QObject
{
    Q_OBJECT

    // The program sits beside the helpers in the build tree.
    static QString program()
    {
        return QDir::cleanPath(QStringLiteral(VNX_HELPER_DIR "/../../src/app/varnix"));
    }

    struct Entry
    {
        qint64 size = 0;
        QByteArray digest;
        uint mode = 0;
        QString linkTarget;
        bool operator==(const Entry &other) const
        {
            return size == other.size && digest == other.digest && mode == other.mode
                && linkTarget == other.linkTarget;
        }
    };
    using Manifest = QMap<QString, Entry>;

    // Path, bytes, mode and link target of every entry below root, the
    // excluded folder left out.
    static Manifest manifest(const QString &root, const QString &excluded = QString())
    {
        Manifest result;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!excluded.isEmpty()
                && (path == excluded || path.startsWith(excluded + QLatin1Char('/'))))
                continue;
            const QFileInfo info = it.fileInfo();
            Entry entry;
            entry.mode = uint(info.permissions());
            if (info.isSymLink()) {
                entry.linkTarget = info.symLinkTarget();
            } else if (info.isFile()) {
                entry.size = info.size();
                QFile file(path);
                if (file.open(QIODevice::ReadOnly)) {
                    QCryptographicHash hash(QCryptographicHash::Sha1);
                    hash.addData(&file);
                    entry.digest = hash.result();
                }
            } else if (info.isDir()) {
                entry.size = -1;
            }
            result.insert(QDir(root).relativeFilePath(path), entry);
        }
        return result;
    }

    // The paths that differ between two manifests.
    static QStringList changes(const Manifest &before, const Manifest &after)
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

    // A home of its own; the target and the registry stand-in lie under it.
    struct Sandbox
    {
        QTemporaryDir dir;
        QString root = dir.path();
        QString target = root + QLatin1String("/home/Installed");
        QString registry = root + QLatin1String("/registry");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

        Sandbox()
        {
            const QString home = root + QLatin1String("/home");
            environment.insert(QStringLiteral("HOME"), home);
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QLatin1String("/.config"));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QLatin1String("/.local/share"));
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QLatin1String("/.cache"));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QLatin1String("/runtime"));
            environment.insert(QStringLiteral("TMPDIR"), root + QLatin1String("/tmp"));
            environment.insert(QStringLiteral("VNX_REGISTRY_ROOT"), registry);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            for (const QString &folder : { QStringLiteral("/home/.config"), QStringLiteral("/home/.local/share"),
                     QStringLiteral("/home/.cache"), QStringLiteral("/tmp"), QStringLiteral("/registry") })
                QDir().mkpath(root + folder);
            QDir().mkpath(root + QLatin1String("/runtime"));
            QFile::setPermissions(root + QLatin1String("/runtime"),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }

        Manifest outside() const { return manifest(root, target); }

        // What changed outside the target that the installer may not change:
        // only its registry entry and menu entries may come and go.
        QStringList forbiddenChanges(const Manifest &before) const
        {
            QStringList result;
            for (const QString &path : changes(before, outside())) {
                if (path.startsWith(QLatin1String("registry/")) || path == QLatin1String("registry")
                    || path.startsWith(QLatin1String("home/.local/share/applications"))
                    || path.startsWith(QLatin1String("home/.local/share/desktop-directories"))
                    || path.startsWith(QLatin1String("home/.config/menus")))
                    continue;
                result.append(path);
            }
            return result;
        }
    };

    struct Result
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    static Result run(const Sandbox &sandbox, const QString &executable, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(sandbox.environment);
        process.setWorkingDirectory(sandbox.root);
        process.start(executable, arguments);
        process.closeWriteChannel();
        Result result;
        if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            result.err = process.readAllStandardError();
            return result;
        }
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    static QByteArray controlScript()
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

    static QByteArray configXml(const QString &target, const QString &repositoryUrl,
        const QString &extra = QString())
    {
        return QStringLiteral("<?xml version=\"1.0\"?>\n<Installer><Name>Sample</Name>"
            "<Version>1.0.0</Version><Title>Sample Installer</Title><Publisher>Tester</Publisher>"
            "<TargetDir>%1</TargetDir><MaintenanceToolName>sampletool</MaintenanceToolName>"
            "<ControlScript>controlscript.qs</ControlScript>%3"
            "<RemoteRepositories><Repository><Url>%2</Url></Repository></RemoteRepositories>"
            "</Installer>\n")
            .arg(target, repositoryUrl, extra).toUtf8();
    }

    // Two components: the application, and its examples, which need it.
    static VnxTest::TestRepository sampleRepository(const QString &examplesVersion = QStringLiteral("1.0.0"),
        const QByteArray &exampleText = QByteArray("An example.\n"))
    {
        VnxTest::TestRepository repository;
        repository.applicationName = QStringLiteral("Sample");
        VnxTest::TestPackage app;
        app.name = QStringLiteral("sample.app");
        app.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        app.archives.insert(QStringLiteral("content.7z"),
            { { QStringLiteral("bin/hello"), QByteArray("#!/bin/sh\necho hello\n") },
                { QStringLiteral("share/readme.txt"), QByteArray("The application.\n") } });
        repository.packages.append(app);
        VnxTest::TestPackage examples;
        examples.name = QStringLiteral("sample.examples");
        examples.version = examplesVersion;
        examples.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        examples.values.insert(QStringLiteral("Dependencies"), QStringLiteral("sample.app"));
        examples.archives.insert(QStringLiteral("examples.7z"),
            { { QStringLiteral("examples/first.txt"), exampleText } });
        repository.packages.append(examples);
        return repository;
    }

    static QString assemble(const QString &installer, const QByteArray &config)
    {
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"), config);
        description.configFiles.insert(QStringLiteral("controlscript.qs"), controlScript());
        return VnxTest::assembleInstaller(program(), installer, description);
    }

    static const QStringList &installedFiles()
    {
        static const QStringList files { QStringLiteral("bin/hello"), QStringLiteral("share/readme.txt"),
            QStringLiteral("examples/first.txt") };
        return files;
    }

    // Installs the sample repository from url into the sandbox's target.
    static bool install(const Sandbox &sandbox, const QString &work, const QString &url, Result *result)
    {
        const QString installer = work + QLatin1String("/installer");
        const QString failure = assemble(installer, configXml(sandbox.target, url));
        if (!failure.isEmpty()) {
            result->err = failure.toUtf8();
            return false;
        }
        *result = run(sandbox, installer, {});
        return result->exitCode == 0;
    }

private slots:
    void initTestCase()
    {
        if (!VnxTest::haveProgram(QStringLiteral("rcc")) || !VnxTest::haveProgram(QStringLiteral("7zz")))
            QSKIP("rcc and 7zz (packages qtbase5-dev-tools, 7zip) are needed");
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
    }

    void installation_data()
    {
        QTest::addColumn<bool>("overHttp");
        QTest::newRow("online from nginx over http") << true;
        QTest::newRow("local file repository") << false;
    }

    void installation()
    {
        QFETCH(bool, overHttp);
        QTemporaryDir work;
        std::unique_ptr<VnxTest::NginxServer> server;
        QString url;
        if (overHttp) {
            if (!VnxTest::haveProgram(QStringLiteral("nginx")) && !QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")))
                QSKIP("nginx (package nginx-light) is needed");
            server.reset(new VnxTest::NginxServer);
            QVERIFY2(server->start(), qPrintable(server->errorText()));
            QCOMPARE(VnxTest::writeRepository(server->rootPath() + QLatin1String("/repository"),
                         sampleRepository()), QString());
            url = server->url(QStringLiteral("repository")).toString();
        } else {
            const QString repository = work.filePath(QStringLiteral("repository"));
            QCOMPARE(VnxTest::writeRepository(repository, sampleRepository()), QString());
            url = QUrl::fromLocalFile(repository).toString();
        }

        Sandbox sandbox;
        const Manifest before = sandbox.outside();
        Result result;
        QVERIFY2(install(sandbox, work.path(), url, &result), result.err.constData());
        for (const QString &file : installedFiles())
            QVERIFY2(QFileInfo::exists(sandbox.target + QLatin1Char('/') + file), qPrintable(file));
        QVERIFY(QFileInfo(sandbox.target + QLatin1String("/sampletool")).isExecutable());
        QCOMPARE(VnxTest::fileContents(sandbox.target + QLatin1String("/examples/first.txt")),
            QByteArray("An example.\n"));
        const QStringList forbidden = sandbox.forbiddenChanges(before);
        QVERIFY2(forbidden.isEmpty(), qPrintable(forbidden.join(QLatin1String(", "))));
    }

    void update()
    {
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        QCOMPARE(VnxTest::writeRepository(repository, sampleRepository()), QString());
        Sandbox sandbox;
        Result result;
        QVERIFY2(install(sandbox, work.path(), QUrl::fromLocalFile(repository).toString(), &result),
            result.err.constData());
        const QString tool = sandbox.target + QLatin1String("/sampletool");
        const Manifest installed = manifest(sandbox.target);

        QVERIFY(QDir(repository).removeRecursively());
        QCOMPARE(VnxTest::writeRepository(repository,
                     sampleRepository(QStringLiteral("1.1.0"), QByteArray("A newer example.\n"))),
            QString());
        result = run(sandbox, tool, { QStringLiteral("--checkupdates") });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QDomDocument document;
        QVERIFY2(document.setContent(result.out), result.out.constData());
        const QDomNodeList updates = document.documentElement().elementsByTagName(QStringLiteral("update"));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("name")), QStringLiteral("sample.examples"));
        QCOMPARE(updates.at(0).toElement().attribute(QStringLiteral("version")), QStringLiteral("1.1.0"));
        // Asking changes no installed file.
        const Manifest asked = manifest(sandbox.target);
        for (const QString &file : installedFiles())
            QVERIFY2(asked.value(file) == installed.value(file), qPrintable(file));


        const Manifest before = sandbox.outside();
        result = run(sandbox, tool, { QStringLiteral("--silentUpdate") });
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(VnxTest::fileContents(sandbox.target + QLatin1String("/examples/first.txt")),
            QByteArray("A newer example.\n"));
        // The other component's files stay byte-identical.
        const Manifest updated = manifest(sandbox.target);
        for (const QString &file : { QStringLiteral("bin/hello"), QStringLiteral("share/readme.txt") })
            QVERIFY2(updated.value(file) == installed.value(file), qPrintable(file));
        const QStringList forbidden = sandbox.forbiddenChanges(before);
        QVERIFY2(forbidden.isEmpty(), qPrintable(forbidden.join(QLatin1String(", "))));
        result = run(sandbox, tool, { QStringLiteral("--checkupdates") });
        QCOMPARE(result.exitCode, 1);
    }

    void uninstallation_data()
    {
        QTest::addColumn<bool>("removeTargetDir");
        QTest::newRow("target removed") << true;
        QTest::newRow("target kept") << false;
    }

    void uninstallation()
    {
        QFETCH(bool, removeTargetDir);
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        QCOMPARE(VnxTest::writeRepository(repository, sampleRepository()), QString());
        Sandbox sandbox;
        // A folder beside the target that was there before.
        const QString neighbour = sandbox.root + QLatin1String("/home/Other");
        QVERIFY(VnxTest::writeTestFile(neighbour + QLatin1String("/mine.txt"), "mine\n"));
        const Manifest before = sandbox.outside();

        const QString installer = work.filePath(QStringLiteral("installer"));
        QCOMPARE(assemble(installer, configXml(sandbox.target, QUrl::fromLocalFile(repository).toString(),
                     QStringLiteral("<RemoveTargetDir>%1</RemoveTargetDir>")
                         .arg(removeTargetDir ? QStringLiteral("true") : QStringLiteral("false")))),
            QString());
        Result result = run(sandbox, installer, {});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        const QString userFile = sandbox.target + QLatin1String("/notes.txt");
        QVERIFY(VnxTest::writeTestFile(userFile, "the user's\n"));

        const QString script = work.filePath(QStringLiteral("uninstall.qs"));
        QVERIFY(VnxTest::writeTestFile(script, QByteArrayLiteral(
            "function Controller() { installer.autoAcceptMessageBoxes(); }\n"
            "function next() { gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    installer.setUninstaller(); next(); };\n"
            "Controller.prototype.ReadyForInstallationPageCallback = next;\n"
            "Controller.prototype.PerformInstallationPageCallback = next;\n"
            "Controller.prototype.FinishedPageCallback = function() {"
            " gui.clickButton(buttons.FinishButton); };\n")));
        result = run(sandbox, sandbox.target + QLatin1String("/sampletool"), { QStringLiteral("--script"), script });
        QVERIFY2(result.exitCode == 0, result.err.constData());

        // The tool removes itself once it has ended; give it the time.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.target + QLatin1String("/sampletool")), 30000);
        if (removeTargetDir) {
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox.target), 30000);
        } else {
            QCOMPARE(VnxTest::fileContents(userFile), QByteArray("the user's\n"));
            for (const QString &file : installedFiles())
                QVERIFY2(!QFileInfo::exists(sandbox.target + QLatin1Char('/') + file), qPrintable(file));
        }
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.forbiddenChanges(before), QStringList(), 30000);
        QCOMPARE(VnxTest::fileContents(neighbour + QLatin1String("/mine.txt")), QByteArray("mine\n"));
        // The registry entry is gone.
        for (const QString &file : QDir(sandbox.registry).entryList(QDir::Files))
            QVERIFY2(!VnxTest::fileContents(sandbox.registry + QLatin1Char('/') + file).contains("Sample"),
                qPrintable(file));
    }

    // A run that fails leaves the sandbox as it was, target included.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("archive checksum does not match") << QStringLiteral("checksum");
        QTest::newRow("last operation fails, rolled back") << QStringLiteral("operation");
    }

    void faults()
    {
        QFETCH(QString, fault);
        QTemporaryDir work;
        const QString repositoryDir = work.filePath(QStringLiteral("repository"));
        VnxTest::TestRepository repository = sampleRepository();
        if (fault == QLatin1String("operation")) {
            VnxTest::TestPackage &examples = repository.packages[1];
            examples.metaFiles.insert(QStringLiteral("installscript.qs"), QByteArrayLiteral(
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Copy\", \"@TargetDir@/missing/source\", \"@TargetDir@/copy\");\n"
                "};\n"));
            examples.script = QStringLiteral("installscript.qs");
        }
        QCOMPARE(VnxTest::writeRepository(repositoryDir, repository), QString());
        if (fault == QLatin1String("checksum")) {
            QVERIFY(VnxTest::writeTestFile(repositoryDir + QLatin1String("/sample.examples/1.0.0examples.7z.sha1"),
                QByteArray(40, '0')));
        }
        Sandbox sandbox;
        const Manifest before = manifest(sandbox.root);
        Result result;
        QVERIFY(!install(sandbox, work.path(), QUrl::fromLocalFile(repositoryDir).toString(), &result));
        QVERIFY2(result.exitCode > 0, result.err.constData());
        QCOMPARE(changes(before, manifest(sandbox.root)), QStringList());
    }
};

VNX_TEST_MAIN_CORE(tst_Acceptance)
#include "tst_acceptance.moc"
