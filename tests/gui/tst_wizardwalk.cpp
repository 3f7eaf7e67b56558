#include "gui/installergui.h"
#include "gui/introductionpage.h"
#include "gui/performinstallationform.h"
#include "gui/performinstallationpage.h"
#include "gui/settingsdialog.h"
#include "gui/tabcontroller.h"
#include "gui/wizardnames.h"

#include "components/component.h"
#include "components/scriptengine.h"
#include "config/repository.h"
#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "core/progresscoordinator.h"
#include "foundation/binarycontent.h"
#include "gui/messageboxhandler.h"
#include "repositories/filedownloaders.h"
#include "support/repositorywriter.h"

#include "vnxtest.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>

#include <memory>

using namespace Varnix;

namespace {

QString writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// A control script whose every page callback notes the page and presses
// Next, as a user's unattended script does; the licence is accepted on its
// page.
QByteArray clickThroughScript(const QStringList &pages)
{
    QByteArray script = "function Controller() { installer.setValue('walk', ''); }\n"
                        "function note(name) { installer.setValue('walk', "
                        "installer.value('walk') + name + ';'); }\n";
    for (const QString &page : pages) {
        script += "Controller.prototype." + WizardNames::callbackName(page).toUtf8()
            + " = function() { note('" + page.toUtf8() + "');";
        if (page == QLatin1String(WizardNames::LicenseAgreementPage)) {
            script += " gui.currentPageWidget()." + QByteArray(WizardNames::AcceptLicenseRadioButton)
                + ".checked = true;";
        }
        if (page != QLatin1String(WizardNames::PerformInstallationPage))
            script += " gui.clickButton(buttons.NextButton);";
        script += " }\n";
    }
    return script;
}

} // namespace

// Both wizards walked page by page under the names scripts rely on, and the
// controller that restarts them.
class tst_WizardWalk : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    std::unique_ptr<PackageManagerCore> installerCore()
    {
        VnxTest::TestRepository repository;
        repository.applicationName = QStringLiteral("Corvid");
        VnxTest::TestPackage package;
        package.name = QStringLiteral("a");
        package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        package.metaFiles.insert(QStringLiteral("terms.txt"), "the terms");
        package.licenses.insert(QStringLiteral("Terms"), QStringLiteral("terms.txt"));
        package.archives.insert(QStringLiteral("content.7z"), {{"bin/a", "a"}});
        repository.packages = {package};
        const QString path = m_dir->filePath(QStringLiteral("repo"));
        const QString error = VnxTest::writeRepository(path, repository);
        if (!error.isEmpty())
            qWarning().noquote() << error;

        std::unique_ptr<PackageManagerCore> core(
            new PackageManagerCore(BinaryContent::InstallerMarker));
        core->setValue(QStringLiteral("TargetDir"), m_dir->filePath(QStringLiteral("target")));
        const QSet<Repository> set{Repository(QUrl::fromLocalFile(path), true)};
        core->updateSettings([&set](Settings &settings) { settings.setDefaultRepositories(set); });
        return core;
    }

private slots:
    void initTestCase()
    {
        // The install run fetches the archives from the local repository.
        RzUpdater::registerFileDownloaders();
        QVERIFY(VnxTest::registerResourceFiles(QStringLiteral("/metadata/installer-config"),
            {{QStringLiteral("config.xml"),
                "<Installer><Name>Corvid</Name><Version>3.0</Version></Installer>"}}));
        // Nobody watches: every question answers itself.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void installerWalksEveryPage()
    {
        std::unique_ptr<PackageManagerCore> core = installerCore();
        const QStringList pages{WizardNames::IntroductionPage, WizardNames::TargetDirectoryPage,
            WizardNames::ComponentSelectionPage, WizardNames::LicenseAgreementPage,
            WizardNames::StartMenuDirectoryPage, WizardNames::ReadyForInstallationPage,
            WizardNames::PerformInstallationPage};
        const QString script = writeFile(m_dir->filePath("control.qs"), clickThroughScript(pages));
        QVERIFY(!script.isEmpty());

        InstallerGui gui(core.get());
        for (const int id : gui.pageIds())
            QVERIFY(!gui.page(id)->objectName().isEmpty());
        gui.loadControlScript(script);
        gui.show();
        // The run starts on its own there and may already have moved on.
        QTRY_VERIFY_WITH_TIMEOUT(gui.currentId() >= int(PackageManagerCore::PerformInstallation),
            20000);
        QCOMPARE(core->value("walk"), pages.join(';') + ';');
        QCOMPARE(core->value("TargetDir"), m_dir->filePath("target"));

        // The widgets scripts reach by name.
        for (const char *name : {WizardNames::ProgressBar, WizardNames::ProgressLabel,
                 WizardNames::DownloadStatus, WizardNames::DetailsButton,
                 WizardNames::DetailsBrowser}) {
            QVERIFY2(gui.page(PackageManagerCore::PerformInstallation)->findChild<QWidget *>(name),
                name);
        }
    }

    void clickThroughInstallsTheFiles()
    {
        std::unique_ptr<PackageManagerCore> core = installerCore();
        // The run ends by writing the maintenance tool from the running
        // program's binary content; core/runs installs from an assembled
        // installer that has one.
        QFile self(QCoreApplication::applicationFilePath());
        if (!self.open(QIODevice::ReadOnly)
            || !self.seek(self.size() - qint64(sizeof(qint64)))
            || qFromLittleEndian<quint64>(self.read(sizeof(qint64)).constData())
                != BinaryContent::ExecutableMagic) {
            QSKIP("This test program carries no binary content to write a tool from");
        }
        const QStringList pages{WizardNames::IntroductionPage, WizardNames::TargetDirectoryPage,
            WizardNames::ComponentSelectionPage, WizardNames::LicenseAgreementPage,
            WizardNames::StartMenuDirectoryPage, WizardNames::ReadyForInstallationPage,
            WizardNames::PerformInstallationPage};
        const QString script = writeFile(m_dir->filePath("control.qs"), clickThroughScript(pages));
        InstallerGui gui(core.get());
        gui.loadControlScript(script);
        gui.show();
        QTRY_COMPARE_WITH_TIMEOUT(gui.currentId(), int(PackageManagerCore::InstallationFinished),
            60000);
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QVERIFY(QFile::exists(m_dir->filePath("target/bin/a")));
    }

    void licencePageIsLeftOutWithoutLicences()
    {
        std::unique_ptr<PackageManagerCore> core = installerCore();
        InstallerGui gui(core.get());
        QVERIFY(core->fetchRemotePackagesTree());
        gui.setStartId(PackageManagerCore::ComponentSelection);
        gui.restart();
        QCOMPARE(gui.currentPage()->nextId(), int(PackageManagerCore::LicenseCheck));
        core->componentByName("a")->setCheckState(Qt::Unchecked);
        core->componentsToInstallNeedsRecalculation();
        QCOMPARE(gui.currentPage()->nextId(), int(PackageManagerCore::StartMenuSelection));
    }

    void maintenanceWalks_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("restartPageShown");
        QTest::newRow("uninstaller") << qint64(BinaryContent::UninstallerMarker) << false;
        QTest::newRow("package manager") << qint64(BinaryContent::PackageManagerMarker) << true;
        QTest::newRow("updater") << qint64(BinaryContent::UpdaterMarker) << true;
    }

    void maintenanceWalks()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, restartPageShown);
        QDir().mkpath(m_dir->filePath("target"));
        PackageManagerCore core(marker);
        core.setValue(QStringLiteral("TargetDir"), m_dir->filePath("target"));
        MaintenanceGui gui(&core);
        QList<int> ids{PackageManagerCore::Introduction, PackageManagerCore::ComponentSelection,
            PackageManagerCore::LicenseCheck, PackageManagerCore::ReadyForInstallation,
            PackageManagerCore::PerformInstallation, PackageManagerCore::InstallationFinished};
        if (restartPageShown)
            ids.append(RestartPage::Id);
        QCOMPARE(gui.pageIds(), ids);
        if (restartPageShown)
            QCOMPARE(gui.page(RestartPage::Id)->objectName(), QString(WizardNames::RestartPage));

        auto *intro = qobject_cast<IntroductionPage *>(gui.page(PackageManagerCore::Introduction));
        QVERIFY(intro);
        const char *radio = marker == BinaryContent::UninstallerMarker
            ? WizardNames::UninstallerRadioButton
            : marker == BinaryContent::UpdaterMarker ? WizardNames::UpdaterRadioButton
                                                     : WizardNames::PackageManagerRadioButton;
        QVERIFY(intro->findChild<QRadioButton *>(radio)->isChecked());
        // Control scripts reach the choices as properties of the page.
        const QJSValue page = core.controlScriptEngine()->newQObject(intro);
        for (const char *name : {WizardNames::PackageManagerRadioButton,
                 WizardNames::UpdaterRadioButton, WizardNames::UninstallerRadioButton}) {
            QVERIFY2(page.property(QLatin1String(name)).isQObject(), name);
        }
        QCOMPARE(intro->nextId(), marker == BinaryContent::UninstallerMarker
                ? int(PackageManagerCore::ReadyForInstallation)
                : int(PackageManagerCore::ComponentSelection));
        // The finished page leads on to the restart page only where it is shown.
        QCOMPARE(gui.page(PackageManagerCore::InstallationFinished)->nextId() == RestartPage::Id,
            restartPageShown);

        // Switching away from removal brings the restart page back.
        if (!restartPageShown) {
            intro->findChild<QRadioButton *>(WizardNames::UpdaterRadioButton)->setChecked(true);
            QVERIFY(core.isUpdater());
            QCOMPARE(gui.page(PackageManagerCore::InstallationFinished)->nextId(),
                int(RestartPage::Id));
        }
    }

    void uninstallerGoesStraightToReady()
    {
        QDir().mkpath(m_dir->filePath("target"));
        PackageManagerCore core(BinaryContent::UninstallerMarker);
        core.setValue(QStringLiteral("TargetDir"), m_dir->filePath("target"));
        MaintenanceGui gui(&core);
        gui.show();
        QVERIFY(gui.currentPage()->validatePage());
        gui.next();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(gui.currentPage()->objectName(), QString(WizardNames::ReadyForInstallationPage));
        QVERIFY(gui.currentPage()->isComplete());
    }

    void progressFormFollowsTheCoordinator()
    {
        QWidget page;
        page.resize(200, 100);
        PerformInstallationForm form(&page);
        form.setupUi(&page);
        page.show();
        auto *label = page.findChild<QLabel *>(WizardNames::ProgressLabel);
        auto *status = page.findChild<QLabel *>(WizardNames::DownloadStatus);
        QVERIFY(label && status);

        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        const QString longText = QString(300, QLatin1Char('x'));
        coordinator->setLabelText(longText);
        form.startUpdateProgress();
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->text().size() < longText.size());

        // The same text again leaves the label alone.
        label->setText(QStringLiteral("touched"));
        form.updateProgress();
        QCOMPARE(label->text(), QString("touched"));
        form.stopUpdateProgress();

        coordinator->emitDownloadStatus(QStringLiteral("1 MiB of 2 MiB"));
        QCOMPARE(status->text(), QString("1 MiB of 2 MiB"));

        QSignalSpy toggled(&form, &PerformInstallationForm::showDetailsChanged);
        form.enableDetails();
        QVERIFY(!form.isShowingDetails());
        form.toggleDetails();
        QVERIFY(form.isShowingDetails());
        QCOMPARE(toggled.count(), 1);
        coordinator->setLabelText(QString());
    }

    void settingsChangeRestartsTheWizard_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("closed without change") << false;
        QTest::newRow("proxy changed") << true;
    }

    void settingsChangeRestartsTheWizard()
    {
        QFETCH(bool, changed);
        std::unique_ptr<PackageManagerCore> core = installerCore();
        TabController controller;
        controller.setManager(core.get());
        auto *gui = new InstallerGui(core.get());
        controller.setGui(gui);
        QCOMPARE(controller.init(), 0);
        auto *intro = qobject_cast<IntroductionPage *>(gui->page(PackageManagerCore::Introduction));
        intro->setMessage(QStringLiteral("stale"));
        gui->next();
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));

        QSignalSpy networkChanged(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
        QTimer::singleShot(0, [changed]() {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<SettingsDialog *>(widget)) {
                    if (changed) {
                        Settings settings;
                        settings.setProxyType(Settings::NoProxy);
                        emit dialog->networkSettingsChanged(settings);
                    }
                    dialog->accept();
                }
            }
        });
        controller.onSettingsButtonClicked();

        if (!changed) {
            QTest::qWait(50);
            QCOMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));
            QCOMPARE(networkChanged.count(), 0);
            return;
        }
        QCOMPARE(networkChanged.count(), 1);
        QCOMPARE(core->settings().proxyType(), int(Settings::NoProxy));
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(intro->findChild<QLabel *>(WizardNames::InformationLabel)->text(), QString());
    }
};

VNX_TEST_MAIN(tst_WizardWalk)
#include "tst_wizardwalk.moc"
