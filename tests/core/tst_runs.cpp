#include "foundation/binarycontent.h"
#include "support/installerassembler.h"
#include "support/installerprogram.h"
#include "support/repositorywriter.h"
#include "platform/registry.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>
#include <QtWidgets/QMessageBox>

using namespace Varnix;
using VnxTest::TestPackage;
using VnxTest::TestRepository;

namespace {

const QString s_uninstallKey = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall");

// Everything the runs may not touch: the sandbox (home, temporary and
// configuration folders, the repository and the installer) without the
// target folder and the registry, which the tests look at themselves.
QMap<QString, QByteArray> outsideTarget(const QString &target)
{
    const QString root = VnxTest::sandboxRoot();
    const QString targetPart = QDir(root).relativeFilePath(target);
    const QString registryPart = QDir(root).relativeFilePath(Registry::root());
    QMap<QString, QByteArray> tree = VnxTest::treeContents(root, true);
    for (auto it = tree.begin(); it != tree.end();) {
        const QString &path = it.key();
        const bool excluded = path == targetPart || path.startsWith(targetPart + QLatin1Char('/'))
            || path == registryPart || path.startsWith(registryPart + QLatin1Char('/'))
            // Folders the target's parents are made of.
            || targetPart.startsWith(path + QLatin1Char('/'));
        it = excluded ? tree.erase(it) : it + 1;
    }
    return tree;
}

QString firstDifference(const QMap<QString, QByteArray> &before,
    const QMap<QString, QByteArray> &after)
{
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    for (const QString &key : qAsConst(keys)) {
        if (before.value(key, "<absent>") != after.value(key, "<absent>"))
            return key;
    }
    return QString();
}

QStringList uninstallEntries()
{
    QSettings hive(Registry::root() + QLatin1String("/HKEY_CURRENT_USER.ini"),
        QSettings::IniFormat);
    hive.beginGroup(s_uninstallKey);
    return hive.childGroups();
}

// The value "component" of a recorded operation's XML.
QString componentOf(const StoredOperation &operation)
{
    QDomDocument document;
    document.setContent(operation.xml);
    const QDomNodeList values = document.elementsByTagName(QStringLiteral("value"));
    for (int i = 0; i < values.size(); ++i) {
        const QDomElement value = values.at(i).toElement();
        if (value.attribute(QStringLiteral("name")) == QLatin1String("component"))
            return value.text();
    }
    return QString();
}

TestPackage package(const QString &name, const QString &version, const QByteArray &bytes,
    const QString &dependencies = QString())
{
    TestPackage package;
    package.name = name;
    package.version = version;
    package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
    if (!dependencies.isEmpty())
        package.values.insert(QStringLiteral("Dependencies"), dependencies);
    package.archives.insert(QStringLiteral("content.7z"),
        { { name.toLower() + QLatin1String(".txt"), bytes } });
    return package;
}

} // namespace

// Whole runs through the core: installer, updater, package manager and
// uninstaller are the helper program, first as built, then as the tool the
// installer wrote into the target folder.
class tst_Runs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_repository;
    QString m_installer;

    QString writeInstaller(const QString &name, const QString &target,
        const QString &removeTargetDir)
    {
        const QString config = QStringLiteral(
            "<Installer><Name>Product</Name><Version>1.0.0</Version><Title>Product Title</Title>"
            "<Publisher>Maker</Publisher><TargetDir>%1</TargetDir>"
            "<RemoveTargetDir>%2</RemoveTargetDir>"
            "<RemoteRepositories><Repository><Url>%3</Url></Repository></RemoteRepositories>"
            "</Installer>").arg(target, removeTargetDir,
                QUrl::fromLocalFile(m_repository).toString());
        const QString path = m_work.filePath(name);
        VnxTest::InstallerDescription description;
        description.creationTime = QDateTime(); // the helper program has no such field
        description.configFiles.insert(QStringLiteral("config.xml"), config.toUtf8());
        const QString error = VnxTest::assembleInstaller(
            VnxTest::helperPath(QStringLiteral("runs")), path, description);
        if (!error.isEmpty()) {
            qWarning().noquote() << error;
            return QString();
        }
        return path;
    }

    static int runProgram(const QString &program, const QStringList &arguments,
        QByteArray *output = nullptr)
    {
        QByteArray log;
        const int code = VnxTest::run(program, arguments, &log, QString(), 120000);
        if (output)
            *output = log;
        if (code != 0)
            qWarning().noquote() << log.right(4000);
        return code;
    }

    bool writeRepository(const QList<TestPackage> &packages)
    {
        TestRepository repository;
        repository.applicationName = QStringLiteral("Product");
        repository.packages = packages;
        QDir(m_repository).removeRecursively();
        const QString error = VnxTest::writeRepository(m_repository, repository);
        if (!error.isEmpty())
            qWarning().noquote() << error;
        return error.isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        m_repository = m_work.filePath(QStringLiteral("repository"));
    }

    // Each case looks at the uninstall list as only its own runs left it.
    void init()
    {
        QDir(Registry::root()).removeRecursively();
    }

    // Install v1, update A to v2, remove B in the package manager, then
    // uninstall: each run leaves everything outside the target as it was.
    void installUpdateRemoveUninstall()
    {
        const QString target = m_work.filePath(QStringLiteral("opt/full/Product"));
        QVERIFY(writeRepository({ package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1"),
            package(QStringLiteral("B"), QStringLiteral("1.0.0"), "B1", QStringLiteral("A")) }));
        const QString installer = writeInstaller(QStringLiteral("installer-full"), target,
            QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());
        const QString tool = target + QLatin1String("/maintenancetool");
        const QMap<QString, QByteArray> before = outsideTarget(target);

        QByteArray output;
        QCOMPARE(runProgram(installer, { QStringLiteral("install") }, &output), 0);
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a.txt")), QByteArray("A1"));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/b.txt")), QByteArray("B1"));
        QVERIFY2(QRegularExpression(QStringLiteral("(^|\\n)\\d{1,3}\\n"))
            .match(QString::fromUtf8(output)).hasMatch(), output.constData());
        QCOMPARE(firstDifference(before, outsideTarget(target)), QString());

        // The tool: the installer's bytes before its content, and the
        // marker trailer.
        QFile source(installer);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const qint64 programSize = BinaryContent::readLayout(&source,
            BinaryContent::ExecutableMagic).contentStart;
        QVERIFY(source.seek(0));
        const QByteArray toolBytes = VnxTest::fileContents(tool);
        QCOMPARE(toolBytes.size(), programSize + BinaryContent::MinimalTrailerSize);
        QVERIFY(toolBytes.startsWith(source.read(programSize)));
        QCOMPARE(QFile::permissions(tool) & 0x7777, QFile::Permissions(0x7755));
        QCOMPARE(VnxTest::run(QStringLiteral("readelf"), { QStringLiteral("-h"), tool }), 0);
        QFile data(tool + QLatin1String(".dat"));
        QVERIFY(data.open(QIODevice::ReadOnly));
        QList<StoredOperation> recorded;
        QCOMPARE(BinaryContent::readContent(&data, &recorded, nullptr, nullptr,
            BinaryContent::DataFileMagic), BinaryContent::UninstallerMarker);
        QCOMPARE(BinaryContent::readLayout(&data, BinaryContent::DataFileMagic).contentSize,
            data.size());
        data.close();
        QVERIFY(!recorded.isEmpty());
        QCOMPARE(recorded.first().name, QStringLiteral("Mkdir"));
        for (const StoredOperation &operation : qAsConst(recorded))
            QVERIFY2(!operation.xml.contains(QLatin1String("name=\"installer\"")), qPrintable(operation.xml));
        QCOMPARE(uninstallEntries().size(), 1);
        QSettings hive(Registry::root() + QLatin1String("/HKEY_CURRENT_USER.ini"),
            QSettings::IniFormat);
        hive.beginGroup(s_uninstallKey + QLatin1Char('/') + uninstallEntries().first());
        QCOMPARE(hive.value(QStringLiteral("UninstallString")).toString(),
            QLatin1Char('"') + tool + QLatin1Char('"'));
        QCOMPARE(hive.value(QStringLiteral("DisplayName")).toString(), QStringLiteral("Product"));
        QVERIFY(!QFileInfo::exists(tool + QLatin1String(".new")));
        QVERIFY(!QFileInfo::exists(tool + QLatin1String(".dat.new")));

        // Update: A changes, B stays; the data file is written again, sorted.
        QVERIFY(writeRepository({ package(QStringLiteral("A"), QStringLiteral("2.0.0"), "A2"),
            package(QStringLiteral("B"), QStringLiteral("1.0.0"), "B1", QStringLiteral("A")) }));
        const QMap<QString, QByteArray> beforeUpdate = outsideTarget(target);
        const QByteArray b = VnxTest::fileContents(target + QLatin1String("/b.txt"));
        QCOMPARE(runProgram(tool, { QStringLiteral("update") }), 0);
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a.txt")), QByteArray("A2"));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/b.txt")), b);
        QCOMPARE(firstDifference(beforeUpdate, outsideTarget(target)), QString());
        QVERIFY(data.open(QIODevice::ReadOnly));
        recorded.clear();
        BinaryContent::readContent(&data, &recorded, nullptr, nullptr,
            BinaryContent::DataFileMagic);
        data.close();
        QStringList owners;
        for (const StoredOperation &operation : qAsConst(recorded)) {
            const QString owner = componentOf(operation);
            if (!owner.isEmpty() && !owners.contains(owner))
                owners.append(owner);
        }
        QCOMPARE(owners, (QStringList{ QStringLiteral("A"), QStringLiteral("B") }));
        QSettings ini(target + QLatin1String("/maintenancetool.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Variables")).toHash()
            .value(QStringLiteral("installedOperationAreSorted")).toString(), QStringLiteral("true"));

        // The package manager takes B away and leaves A.
        QCOMPARE(runProgram(tool, { QStringLiteral("remove=B") }), 0);
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/b.txt")));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a.txt")), QByteArray("A2"));
        const QByteArray components = VnxTest::fileContents(target + QLatin1String("/components.xml"));
        QVERIFY2(!components.contains("<Name>B</Name>") && components.contains("<Name>A</Name>"),
            components.constData());

        // Uninstall: the installer made the target, so all of it goes, the
        // user's file in it too, and the entry leaves the list.
        QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/notes.txt"), "mine"));
        const QMap<QString, QByteArray> beforeUninstall = outsideTarget(target);
        QCOMPARE(runProgram(tool, { QStringLiteral("uninstall") }), 0);
        QVERIFY2(!QFileInfo::exists(target), qPrintable(VnxTest::treeContents(target).keys()
            .join(QLatin1Char(' '))));
        QVERIFY(QFileInfo(QFileInfo(target).absolutePath()).isDir());
        QCOMPARE(uninstallEntries(), QStringList());
        QCOMPARE(firstDifference(beforeUninstall, outsideTarget(target)), QString());
    }

    // What an uninstallation may take away of the target folder.
    void uninstallKeeps_data()
    {
        QTest::addColumn<bool>("existedBefore");
        QTest::addColumn<QString>("removeTargetDir");
        // TargetDir leads through a symbolic link to the folder.
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QStringList>("left");
        // The target held a.txt, which the archive overwrites: the
        // installation leaves no backup of it, and the uninstallation
        // removes the file with the component.
        QTest::addColumn<bool>("overwritten");
        // The installation's log is no operation's: it stays with the
        // user's files.
        const QString log = QStringLiteral("InstallationLog.txt");
        const QString notes = QStringLiteral("notes.txt");
        const QString earlier = QStringLiteral("earlier.txt");
        QTest::newRow("made-by-installer-remove-false") << false << "false" << false
            << QStringList{ log, notes } << false;
        QTest::newRow("existed-before-remove-true") << true << "true" << false
            << QStringList{ earlier, log, notes } << false;
        QTest::newRow("existed-before-remove-false") << true << "false" << false
            << QStringList{ earlier, log, notes } << false;
        // The folder the link reaches is not the installer's to empty.
        QTest::newRow("made-through-a-link-remove-true") << false << "true" << true
            << QStringList{ log, notes } << false;
        QTest::newRow("existed-before-overwritten") << true << "false" << false
            << QStringList{ earlier, log, notes } << true;
    }

    void uninstallKeeps()
    {
        QFETCH(bool, existedBefore);
        QFETCH(QString, removeTargetDir);
        QFETCH(bool, throughLink);
        QFETCH(QStringList, left);
        QFETCH(bool, overwritten);
        const QString target = m_work.filePath(QStringLiteral("keep/%1/Product")
            .arg(QTest::currentDataTag()));
        if (throughLink) {
            const QString real = m_work.filePath(QStringLiteral("keep/real"));
            QVERIFY(QDir().mkpath(real));
            QVERIFY(QFile::link(real, QFileInfo(target).absolutePath()));
        }
        if (existedBefore)
            QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/earlier.txt"), "before"));
        TestPackage a = package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1");
        if (overwritten) {
            QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/a.txt"), "not the archive's"));
            // The backup is gone once the run has committed, not only when
            // the process ends.
            a.script = QStringLiteral("installscript.qs");
            a.metaFiles.insert(a.script, QByteArrayLiteral(
                "function Component() {\n"
                "    installer.installationFinished.connect(function() {\n"
                "        var target = installer.value(\"TargetDir\");\n"
                "        if (installer.fileExists(target + \"/a.txt.tmpUpdate\"))\n"
                "            installer.performOperation(\"Mkdir\", [target + \"/backup-at-finish\"]);\n"
                "    });\n"
                "}\n"));
        }
        QVERIFY(writeRepository({ a }));
        const QString installer = writeInstaller(QStringLiteral("installer-%1")
            .arg(QTest::currentDataTag()), target, removeTargetDir);
        QVERIFY(!installer.isEmpty());
        QCOMPARE(runProgram(installer, { QStringLiteral("install") }), 0);
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a.txt")), QByteArray("A1"));
        const QStringList backups = QDir(target).entryList({ QStringLiteral("*.tmpUpdate*") },
            QDir::AllEntries | QDir::Hidden);
        QVERIFY2(backups.isEmpty(), qPrintable(backups.join(QLatin1Char(' '))));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/backup-at-finish")));
        QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/notes.txt"), "mine"));

        QCOMPARE(runProgram(target + QLatin1String("/maintenancetool"),
            { QStringLiteral("uninstall") }), 0);
        QDir dir(target);
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), left);
        if (existedBefore)
            QCOMPARE(VnxTest::fileContents(target + QLatin1String("/earlier.txt")), QByteArray("before"));
        QCOMPARE(uninstallEntries(), QStringList());
    }

    // The tool's configuration cannot be written: the run fails and rolls
    // back, and neither an uninstall entry nor a half-written tool is left.
    // Package names and versions are path segments of the archives' URLs.
    void namesThatURLsMustEncode()
    {
        const QString target = m_work.filePath(QStringLiteral("encoded/Product"));
        QVERIFY(writeRepository({ package(QStringLiteral("C#sharp"), QStringLiteral("1.0.0"), "C1"),
            package(QStringLiteral("Q?mark"), QStringLiteral("1.0.0+b%20"), "Q1") }));
        const QString installer = writeInstaller(QStringLiteral("installer-encoded"), target,
            QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());
        QCOMPARE(runProgram(installer, { QStringLiteral("install") }), 0);
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/c#sharp.txt")), QByteArray("C1"));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/q?mark.txt")), QByteArray("Q1"));
    }

    void failedToolWriteLeavesNoEntry()
    {
        const QString target = m_work.filePath(QStringLiteral("nowrite/Product"));
        QVERIFY(QDir().mkpath(target + QLatin1String("/maintenancetool.ini")));
        QVERIFY(writeRepository({ package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1") }));
        const QString installer = writeInstaller(QStringLiteral("installer-nowrite"), target,
            QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());

        QByteArray output;
        QCOMPARE(runProgram(installer, { QStringLiteral("install"),
            QStringLiteral("answer:installationError=%1").arg(QMessageBox::Ok) }, &output), 1);
        QVERIFY2(output.contains("status=1"), output.constData());
        for (const char *name : { "a.txt", "maintenancetool", "maintenancetool.new",
                 "maintenancetool.dat", "maintenancetool.dat.new", "components.xml" }) {
            QVERIFY2(!QFileInfo::exists(target + QLatin1Char('/') + QLatin1String(name)), name);
        }
        QCOMPARE(uninstallEntries(), QStringList());
    }

    // A component asks to stop a program that keeps running (this test).
    // Ignore installs; Retry with nobody to stop it ends in Cancel after a
    // few spaced checks, with nothing installed.
    void stopProcesses_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("installed");
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << 0 << true;
        QTest::newRow("retry-until-cancelled") << int(QMessageBox::Retry) << 1 << false;
    }

    void stopProcesses()
    {
        QFETCH(int, answer);
        QFETCH(int, exitCode);
        QFETCH(bool, installed);
        const QString target = m_work.filePath(QStringLiteral("stop/%1/Product")
            .arg(QTest::currentDataTag()));
        TestPackage a = package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1");
        a.script = QStringLiteral("installscript.qs");
        a.metaFiles.insert(a.script, QStringLiteral(
            "function Component() { component.addStopProcessForUpdateRequest(\"%1\"); }\n")
                .arg(QCoreApplication::applicationFilePath()).toUtf8());
        QVERIFY(writeRepository({ a }));
        const QString installer = writeInstaller(QStringLiteral("installer-stop-%1")
            .arg(QTest::currentDataTag()), target, QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());

        QElapsedTimer timer;
        timer.start();
        QByteArray output;
        QCOMPARE(runProgram(installer, { QStringLiteral("install"),
            QStringLiteral("answer:stopProcessesForUpdates=%1").arg(answer),
            QStringLiteral("answer:installationError=%1").arg(QMessageBox::Ok) }, &output), exitCode);
        QCOMPARE(QFileInfo::exists(target + QLatin1String("/a.txt")), installed);
        if (!installed) {
            // Nobody cancelled: the retries ran out, and the run failed.
            QVERIFY2(output.contains("status=1"), output.constData());
            QVERIFY2(output.contains("These processes should be stopped"), output.constData());
            // Spaced checks, not a busy loop, and an end.
            QVERIFY2(timer.elapsed() >= 4000 && timer.elapsed() < 60000,
                qPrintable(QString::number(timer.elapsed())));
        }
    }

    // The last operation fails and the run is cancelled: everything the run
    // did is undone, and a target that existed is left byte for byte, also a
    // file there that the first component's archive overwrote.
    void rollbackLeavesTheTarget_data()
    {
        QTest::addColumn<bool>("overwritten");
        QTest::newRow("nothing-overwritten") << false;
        QTest::newRow("file-overwritten") << true;
    }

    void rollbackLeavesTheTarget()
    {
        QFETCH(bool, overwritten);
        const QString target = m_work.filePath(QStringLiteral("rollback/%1/Product")
            .arg(QTest::currentDataTag()));
        QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/earlier.txt"), "before"));
        if (overwritten) {
            const QString a = target + QLatin1String("/a.txt");
            QVERIFY(VnxTest::writeTestFile(a, "not the archive's"));
            QVERIFY(QFile::setPermissions(a, QFile::ReadOwner | QFile::WriteOwner));
        }
        TestPackage failing = package(QStringLiteral("Z"), QStringLiteral("1.0.0"), "Z1",
            QStringLiteral("A"));
        failing.script = QStringLiteral("installscript.qs");
        failing.metaFiles.insert(failing.script, QByteArrayLiteral(
            "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n"
            "    component.addOperation(\"Copy\", \"@TargetDir@/missing-source\", \"@TargetDir@/copy\");\n"
            "}\n"));
        QVERIFY(writeRepository({ package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1"),
            failing }));
        const QString installer = writeInstaller(QStringLiteral("installer-rollback-%1")
            .arg(QTest::currentDataTag()), target, QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());
        const QMap<QString, QByteArray> targetBefore = VnxTest::treeContents(target, true);
        const QMap<QString, QByteArray> before = outsideTarget(target);

        QByteArray output;
        QCOMPARE(runProgram(installer, { QStringLiteral("install"),
            QStringLiteral("answer:installationErrorWithRetry=%1").arg(QMessageBox::Cancel),
            QStringLiteral("answer:installationError=%1").arg(QMessageBox::Ok) }, &output), 1);
        QVERIFY2(output.contains("status=3"), output.constData());
        QCOMPARE(firstDifference(targetBefore, VnxTest::treeContents(target, true)), QString());
        QCOMPARE(firstDifference(before, outsideTarget(target)), QString());
        QCOMPARE(uninstallEntries(), QStringList());
    }

    // An update whose last operation fails leaves the earlier versions as
    // they were, the files byte for byte with their modes and the records
    // too, although the undo of the earlier versions came first; a later
    // update that works then replaces them and leaves no backup behind.
    void failedUpdateKeepsTheEarlierVersion_data()
    {
        // The component whose new version fails: A itself, or B, which
        // comes after A, so that A's new version was complete.
        QTest::addColumn<QString>("failing");
        // How A's script holds the folder its archive fills: not at all, a
        // Mkdir before the archive's operations, or a path registered for
        // removal with everything in it.
        QTest::addColumn<QString>("folder");
        QTest::newRow("updated-component-fails") << "A" << "";
        QTest::newRow("later-component-fails") << "B" << "";
        QTest::newRow("updated-component-fails, script-made folder") << "A" << "mkdir";
        QTest::newRow("later-component-fails, script-made folder") << "B" << "mkdir";
        QTest::newRow("updated-component-fails, folder removed whole") << "A" << "wipe";
        QTest::newRow("later-component-fails, folder removed whole") << "B" << "wipe";
    }

    void failedUpdateKeepsTheEarlierVersion()
    {
        QFETCH(QString, failing);
        QFETCH(QString, folder);
        const QString target = m_work.filePath(QStringLiteral("failed-update/%1/Product")
            .arg(QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())))));
        const auto versions = [&folder](const QString &version, const QByteArray &bytes,
                                  const QString &failingName) {
            TestPackage a = package(QStringLiteral("A"), version, "A" + bytes);
            a.archives[QStringLiteral("content.7z")].insert(QStringLiteral("docs/readme.txt"),
                "read me " + bytes);
            TestPackage b = package(QStringLiteral("B"), version, "B" + bytes, QStringLiteral("A"));
            for (TestPackage *p : { &a, &b }) {
                const bool fails = p->name == failingName;
                const bool holdsFolder = p == &a && !folder.isEmpty();
                if (!fails && !holdsFolder)
                    continue;
                QByteArray script = "function Component() {}\n"
                                    "Component.prototype.createOperations = function() {\n";
                if (holdsFolder && folder == QLatin1String("mkdir"))
                    script += "    component.addOperation(\"Mkdir\", \"@TargetDir@/docs\");\n";
                script += "    component.createOperations();\n";
                if (holdsFolder && folder == QLatin1String("wipe"))
                    script += "    component.registerPathForUninstallation(\"@TargetDir@/docs\", true);\n";
                if (fails) {
                    script += "    component.addOperation(\"Copy\", \"@TargetDir@/missing-source\", "
                              "\"@TargetDir@/copy\");\n";
                }
                script += "}\n";
                p->script = QStringLiteral("installscript.qs");
                p->metaFiles.insert(p->script, script);
            }
            return QList<TestPackage>{ a, b };
        };
        QVERIFY(writeRepository(versions(QStringLiteral("1.0.0"), "1", QString())));
        const QString installer = writeInstaller(QStringLiteral("installer-failed-update-%1")
            .arg(QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())))), target,
            QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());
        QCOMPARE(runProgram(installer, { QStringLiteral("install") }), 0);
        QVERIFY(QFile::setPermissions(target + QLatin1String("/a.txt"),
            QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(target + QLatin1String("/docs"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QFile::Permissions docsMode = QFile::permissions(target + QLatin1String("/docs"));
        // Each run may add its log; everything else stays as it is.
        const auto installation = [&target]() {
            QMap<QString, QByteArray> tree = VnxTest::treeContents(target, true);
            tree.remove(QStringLiteral("InstallationLog.txt"));
            return tree;
        };
        const QMap<QString, QByteArray> before = installation();
        QVERIFY(VnxTest::fileContents(target + QLatin1String("/components.xml"))
            .contains("<Version>1.0.0</Version>"));

        QVERIFY(writeRepository(versions(QStringLiteral("1.1.0"), "2", failing)));
        QMap<QString, QByteArray> outside = outsideTarget(target);
        const QString tool = target + QLatin1String("/maintenancetool");
        QByteArray output;
        QCOMPARE(runProgram(tool, { QStringLiteral("update") }, &output), 1);
        QVERIFY2(output.contains("Could not copy a non-existent file"), output.constData());
        QCOMPARE(firstDifference(before, installation()), QString());
        // An extraction gives a folder that was there before it the
        // archive's mode, and a rollback does not take that back; a folder
        // the extraction made comes back with its own.
        if (folder.isEmpty() || folder == QLatin1String("wipe"))
            QCOMPARE(QFile::permissions(target + QLatin1String("/docs")), docsMode);
        QCOMPARE(firstDifference(outside, outsideTarget(target)), QString());

        QVERIFY(writeRepository(versions(QStringLiteral("1.2.0"), "3", QString())));
        outside = outsideTarget(target);
        QCOMPARE(runProgram(tool, { QStringLiteral("update") }), 0);
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a.txt")), QByteArray("A3"));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/b.txt")), QByteArray("B3"));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/docs/readme.txt")),
            QByteArray("read me 3"));
        const QByteArray components = VnxTest::fileContents(target + QLatin1String("/components.xml"));
        QVERIFY2(components.count("<Version>1.2.0</Version>") == 2, components.constData());
        const QStringList paths = installation().keys();
        for (const QString &path : paths)
            QVERIFY2(!path.contains(QLatin1String(".tmpUpdate")), qPrintable(path));
        QCOMPARE(firstDifference(outside, outsideTarget(target)), QString());
    }

    // An undo that keeps failing while nobody watches (the silent update
    // answers every box itself) ends the run in bounded time, and the tool
    // left behind still uninstalls what is installed: the failed update kept
    // every record, so the uninstallation meets that undo again. A folder
    // holding a file of the user's is never removed.
    // A question that answers itself never drops work nor stands for a
    // person's cancel: the run fails with the operation's error.
    void unattendedQuestionsFail_data()
    {
        QTest::addColumn<QByteArray>("operation"); // added by A's script
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown-operation") << QByteArray("\"NoSuchOperation\", \"x\"")
            << "Error: Operation NoSuchOperation does not exist";
        QTest::newRow("retries-run-out")
            << QByteArray("\"Copy\", \"@TargetDir@/missing-source\", \"@TargetDir@/copy\"")
            << "missing-source";
    }

    void unattendedQuestionsFail()
    {
        QFETCH(QByteArray, operation);
        QFETCH(QString, error);
        const QString target = m_work.filePath(QStringLiteral("unattended/%1/Product")
            .arg(QTest::currentDataTag()));
        TestPackage a = package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1");
        a.script = QStringLiteral("installscript.qs");
        a.metaFiles.insert(a.script, "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n"
            "    component.addOperation(" + operation + ");\n"
            "}\n");
        QVERIFY(writeRepository({ a }));
        const QString installer = writeInstaller(QStringLiteral("installer-unattended-%1")
            .arg(QTest::currentDataTag()), target, QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());

        QByteArray output;
        QCOMPARE(runProgram(installer, { QStringLiteral("install"), QStringLiteral("unattended") },
            &output), 1);
        QVERIFY2(output.contains("status=1"), output.constData());
        QVERIFY2(output.contains(error.toUtf8()), output.constData());
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/a.txt")));
    }

    // An update that cannot be done, or whose maintenance tool or records
    // cannot be written, is no success, and the run says why.
    void updateFailures_data()
    {
        QTest::addColumn<QString>("dependencies"); // of A's new version
        QTest::addColumn<QString>("folder"); // made where a record file stands
        QTest::addColumn<QString>("error");
        QTest::newRow("missing-dependency") << "Missing" << ""
            << "Cannot find missing dependency 'Missing' for 'A'.";
        QTest::newRow("ini-unwritable") << "" << "maintenancetool.ini"
            << "Could not write installer configuration to ";
        QTest::newRow("components-unwritable") << "" << "components.xml"
            << "Could not write installed packages to ";
    }

    void updateFailures()
    {
        QFETCH(QString, dependencies);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        const QString target = m_work.filePath(QStringLiteral("updatefailures/%1/Product")
            .arg(QTest::currentDataTag()));
        QVERIFY(writeRepository({ package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1") }));
        const QString installer = writeInstaller(QStringLiteral("installer-updatefailures-%1")
            .arg(QTest::currentDataTag()), target, QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());
        QCOMPARE(runProgram(installer, { QStringLiteral("install") }), 0);

        TestPackage a = package(QStringLiteral("A"), QStringLiteral("2.0.0"), "A2", dependencies);
        if (!folder.isEmpty()) {
            // The new version's own operations put a folder in the file's place.
            a.script = QStringLiteral("installscript.qs");
            a.metaFiles.insert(a.script, QStringLiteral(
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Delete\", \"@TargetDir@/%1\");\n"
                "    component.addOperation(\"Mkdir\", \"@TargetDir@/%1/inside\");\n"
                "}\n").arg(folder).toUtf8());
        }
        QVERIFY(writeRepository({ a }));
        QByteArray output;
        QCOMPARE(runProgram(target + QLatin1String("/maintenancetool"),
            { QStringLiteral("update") }, &output), 1);
        QVERIFY2(output.contains("status=1") && output.contains("finished=0"), output.constData());
        QVERIFY2(output.contains(error.toUtf8()), output.constData());
        if (!folder.isEmpty())
            QVERIFY2(output.contains(folder.toUtf8()), output.constData());
    }

    // The replaced version's folder undo waits for the commit; a folder the
    // new version's operations make again is the new version's then: it
    // stays after the update and goes with the uninstallation.
    void updateKeepsTheFolderItsNewVersionMakes_data()
    {
        QTest::addColumn<QString>("oldFolder");
        QTest::addColumn<QString>("newFolder");
        QTest::newRow("same-folder") << "data" << "data";
        QTest::newRow("folder-inside") << "data" << "data/sub";
    }

    void updateKeepsTheFolderItsNewVersionMakes()
    {
        QFETCH(QString, oldFolder);
        QFETCH(QString, newFolder);
        const QString target = m_work.filePath(QStringLiteral("newfolder/%1/Product")
            .arg(QTest::currentDataTag()));
        const auto withMkdir = [](TestPackage package, const QString &folder) {
            package.script = QStringLiteral("installscript.qs");
            package.metaFiles.insert(package.script, QStringLiteral(
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Mkdir\", \"@TargetDir@/%1\");\n"
                "}\n").arg(folder).toUtf8());
            return package;
        };
        QVERIFY(writeRepository({ withMkdir(package(QStringLiteral("A"), QStringLiteral("1.0.0"),
            "A1"), oldFolder) }));
        const QString installer = writeInstaller(QStringLiteral("installer-newfolder-%1")
            .arg(QTest::currentDataTag()), target, QStringLiteral("false"));
        QVERIFY(!installer.isEmpty());
        QCOMPARE(runProgram(installer, { QStringLiteral("install") }), 0);

        QVERIFY(writeRepository({ withMkdir(package(QStringLiteral("A"), QStringLiteral("2.0.0"),
            "A2"), newFolder) }));
        const QString tool = target + QLatin1String("/maintenancetool");
        QCOMPARE(runProgram(tool, { QStringLiteral("update") }), 0);
        QVERIFY2(QFileInfo(target + QLatin1Char('/') + newFolder).isDir(), qPrintable(newFolder));

        QCOMPARE(runProgram(tool, { QStringLiteral("uninstall") }), 0);
        QVERIFY2(!QFileInfo::exists(target + QLatin1Char('/') + oldFolder), qPrintable(oldFolder));
    }

    // Where the data file cannot be written, the tool carries its content
    // itself: no data file appears, and what stood at the temporary name
    // stays as it was.
    void toolCarriesItsContentWithoutDataFile()
    {
        const QString target = m_work.filePath(QStringLiteral("nodatafile/Product"));
        QVERIFY(QDir().mkpath(target + QLatin1String("/maintenancetool.dat.new/inside")));
        QVERIFY(writeRepository({ package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1") }));
        const QString installer = writeInstaller(QStringLiteral("installer-nodatafile"), target,
            QStringLiteral("false"));
        QVERIFY(!installer.isEmpty());
        QCOMPARE(runProgram(installer, { QStringLiteral("install") }), 0);
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.dat")));
        QVERIFY(QFileInfo(target + QLatin1String("/maintenancetool.dat.new/inside")).isDir());

        const QString tool = target + QLatin1String("/maintenancetool");
        QCOMPARE(runProgram(tool, { QStringLiteral("uninstall") }), 0);
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/a.txt")));
    }

    void failingUndoUnderTheSilentUpdate()
    {
        const QString target = m_work.filePath(QStringLiteral("silent/Product"));
        TestPackage a = package(QStringLiteral("A"), QStringLiteral("1.0.0"), "A1");
        a.script = QStringLiteral("installscript.qs");
        a.metaFiles.insert(a.script, QByteArrayLiteral(
            "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n"
            "    component.addOperation(\"Mkdir\", \"@TargetDir@/data\");\n"
            "    component.addOperation(\"Execute\", \"true\", \"UNDOEXECUTE\", \"false\");\n"
            "}\n"));
        QVERIFY(writeRepository({ a }));
        const QString installer = writeInstaller(QStringLiteral("installer-silent"), target,
            QStringLiteral("true"));
        QVERIFY(!installer.isEmpty());
        QCOMPARE(runProgram(installer, { QStringLiteral("install") }), 0);
        // A file of the user's keeps the folder's undo from succeeding.
        QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/data/user.txt"), "mine"));

        a.version = QStringLiteral("2.0.0");
        QVERIFY(writeRepository({ a }));
        const QString tool = target + QLatin1String("/maintenancetool");
        QElapsedTimer timer;
        timer.start();
        QByteArray output;
        QCOMPARE(runProgram(tool, { QStringLiteral("update") }, &output), 1);
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/data/user.txt")), QByteArray("mine"));

        QCOMPARE(runProgram(tool, { QStringLiteral("uninstall"),
            QStringLiteral("answer:installationErrorWithRetry=%1").arg(QMessageBox::Ignore) }), 0);
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/a.txt")));
        QVERIFY(!QFileInfo::exists(tool));
    }
};

VNX_TEST_MAIN(tst_Runs)
#include "tst_runs.moc"
