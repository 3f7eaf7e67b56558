/*
 * Runs the installer and maintenance wizards against a small package repository built in a
 * temporary directory, and checks page order, page names and the widgets that scripts reach. A
 * fresh directory is made before each test row, and the helper that builds an installer core
 * places both the repository and the target inside it. In the unattended tests a generated control
 * script presses the buttons and leaves its trail in a core value, which the test reads back. The
 * maintenance tests start a core from a marker and look at the page graph directly. The remaining
 * tests drive the progress form and the settings dialog by hand.
 */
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
#include "foundation/loggingutils.h"
#include "gui/messageboxhandler.h"
#include "repositories/filedownloaders.h"
#include "support/repositorywriter.h"

#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>

#include <memory>

using namespace Varnix;

namespace {

// Gives back the path only when the file opened and all bytes were accepted, otherwise an empty
// string that a caller can test for. The file is flushed and closed when it goes out of scope, so
// the path can be read as soon as this returns.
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
    // The constructor clears the trail and note() appends a name and a semicolon. Visiting pages A
    // and then B therefore leaves "A;B;", and the trailing semicolon has to be part of any
    // comparison.
    QByteArray script = "function Controller() { installer.setValue('walk', ''); }\n"
                        "function note(name) { installer.setValue('walk', "
                        "installer.value('walk') + name + ';'); }\n";
    // Each pass writes one complete callback. The note comes first in the body, so a page is on
    // record even if a later statement in its callback throws.
    for (const QString &page : pages) {
        script += "Controller.prototype." + WizardNames::callbackName(page).toUtf8()
            + " = function() { note('" + page.toUtf8() + "');";
        if (page == QLatin1String(WizardNames::LicenseAgreementPage)) {
            script += " gui.currentPageWidget()." + QByteArray(WizardNames::AcceptLicenseRadioButton)
                + ".checked = true;";
        }
        // The installation page gets no click: the run starts by itself there and its end moves
        // the wizard on.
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

    // Builds an installer core whose only default repository is a local one with the single
    // package "a". It needs the directory made by init(), and the caller owns the result. A gui
    // takes the bare pointer, so declare the core before the gui to have the gui destroyed first.
    std::unique_ptr<PackageManagerCore> installerCore()
    {
        VnxTest::TestRepository repository;
        repository.applicationName = QStringLiteral("Corvid");
        // The package is selected by default and carries a licence, so the walk has something to
        // install and a reason to show the licence page. The licence entry refers to its text by
        // file name, so "terms.txt" must be spelled the same in both places.
        VnxTest::TestPackage package;
        package.name = QStringLiteral("a");
        package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        package.metaFiles.insert(QStringLiteral("terms.txt"), "the terms");
        package.licenses.insert(QStringLiteral("Terms"), QStringLiteral("terms.txt"));
        package.archives.insert(QStringLiteral("content.7z"), {{"bin/a", "a"}});
        repository.packages = {package};
        const QString path = m_dir->filePath(QStringLiteral("repo"));
        // A failure is only logged here because QVERIFY leaves the function with a plain return,
        // which does not compile in one that returns a value.
        const QString error = VnxTest::writeRepository(path, repository);
        if (!error.isEmpty())
            qWarning().noquote() << error;

        std::unique_ptr<PackageManagerCore> core(
            new PackageManagerCore(BinaryContent::InstallerMarker));
        // The target lies in the temporary directory too, so an install run writes there and not
        // to a real location.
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
        // If this check fails, Qt Test runs none of the test functions.
        QVERIFY(VnxTest::registerInstallerConfig());
        // Nobody watches: every question answers itself.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
    }

    // Qt Test calls this before every test function and again for every data row. Replacing the
    // pointer deletes the previous directory with its contents, so no row sees the target or
    // repository of the one before.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void installerWalksEveryPage_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        // The details open by themselves, yet the wizard still moves on.
        QTest::newRow("verbose") << true;
    }

    void installerWalksEveryPage()
    {
        QFETCH(bool, verbose);
        setVerboseMode(verbose);
        // The checks below leave the function early when they fail, so the verbose mode is reset
        // by a guard and not by a last statement that might be skipped.
        const auto quiet = qScopeGuard([] { setVerboseMode(false); });
        std::unique_ptr<PackageManagerCore> core = installerCore();
        // The order matters: this list generates the callbacks and is also the expected trail. The
        // finished page is absent because the walk ends on it.
        const QStringList pages{WizardNames::IntroductionPage, WizardNames::TargetDirectoryPage,
            WizardNames::ComponentSelectionPage, WizardNames::LicenseAgreementPage,
            WizardNames::StartMenuDirectoryPage, WizardNames::ReadyForInstallationPage,
            WizardNames::PerformInstallationPage};
        const QString script = writeFile(m_dir->filePath("control.qs"), clickThroughScript(pages));
        QVERIFY(!script.isEmpty());

        InstallerGui gui(core.get());
        for (const int id : gui.pageIds())
            QVERIFY(!gui.page(id)->objectName().isEmpty());
        // The script is loaded before the wizard is shown, so that the callback for the first page
        // exists when that page is entered.
        gui.loadControlScript(script);
        gui.show();
        // The run starts on its own there; once it ends the wizard moves on
        // without a click.
        QTRY_COMPARE_WITH_TIMEOUT(gui.currentId(), int(PackageManagerCore::InstallationFinished),
            20000);
        // Comparing the whole string checks order and count together: a skipped page, a page
        // entered twice or two pages swapped would each give a different trail.
        QCOMPARE(core->value("walk"), pages.join(';') + ';');
        // isHidden() tells whether the widget itself was hidden. isVisible() would be no use here,
        // since the wizard has already left this page and everything on it is invisible in both
        // rows.
        QCOMPARE(!gui.page(PackageManagerCore::PerformInstallation)
                      ->findChild<QWidget *>(WizardNames::DetailsBrowser)->isHidden(),
            verbose);
        QCOMPARE(core->value("TargetDir"), m_dir->filePath("target"));

        // The widgets scripts reach by name.
        for (const char *name : {WizardNames::ProgressBar, WizardNames::ProgressLabel,
                 WizardNames::DownloadStatus, WizardNames::DetailsButton,
                 WizardNames::DetailsBrowser}) {
            QVERIFY2(gui.page(PackageManagerCore::PerformInstallation)->findChild<QWidget *>(name),
                name);
        }
    }

    // An unattended run whose first page cannot go on ends instead of
    // waiting for somebody to press Quit; a failure stays a failure.
    void unattendedRunEndsOnTheFirstPagesError_data()
    {
        // In the first row the name points to a directory that is not created, so there is a
        // repository but it cannot be read. In the second row nothing is inserted and the core has
        // no default repository at all. Both must end as a failure, with different text in the
        // log.
        QTest::addColumn<QString>("repository");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged");
        QTest::newRow("repository missing") << QStringLiteral("missing") << int(PackageManagerCore::Failure)
                                            << QStringLiteral("Critical: Error: ");
        QTest::newRow("no repository") << QString() << int(PackageManagerCore::Failure)
                                       << QStringLiteral("At least one valid and enabled repository");
    }

    void unattendedRunEndsOnTheFirstPagesError()
    {
        QFETCH(QString, repository);
        QFETCH(int, status);
        QFETCH(QString, logged);
        std::unique_ptr<PackageManagerCore> core = installerCore();
        QSet<Repository> set;
        if (!repository.isEmpty())
            set.insert(Repository(QUrl::fromLocalFile(m_dir->filePath(repository)), true));
        // Replaces the working repository that installerCore() has set.
        core->updateSettings([&set](Settings &settings) { settings.setDefaultRepositories(set); });
        const QString script = writeFile(m_dir->filePath("control.qs"),
            clickThroughScript({WizardNames::IntroductionPage}));
        QStringList messages;
        // Installing a null handler is a way to fetch the current one, which is put back at the
        // end.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        // A message handler is a plain function pointer, so the lambda below may not capture
        // anything. A static pointer is reachable without capture and leads it to the local list.
        static QStringList *sink = nullptr;
        sink = &messages;
        // Only criticals and warnings are kept. The prefix records the severity, and the first row
        // relies on it: it expects "Critical: Error: ", so the same text logged as a warning would
        // not match.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtCriticalMsg)
                sink->append(QStringLiteral("Critical: ") + text);
            else if (type == QtWarningMsg)
                sink->append(QStringLiteral("Warning: ") + text);
        });
        // Declared after the list and before the gui. Destruction runs backwards, so messages from
        // the closing gui are still collected, and the handler is gone before the list is.
        const auto restore = qScopeGuard([previous]() { qInstallMessageHandler(previous); sink = nullptr; });

        InstallerGui gui(core.get());
        gui.loadControlScript(script);
        gui.show();
        // Nobody closes the window here, so it becomes invisible only if the run ends by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!gui.isVisible(), 20000);
        QCOMPARE(core->status(), status);
        if (status == int(PackageManagerCore::Failure))
            QVERIFY(!core->error().isEmpty());
        // The messages are joined so that one search covers them all and a failed check can print
        // the complete log.
        const QString all = messages.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(logged), qPrintable(all));
        QVERIFY2(all.contains(QLatin1String("introductionPageError")), qPrintable(all));
    }

    // Asks the page for its successor instead of walking there, once with the licensed package
    // selected and once without it.
    void licencePageIsLeftOutWithoutLicences()
    {
        std::unique_ptr<PackageManagerCore> core = installerCore();
        InstallerGui gui(core.get());
        // The packages have to be fetched first, since componentByName() below looks up "a" among
        // them.
        QVERIFY(core->fetchRemotePackagesTree());
        // A new start page takes effect on restart(), which makes component selection the current
        // page without passing the earlier ones.
        gui.setStartId(PackageManagerCore::ComponentSelection);
        gui.restart();
        QCOMPARE(gui.currentPage()->nextId(), int(PackageManagerCore::LicenseCheck));
        core->componentByName("a")->setCheckState(Qt::Unchecked);
        // Called after the check state has changed and before the next page is asked for, so that
        // the answer rests on the new selection.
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
        // The maintenance tests create the target directory beforehand, while the installer tests
        // leave it to the run.
        QDir().mkpath(m_dir->filePath("target"));
        PackageManagerCore core(marker);
        core.setValue(QStringLiteral("TargetDir"), m_dir->filePath("target"));
        MaintenanceGui gui(&core);
        QList<int> ids{PackageManagerCore::Introduction, PackageManagerCore::ComponentSelection,
            PackageManagerCore::LicenseCheck, PackageManagerCore::ReadyForInstallation,
            PackageManagerCore::PerformInstallation, PackageManagerCore::InstallationFinished};
        if (restartPageShown)
            ids.append(RestartPage::Id);
        // The lists are compared in order, so the restart page must come last as well as be
        // present.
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
        // The choice of mode decides the branch: removal goes straight to the ready page, the
        // other two modes pass through component selection.
        QCOMPARE(intro->nextId(), marker == BinaryContent::UninstallerMarker
                ? int(PackageManagerCore::ReadyForInstallation)
                : int(PackageManagerCore::ComponentSelection));
        // The finished page leads on to the restart page only where it is shown.
        QCOMPARE(gui.page(PackageManagerCore::InstallationFinished)->nextId() == RestartPage::Id,
            restartPageShown);

        // Switching away from removal brings the restart page back.
        if (!restartPageShown) {
            // Setting the button in code has the same effect on the core as a user's choice, which
            // isUpdater() confirms before the page order is checked again.
            intro->findChild<QRadioButton *>(WizardNames::UpdaterRadioButton)->setChecked(true);
            QVERIFY(core.isUpdater());
            QCOMPARE(gui.page(PackageManagerCore::InstallationFinished)->nextId(),
                int(RestartPage::Id));
        }
    }

    // Scripts reach a page's widgets as properties of the page object that
    // gui.currentPageWidget() returns, through named objects only: a named
    // widget inside an unnamed container is lost to them.
    void scriptsReachWidgetsByName_data()
    {
        // Each path is a chain of object names separated by dots, starting below the page.
        // "MyPage.NameLineEdit" means the child NameLineEdit of the child MyPage.
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("paths");

        namespace N = WizardNames;
        const qint64 installer = BinaryContent::InstallerMarker;
        const qint64 manager = BinaryContent::PackageManagerMarker;
        QTest::newRow("introduction") << installer << QString(N::IntroductionPage)
            << QStringList{N::MessageLabel, N::InformationLabel, N::InformationProgressBar,
                   N::ErrorLabel};
        QTest::newRow("maintenance introduction") << manager << QString(N::IntroductionPage)
            << QStringList{N::PackageManagerRadioButton, N::UpdaterRadioButton,
                   N::UninstallerRadioButton};
        QTest::newRow("target directory") << installer << QString(N::TargetDirectoryPage)
            << QStringList{N::MessageLabel, N::TargetDirectoryLineEdit, N::BrowseDirectoryButton,
                   N::WarningLabel};
        QTest::newRow("component selection") << installer << QString(N::ComponentSelectionPage)
            << QStringList{N::ComponentsTreeView, N::ComponentDescriptionLabel,
                   N::ComponentSizeLabel, N::SelectAllComponentsButton, N::DeselectAllComponentsButton,
                   N::SelectDefaultComponentsButton};
        QTest::newRow("maintenance component selection") << manager
            << QString(N::ComponentSelectionPage) << QStringList{N::ResetComponentsButton};
        QTest::newRow("licence") << installer << QString(N::LicenseAgreementPage)
            << QStringList{N::LicenseListWidget, N::LicenseTextBrowser, N::AcceptLicenseRadioButton,
                   N::AcceptLicenseLabel, N::RejectLicenseRadioButton, N::RejectLicenseLabel};
        QTest::newRow("start menu") << installer << QString(N::StartMenuDirectoryPage)
            << QStringList{N::StartMenuPathLineEdit};
        // Widgets inside the two inner layouts' containers lie one level deeper, so their paths
        // take two steps: first the base name, then the top or bottom one.
        const QString layouts = QLatin1String(N::BaseLayout) + QLatin1Char('.');
        QTest::newRow("ready") << installer << QString(N::ReadyForInstallationPage)
            << QStringList{N::MessageLabel, N::TaskDetailsBrowser, layouts + N::TopLayout,
                   layouts + N::BottomLayout};
        QTest::newRow("perform") << installer << QString(N::PerformInstallationPage)
            << QStringList{N::ProgressBar, N::ProgressLabel, N::DownloadStatus, N::DetailsButton,
                   N::DetailsBrowser, layouts + N::TopLayout, layouts + N::BottomLayout};
        QTest::newRow("finished") << installer << QString(N::FinishedPage)
            << QStringList{N::MessageLabel, N::RunItCheckBox};
        // The page made for an inserted form is found under the form's own name with "Dynamic" in
        // front, while the form keeps its plain name as a child of that page.
        QTest::newRow("dynamic page") << installer << QString("DynamicMyPage")
            << QStringList{"MyPage", "MyPage.NameLineEdit"};
    }

    void scriptsReachWidgetsByName()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, page);
        QFETCH(QStringList, paths);

        // The core is declared first so that it outlives the gui, which is built on its bare
        // pointer.
        std::unique_ptr<PackageManagerCore> core;
        std::unique_ptr<PackageManagerGui> gui;
        if (marker == BinaryContent::InstallerMarker) {
            core = installerCore();
            gui.reset(new InstallerGui(core.get()));
        } else {
            QDir().mkpath(m_dir->filePath("target"));
            core.reset(new PackageManagerCore(marker));
            core->setValue(QStringLiteral("TargetDir"), m_dir->filePath("target"));
            gui.reset(new MaintenanceGui(core.get()));
        }
        // A component's form, as a .ui file makes it: named all the way down.
        auto *form = new QWidget;
        form->setObjectName("MyPage");
        (new QLineEdit(form))->setObjectName("NameLineEdit");
        // The form is inserted in every row, though only the dynamic page row looks for it. The
        // other rows thus also show that an extra page does not disturb the fixed names.
        gui->wizardPageInsertionRequested(form, PackageManagerCore::ReadyForInstallation);

        QWidget *pageWidget = gui->pageByObjectName(page);
        QVERIFY(pageWidget);
        const QJSValue wrapper = core->controlScriptEngine()->newQObject(pageWidget);
        for (const QString &path : qAsConst(paths)) {
            // Every name is looked up on the object found before it. A missing link yields
            // undefined, and a lookup on undefined yields undefined again, so one check after the
            // loop catches a break at any depth.
            QJSValue value = wrapper;
            for (const QString &name : path.split(QLatin1Char('.')))
                value = value.property(name);
            QVERIFY2(value.isQObject(), qPrintable(path));
            // Compares with the last part of the path, for example "NameLineEdit" for
            // "MyPage.NameLineEdit", so a property that happens to hold some other object does not
            // pass.
            QCOMPARE(value.toQObject()->objectName(), path.section(QLatin1Char('.'), -1));
        }
    }

    void uninstallerGoesStraightToReady()
    {
        QDir().mkpath(m_dir->filePath("target"));
        PackageManagerCore core(BinaryContent::UninstallerMarker);
        core.setValue(QStringLiteral("TargetDir"), m_dir->filePath("target"));
        MaintenanceGui gui(&core);
        // A QWizard has no current page until it is started, so showing it comes before
        // currentPage() is used.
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
        // The page is kept 200 pixels wide so that the 300 characters used below cannot fit on one
        // line and the label has to shorten them.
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
        // The label is checked right after this call with no event loop in between, so starting
        // must update it at once and not wait for a first timer tick. The shortened text ends in
        // an ellipsis, U+2026.
        form.startUpdateProgress();
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->text().size() < longText.size());

        // The same text again leaves the label alone.
        label->setText(QStringLiteral("touched"));
        // Called directly so the test need not wait for a timer. "touched" survives only if the
        // form compares the coordinator's text with the one it last handled, not with what the
        // label shows.
        form.updateProgress();
        QCOMPARE(label->text(), QString("touched"));
        form.stopUpdateProgress();

        // The download status arrives by signal and not by the periodic update, so it still
        // reaches its label after the updates were stopped.
        coordinator->emitDownloadStatus(QStringLiteral("1 MiB of 2 MiB"));
        QCOMPARE(status->text(), QString("1 MiB of 2 MiB"));

        // The spy is attached before enableDetails(), so the count of one also shows that enabling
        // the details announces nothing and that only the toggle does.
        QSignalSpy toggled(&form, &PerformInstallationForm::showDetailsChanged);
        form.enableDetails();
        QVERIFY(!form.isShowingDetails());
        form.toggleDetails();
        QVERIFY(form.isShowingDetails());
        QCOMPARE(toggled.count(), 1);
        // The coordinator is shared by the whole process and outlives this form, so its text is
        // cleared for the tests that follow.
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
        // Leaves a mark on the first page. The end of the test checks that a restart has wiped it,
        // which shows that the page was set up afresh and not merely shown again.
        intro->setMessage(QStringLiteral("stale"));
        gui->next();
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));

        QSignalSpy networkChanged(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
        // The timer is set before the dialog opens because the button handler does not return
        // until the dialog is closed. The callback fires inside the dialog's own event loop and
        // looks for it among the top-level widgets, as the test has no pointer to it.
        QTimer::singleShot(0, [changed]() {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<SettingsDialog *>(widget)) {
                    if (changed) {
                        Settings settings;
                        settings.setProxyType(Settings::NoProxy);
                        // Emits the signal in the dialog's place, which spares the test from
                        // filling in its fields. Both rows then accept the dialog, so the signal
                        // alone makes the difference between them.
                        emit dialog->networkSettingsChanged(settings);
                    }
                    dialog->accept();
                }
            }
        });
        controller.onSettingsButtonClicked();

        if (!changed) {
            // A retrying check would pass at once here, since the page is already the expected
            // one. The fixed wait gives a queued restart time to happen and be noticed.
            QTest::qWait(50);
            QCOMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));
            QCOMPARE(networkChanged.count(), 0);
            return;
        }
        QCOMPARE(networkChanged.count(), 1);
        QCOMPARE(core->settings().proxyType(), int(Settings::NoProxy));
        // The wizard stood on the target directory page, so arriving at the introduction proves
        // the restart. It may come through the event loop, hence the retry.
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(intro->findChild<QLabel *>(WizardNames::InformationLabel)->text(), QString());
    }
};

// The moc output is included after the class because Q_OBJECT is used in a .cpp file, and the
// generated code needs the full class definition above it.
VNX_TEST_MAIN(tst_WizardWalk)
#include "tst_wizardwalk.moc"
