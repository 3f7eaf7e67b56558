/*
 * Greets the user, lets the maintenance tool choose between its modes, and fetches the package
 * tree before the wizard may move on. A mode button resets the page through entering, switches the
 * core and then announces the change. Next leads to validatePage, which fetches what the mode
 * needs and records success as the page's completeness; that is also its return value. Two flags
 * remember a successful fetch, so going back and forth does not repeat it until the network
 * settings change. When nobody is there to read an error, endUnattendedRun closes the wizard.
 */
#include "gui/introductionpage.h"

#include "config/repository.h"
#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "gui/messageboxhandler.h"
#include "gui/packagemanagergui.h"
#include "gui/taskbarprogress.h"
#include "gui/wizardnames.h"

#include <QtGui/QTextDocumentFragment>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

namespace Varnix {

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_taskbar(TaskbarProgress::create(this))
{
    setObjectName(QLatin1String(WizardNames::IntroductionPage));
    setColoredTitle(tr("Setup - %1").arg(productName()));

    m_msgLabel = new QLabel(tr("Welcome to the %1 Setup Wizard.").arg(productName()));
    m_msgLabel->setObjectName(QLatin1String(WizardNames::MessageLabel));
    m_msgLabel->setWordWrap(true);

    m_packageManager = new QRadioButton(tr("Add or remove components"));
    m_packageManager->setObjectName(QLatin1String(WizardNames::PackageManagerRadioButton));
    // The starting mode is checked before the toggled signals are connected, so building the page
    // does not switch the core. In an installer none of the three is checked.
    m_packageManager->setChecked(core->isPackageManager());
    m_updater = new QRadioButton(tr("Update components"));
    m_updater->setObjectName(QLatin1String(WizardNames::UpdaterRadioButton));
    m_updater->setChecked(core->isUpdater());
    m_uninstaller = new QRadioButton(tr("Remove all components"));
    m_uninstaller->setObjectName(QLatin1String(WizardNames::UninstallerRadioButton));
    m_uninstaller->setChecked(core->isUninstaller());

    m_infoLabel = new QLabel(tr("Retrieving information from remote installation sources..."));
    m_infoLabel->setObjectName(QLatin1String(WizardNames::InformationLabel));
    m_infoLabel->setWordWrap(true);
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QLatin1String(WizardNames::InformationProgressBar));
    // A range of 0 to 0 makes Qt show a busy bar, for as long as no percentage is known.
    m_progressBar->setRange(0, 0);
    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QLatin1String(WizardNames::ErrorLabel));
    m_errorLabel->setWordWrap(true);

    // A nested layout, not a widget: the choices stay direct children of the
    // page, which is how control scripts reach them by name.
    auto *innerLayout = new QVBoxLayout;
    innerLayout->addWidget(m_packageManager);
    innerLayout->addWidget(m_updater);
    innerLayout->addWidget(m_uninstaller);
    innerLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    innerLayout->addWidget(m_infoLabel);
    innerLayout->addWidget(m_progressBar);
    innerLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    innerLayout->addWidget(m_errorLabel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_msgLabel);
    layout->addLayout(innerLayout);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    connect(m_packageManager, &QRadioButton::toggled, this, &IntroductionPage::setPackageManager);
    connect(m_updater, &QRadioButton::toggled, this, &IntroductionPage::setUpdater);
    connect(m_uninstaller, &QRadioButton::toggled, this, &IntroductionPage::setUninstaller);
    // Also runs with false, so moving away from removal clears the flag again.
    connect(m_uninstaller, &QRadioButton::toggled, core,
        [core](bool complete) { core->setCompleteUninstallation(complete); });
    connect(core, &PackageManagerCore::metaJobProgress, this, &IntroductionPage::onProgressChanged);
    connect(core, &PackageManagerCore::metaJobInfoMessage, this, &IntroductionPage::setMessage);
    connect(core, &PackageManagerCore::coreNetworkSettingsChanged, this,
        &IntroductionPage::onCoreNetworkSettingsChanged);
    // There may be no taskbar progress, so each use of it is guarded.
    if (m_taskbar)
        connect(core, &PackageManagerCore::metaJobProgress, m_taskbar, &TaskbarProgress::setValue);

    // The connection above reports later changes only; the starting value has to be set by hand.
    core->setCompleteUninstallation(core->isUninstaller());
}

// Packages fetched under the old settings may not match the new ones, so the next validatePage has
// to fetch again.
void IntroductionPage::clearFetchedFlags()
{
    m_updatesFetched = false;
    m_allPackagesFetched = false;
}

void IntroductionPage::onCoreNetworkSettingsChanged()
{
    clearFetchedFlags();
}

void IntroductionPage::setMessage(const QString &msg)
{
    m_infoLabel->setText(msg);
}

void IntroductionPage::onProgressChanged(int progress)
{
    // The first report turns the busy bar into a percentage.
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(progress);
}

// The text is red only if the core itself has failed; messages such as missing repositories bring
// their own colour in the markup. An empty text clears the label, but the taskbar is stopped and
// filled in that case too.
void IntroductionPage::setErrorMessage(const QString &error)
{
    QPalette palette;
    if (packageManagerCore()->status() == PackageManagerCore::Failure)
        palette.setColor(QPalette::WindowText, Qt::red);
    else
        palette.setColor(QPalette::WindowText, palette.color(QPalette::WindowText));
    m_errorLabel->setText(error);
    m_errorLabel->setPalette(palette);

    if (m_taskbar) {
        m_taskbar->stop();
        m_taskbar->setValue(100);
    }
}

void IntroductionPage::switchedMode()
{
    emit packageManagerCoreTypeChanged();
}

void IntroductionPage::setUpdater(bool value)
{
    // A change of mode toggles two buttons, the old one to false and the new one to true. Acting
    // on the second alone keeps it to one switch.
    if (!value)
        return;
    // Runs while the core is still in the old mode, so the settings button must be set afterwards.
    // Coming from removal, entering asks for it to be hidden and the next lines show it again.
    entering();
    if (PackageManagerGui *g = gui())
        g->showSettingsButton(true);
    packageManagerCore()->setUpdater();
    // Comes after the core's switch, because listeners ask the core for its new mode.
    switchedMode();
}

void IntroductionPage::setUninstaller(bool value)
{
    if (!value)
        return;
    entering();
    // Removal fetches nothing from repositories, so it needs no settings.
    if (PackageManagerGui *g = gui())
        g->showSettingsButton(false);
    packageManagerCore()->setUninstaller();
    switchedMode();
}

void IntroductionPage::setPackageManager(bool value)
{
    if (!value)
        return;
    entering();
    if (PackageManagerGui *g = gui())
        g->showSettingsButton(true);
    packageManagerCore()->setPackageManager();
    switchedMode();
}

// Covers the three choices and the fetch display; the welcome and error labels stay as they are.
void IntroductionPage::showWidgets(bool show)
{
    for (QWidget *widget : { static_cast<QWidget *>(m_infoLabel),
             static_cast<QWidget *>(m_progressBar), static_cast<QWidget *>(m_packageManager),
             static_cast<QWidget *>(m_updater), static_cast<QWidget *>(m_uninstaller) }) {
        widget->setVisible(show);
    }
}

void IntroductionPage::showMetaInfoView()
{
    showWidgets(false);
    m_infoLabel->setVisible(true);
    m_progressBar->setVisible(true);
}

void IntroductionPage::showMaintenanceView()
{
    showWidgets(true);
    m_infoLabel->setVisible(false);
    m_progressBar->setVisible(false);
}

void IntroductionPage::setRadioButtonsEnabled(bool enabled)
{
    m_packageManager->setEnabled(enabled);
    m_updater->setEnabled(enabled);
    m_uninstaller->setEnabled(enabled);
}

void IntroductionPage::entering()
{
    // Lets Next be pressed again after a failed attempt had left the page incomplete.
    setComplete(true);
    showWidgets(false);
    setMessage(QString());
    setErrorMessage(QString());
    setButtonText(QWizard::CancelButton, tr("Quit"));
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);

    PackageManagerCore *core = packageManagerCore();
    // An installer fits none of these modes and so never shows the choices.
    if (core->isUninstaller() || core->isUpdater() || core->isPackageManager()) {
        showMaintenanceView();
        setRadioButtonsEnabled(true);
    }
    setSettingsButtonRequested(!core->isOfflineOnly() && !core->isUninstaller());
}

void IntroductionPage::leaving()
{
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
    if (PackageManagerGui *g = gui())
        setButtonText(QWizard::CancelButton, g->defaultButtonText(QWizard::CancelButton));
}

// Removal has nothing to select or accept and goes straight to the ready page. The other
// maintenance modes go to the selection, and an installer follows the usual order.
int IntroductionPage::nextId() const
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return PackageManagerCore::ReadyForInstallation;
    if (core->isUpdater() || core->isPackageManager())
        return PackageManagerCore::ComponentSelection;
    return PackageManagerPage::nextId();
}

bool IntroductionPage::validRepositoriesAvailable() const
{
    PackageManagerCore *core = packageManagerCore();
    // An offline installer brings its packages along and removal needs none. An offline
    // maintenance tool gets no such exemption and must have a repository.
    if ((core->isInstaller() && core->isOfflineOnly()) || core->isUninstaller())
        return true;
    const QSet<Repository> repositories = core->settings().repositories();
    // One enabled and valid repository is enough; an empty set gives false.
    for (const Repository &repository : repositories) {
        if (repository.isEnabled() && repository.isValid())
            return true;
    }
    return false;
}

bool IntroductionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return true;

    // Pessimistic start: the branches below set it back to true on success, and any path that does
    // not leaves the wizard on this page.
    setComplete(false);
    if (!validRepositoriesAvailable()) {
        setErrorMessage(QLatin1String("<font color=\"red\">")
            + tr("At least one valid and enabled repository required for this action to succeed.")
            + QLatin1String("</font>"));
        return endUnattendedRun();
    }

    PackageManagerGui *g = gui();
    if (g)
        g->setSettingsButtonEnabled(false);
    const bool maintenance = core->isUpdater() || core->isPackageManager();
    if (maintenance) {
        // Shows the choices together with the progress, but disabled: toggling one during the
        // fetch would reset the page and switch the core's mode under it.
        showWidgets(true);
        setRadioButtonsEnabled(false);
    } else {
        showMetaInfoView();
    }

    if (m_taskbar) {
        // The native window exists only once the wizard is on screen, so it is looked up here and
        // not in the constructor. With no active window it stays unset and the next attempt tries
        // again.
        if (!m_taskbar->window()) {
            if (QWidget *active = QApplication::activeWindow())
                m_taskbar->setWindow(active->windowHandle());
        }
        m_taskbar->reset();
        m_taskbar->resume();
        m_taskbar->setVisible(true);
    }

    if (core->isUpdater()) {
        if (!m_updatesFetched) {
            m_updatesFetched = core->fetchRemotePackagesTree();
            if (!m_updatesFetched)
                setErrorMessage(core->error());
        }
        if (m_updatesFetched) {
            // An empty tree is a successful fetch with nothing to update. The flag stays set, so
            // pressing Next again repeats the message without another fetch.
            if (core->components(PackageManagerCore::Root).isEmpty())
                setErrorMessage(QStringLiteral("<b>%1</b>").arg(tr("No updates available.")));
            else
                setComplete(true);
        }
    } else {
        if (m_allPackagesFetched) {
            setComplete(true);
        } else {
            m_allPackagesFetched = core->fetchRemotePackagesTree();
            bool localFetched = false;
            if (!m_allPackagesFetched) {
                QString error = core->error();
                // A package manager can still work on what is installed when the remote fetch
                // fails, unless the core demands an update first. The error is then shown with a
                // note added, yet the page becomes complete. The fetched flag stays false, so the
                // next visit tries the remote sources again.
                if (core->isPackageManager() && core->status() != PackageManagerCore::ForceUpdate) {
                    localFetched = core->fetchLocalPackagesTree();
                    if (localFetched) {
                        error += QLatin1String("<font color=\"red\">")
                            + tr(" Only local package management available.")
                            + QLatin1String("</font>");
                    }
                }
                setErrorMessage(error);
            }
            if (m_allPackagesFetched || localFetched)
                setComplete(true);
        }
    }

    if (maintenance) {
        showMaintenanceView();
        setRadioButtonsEnabled(true);
    } else {
        showWidgets(false);
    }
    if (g)
        g->setSettingsButtonEnabled(true);
    if (m_taskbar)
        m_taskbar->setVisible(!isComplete());
    return endUnattendedRun();
}

// Nobody is there to read the page's error and press Quit, so an unattended
// run would wait for ever: the error goes through a message box (which the
// presets answer and the log records), and the wizard ends, a failure
// staying a failure. With a person there the page keeps its error on show.
bool IntroductionPage::endUnattendedRun()
{
    static const QString identifier = QStringLiteral("introductionPageError");
    PackageManagerCore *core = packageManagerCore();
    PackageManagerGui *wizard = gui();
    // The label may hold markup, while the message box and the core's error get plain text: "<b>No
    // updates available.</b>" becomes "No updates available."
    const QString error = QTextDocumentFragment::fromHtml(m_errorLabel->text()).toPlainText();
    // Each of these leaves the page's own result standing: success, including the local fallback
    // with its warning, nothing to report, no wizard to close, a run already canceled, or a person
    // who can read the page.
    if (isComplete() || error.isEmpty() || !wizard || core->status() == PackageManagerCore::Canceled
        || !MessageBoxHandler::instance()->answersWithoutPerson(identifier)) {
        return isComplete();
    }
    // Status and error are read before the wizard is rejected, since that overwrites the status.
    // An updater without updates has not failed at this point, so the page's text becomes the
    // error.
    const bool failed = core->status() == PackageManagerCore::Failure;
    const QString coreError = core->error();
    MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(), identifier,
        tr("Error"), error, QMessageBox::Ok);
    wizard->rejectWithoutPrompt();
    // The rejection marks the run canceled; nobody cancelled, it failed,
    // with the core's error or else the page's.
    core->setStatus(PackageManagerCore::Failure, failed ? coreError : error);
    return false;
}

} // namespace Varnix
