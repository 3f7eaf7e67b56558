#include "vnxtest.h"

#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "testfiles.h"
#include "testservers.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

namespace {

constexpr char Form[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>MyPage</class>
 <widget class="QWidget" name="MyPage">
  <property name="windowTitle"><string>Your name</string></property>
  <layout class="QVBoxLayout" name="formLayout">
   <item><widget class="QLineEdit" name="NameLineEdit"/></item>
  </layout>
 </widget>
</ui>
)";

// Adds the form as a page before the ready page; what the person typed
// there goes into a file.
constexpr char FormScript[] = R"(function Component() {
    installer.addWizardPage(component, "MyPage", Varnix.ReadyForInstallation);
}
Component.prototype.createOperations = function() {
    component.createOperations();
    component.addOperation("AppendFile", "@TargetDir@/name.txt",
        component.userInterface("MyPage").NameLineEdit.text);
}
)";

// A user's unattended script: Next on every page, the licence accepted, the
// name typed into the component's page, Finish at the end. Callbacks
// given in overrides replace these.
QByteArray clickThroughScript(const QMap<QString, QByteArray> &overrides = {})
{
    QMap<QString, QByteArray> callbacks{
        {"IntroductionPage", "next"},
        {"TargetDirectoryPage", "next"},
        {"ComponentSelectionPage", "next"},
        {"LicenseAgreementPage", "function() {"
            " gui.currentPageWidget().AcceptLicenseRadioButton.checked = true; next(); }"},
        {"StartMenuDirectoryPage", "next"},
        {"DynamicMyPage", "function() {"
            " gui.pageWidgetByObjectName('DynamicMyPage').NameLineEdit.text = 'Ada Lovelace';"
            " next(); }"},
        {"ReadyForInstallationPage", "next"},
        {"FinishedPage", "function() { gui.clickButton(buttons.FinishButton); }"},
    };
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        callbacks.insert(it.key(), it.value());
    QByteArray script = "function Controller() { installer.autoRejectMessageBoxes(); }\n"
                        "function next() { gui.clickButton(buttons.NextButton); }\n";
    for (auto it = callbacks.cbegin(); it != callbacks.cend(); ++it)
        script += "Controller.prototype." + it.key().toUtf8() + "Callback = " + it.value() + ";\n";
    return script;
}

} // namespace

// The installer's wizard as the built program runs it (the watching helper
// takes the program's road and reports pages and the progress form): an
// installation clicked through by a control script, with and without a page
// from a component's form, and the progress form while a throttled server
// delivers the archive.
class tst_WizardInstallation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writeInstaller(const QString &name, const QString &repositoryUrl,
        const QString &target)
    {
        VnxTest::InstallerDescription description;
        description.creationTime = QDateTime(); // the helper has no such field
        description.configFiles.insert(QStringLiteral("config.xml"), QStringLiteral(
            "<?xml version=\"1.0\"?>\n<Installer><Name>Sample</Name><Version>1.0.0</Version>"
            "<Title>Sample Installer</Title><Publisher>Tester</Publisher>"
            "<TargetDir>%1</TargetDir><MaintenanceToolName>sampletool</MaintenanceToolName>"
            "<RemoteRepositories><Repository><Url>%2</Url></Repository></RemoteRepositories>"
            "</Installer>\n").arg(target, repositoryUrl).toUtf8());
        const QString path = m_dir.filePath(name);
        const QString error = VnxTest::assembleInstaller(
            VnxTest::helperPath(QStringLiteral("wizardwatch")), path, description);
        if (!error.isEmpty()) {
            qWarning().noquote() << error;
            return QString();
        }
        return path;
    }

    QString writeScript(const QString &name, const QByteArray &text)
    {
        const QString path = m_dir.filePath(name);
        return VnxTest::writeTestFile(path, text) ? path : QString();
    }

    static QStringList linesOf(const QByteArray &output)
    {
        return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private slots:
    void initTestCase()
    {
        if (!VnxTest::haveProgram(QStringLiteral("rcc"))
            || !VnxTest::haveProgram(QStringLiteral("7zz"))) {
            QSKIP("rcc and 7zz (packages qtbase5-dev-tools, 7zip) are needed");
        }
        QVERIFY(m_dir.isValid());
    }

    void clickThroughInstalls_data()
    {
        QTest::addColumn<bool>("withForm");
        QTest::addColumn<QStringList>("pages");

        const QStringList before{"IntroductionPage", "TargetDirectoryPage",
            "ComponentSelectionPage", "LicenseAgreementPage", "StartMenuDirectoryPage"};
        const QStringList after{"ReadyForInstallationPage", "PerformInstallationPage",
            "FinishedPage"};
        QTest::newRow("fixed pages") << false << before + after;
        QTest::newRow("page from a component's form")
            << true << before + QStringList{"DynamicMyPage"} + after;
    }

    void clickThroughInstalls()
    {
        QFETCH(bool, withForm);
        QFETCH(QStringList, pages);

        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        VnxTest::TestPackage package;
        package.name = QStringLiteral("sample.core");
        package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        package.archives.insert(QStringLiteral("content.7z"), {{"bin/a", "a\n"}});
        package.licenses.insert(QStringLiteral("Sample Licence"), QStringLiteral("license.txt"));
        package.metaFiles.insert(QStringLiteral("license.txt"), "Use it as you like.\n");
        if (withForm) {
            package.metaFiles.insert(QStringLiteral("mypage.ui"), Form);
            package.metaFiles.insert(QStringLiteral("installscript.qs"), FormScript);
            package.userInterfaces = QStringList{QStringLiteral("mypage.ui")};
            package.script = QStringLiteral("installscript.qs");
        }
        VnxTest::TestRepository repository;
        repository.applicationName = QStringLiteral("Sample");
        repository.packages = {package};
        const QString repositoryPath = m_dir.filePath(tag + QLatin1String("-repository"));
        QCOMPARE(VnxTest::writeRepository(repositoryPath, repository), QString());

        const QString target = m_dir.filePath(tag + QLatin1String("-target"));
        const QString installer = writeInstaller(tag + QLatin1String("-installer"),
            QUrl::fromLocalFile(repositoryPath).toString(), target);
        QVERIFY(!installer.isEmpty());
        const QString script = writeScript(tag + QLatin1String(".qs"), clickThroughScript());

        QByteArray output;
        QProcess process;
        process.start(installer, {QStringLiteral("--script"), script});
        QVERIFY2(process.waitForFinished(120000), "the wizard did not end");
        output = process.readAllStandardOutput();
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardError().right(4000).constData());

        QStringList walked;
        for (const QString &line : linesOf(output)) {
            if (line.startsWith(QLatin1String("page=")))
                walked.append(line.mid(5));
        }
        QCOMPARE(walked, pages);
        QCOMPARE(readFile(target + QLatin1String("/bin/a")), QByteArray("a\n"));
        QVERIFY(QFileInfo(target + QLatin1String("/sampletool")).isExecutable());
        if (withForm)
            QCOMPARE(readFile(target + QLatin1String("/name.txt")), QByteArray("Ada Lovelace"));
        else
            QVERIFY(!QFileInfo::exists(target + QLatin1String("/name.txt")));
    }

    // The archive comes slowly enough to watch: the form names what is being
    // done, counts the download and shows the details the script opened.
    void progressWhileDownloadingFromAThrottledServer()
    {
        if (!VnxTest::haveProgram(QStringLiteral("nginx")))
            QSKIP("nginx (package nginx) is needed");
        VnxTest::NginxServer server;
        QByteArray noise(2 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(19);
        generator.fillRange(reinterpret_cast<quint32 *>(noise.data()),
            noise.size() / int(sizeof(quint32)));
        VnxTest::TestPackage package;
        package.name = QStringLiteral("big");
        package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        package.archives.insert(QStringLiteral("content.7z"), {{"data/noise.bin", noise}});
        VnxTest::TestRepository repository;
        repository.applicationName = QStringLiteral("Sample");
        repository.packages = {package};
        QCOMPARE(VnxTest::writeRepository(server.rootPath(), repository), QString());
        QVERIFY2(server.start(QStringLiteral("limit_rate 256k;")), qPrintable(server.errorText()));

        const QString target = m_dir.filePath(QStringLiteral("throttled-target"));
        const QString installer = writeInstaller(QStringLiteral("throttled-installer"),
            server.url().toString(), target);
        QVERIFY(!installer.isEmpty());
        // With the details open the wizard stays on the page after the run,
        // so the script moves on once the installation has finished.
        const QString script = writeScript(QStringLiteral("throttled.qs"), clickThroughScript({
            {"PerformInstallationPage", "function() {"
                " gui.currentPageWidget().DetailsButton.click();"
                " installer.installationFinished.connect(function() {"
                " gui.clickButton(buttons.CommitButton); }); }"}}));

        QProcess process;
        process.start(installer, {QStringLiteral("--script"), script});
        QByteArray output;
        const QRegularExpression counting(QStringLiteral(
            "^DownloadStatus=.+ of .+ \\(.+/sec\\)"),
            QRegularExpression::MultilineOption);
        QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput(),
                                     counting.match(QString::fromUtf8(output)).hasMatch()),
            120000);
        QCOMPARE(process.state(), QProcess::Running);

        QVERIFY2(process.waitForFinished(120000), "the wizard did not end");
        output += process.readAllStandardOutput();
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardError().right(4000).constData());
        QCOMPARE(readFile(target + QLatin1String("/data/noise.bin")), noise);

        // What the form showed while the download ran.
        QStringList lines = linesOf(output);
        const int finished
            = lines.indexOf(QStringLiteral("DownloadStatus=All downloads finished."));
        QVERIFY2(finished > 0, output.constData());
        lines = lines.mid(0, finished);
        const auto shown = [&lines](const QString &pattern) {
            return !lines.filter(QRegularExpression(pattern)).isEmpty();
        };
        QVERIFY2(shown(QStringLiteral("^ProgressLabel=Downloading archive '[^']*content\\.7z'")),
            output.constData());
        QVERIFY2(shown(QStringLiteral("^Details=shown \\S")), output.constData());
        QVERIFY2(!shown(QStringLiteral("^page=FinishedPage")), output.constData());
    }
};

VNX_TEST_MAIN_CORE(tst_WizardInstallation)
#include "tst_wizardinstallation.moc"
