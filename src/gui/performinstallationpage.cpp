/*
 * Starts the run that fits the core's mode and follows it to its end. entering() sets the texts
 * and schedules the run, the core's started and finished signals start and stop the form's
 * progress updates, and runFinished() decides whether the page waits for the user. Opening or
 * closing the details tells the core, through setAutomatedPageSwitchEnabled, whether the wizard
 * may move on by itself. The restart page either closes the wizard or asks for a new start.
 */
#include "gui/performinstallationpage.h"

#include "core/packagemanagercore.h"
#include "core/progresscoordinator.h"
#include "foundation/loggingutils.h"
#include "gui/packagemanagergui.h"
#include "gui/performinstallationform.h"
#include "gui/wizardnames.h"

#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>

namespace Varnix {

PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_performInstallationForm(new PerformInstallationForm(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String(WizardNames::PerformInstallationPage));
    setCommitPage(true);
    // Has to come before the connections: the form's slots use the widgets it creates.
    m_performInstallationForm->setupUi(this);

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    connect(coordinator, &ProgressCoordinator::detailTextChanged, m_performInstallationForm,
        &PerformInstallationForm::appendProgressDetails);
    connect(coordinator, &ProgressCoordinator::detailTextResetNeeded, m_performInstallationForm,
        &PerformInstallationForm::clearDetailsBrowser);
    connect(m_performInstallationForm, &PerformInstallationForm::showDetailsChanged, this,
        &PerformInstallationPage::toggleDetailsWereChanged);
    connect(core, &PackageManagerCore::installationStarted, this,
        &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::installationFinished, this,
        &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::uninstallationStarted, this,
        &PerformInstallationPage::uninstallationStarted);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
        &PerformInstallationPage::uninstallationFinished);
    connect(core, &PackageManagerCore::titleMessageChanged, this,
        &PerformInstallationPage::setTitleMessage);
    connect(this, &PerformInstallationPage::setAutomatedPageSwitchEnabled, core,
        &PackageManagerCore::setAutomatedPageSwitchEnabled);

    m_performInstallationForm->setDetailsWidgetVisible(true);
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setColoredTitle(title);
}

void PerformInstallationPage::entering()
{
    setComplete(false);
    PackageManagerCore *core = packageManagerCore();
    // Each mode picks a member function of the core, to be called later through this pointer. The
    // uninstaller is asked for first, and what is none of the other modes is run as an installer.
    bool (PackageManagerCore::*run)() = nullptr;
    if (core->isUninstaller()) {
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Uninstalling %1").arg(productName()));
        run = &PackageManagerCore::runUninstaller;
    } else if (core->isUpdater() || core->isPackageManager()) {
        setButtonText(QWizard::CommitButton, tr("&Update"));
        setColoredTitle(tr("Updating components of %1").arg(productName()));
        run = &PackageManagerCore::runPackageUpdater;
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Installing %1").arg(productName()));
        run = &PackageManagerCore::runInstaller;
    }
    // Later, so that the page is painted before the run takes over. The
    // maintenance tool of an update is written at once, before the finished
    // page tells how the run ended: a tool that cannot be written fails it.
    const bool writesTool = run == &PackageManagerCore::runPackageUpdater;
    // With core as the context object the call is dropped if the core is destroyed before the 30
    // ms are over. The lambda holds no pointer to the page. writeMaintenanceTool() is reached only
    // when an update run returned true.
    QTimer::singleShot(30, core, [core, run, writesTool]() {
        if ((core->*run)() && writesTool)
            core->writeMaintenanceTool();
    });

    // Still ahead of the run, as the timer fires only from the event loop.
    m_performInstallationForm->enableDetails();
    // Verbose mode opens the details, yet a logging switch must not keep the
    // run's end on this page as a person's opening does: an unattended run
    // would wait there for a click that never comes.
    if (isVerboseMode())
        m_performInstallationForm->toggleDetails();
    // Has to stay after the toggle above, which goes through showDetailsChanged() to
    // toggleDetailsWereChanged() and switches the automatic move off.
    emit setAutomatedPageSwitchEnabled(true);
}

// Takes back the button text set by entering() or runFinished(), since the wizard's pages share
// the button.
void PerformInstallationPage::leaving()
{
    if (PackageManagerGui *g = gui())
        setButtonText(QWizard::CommitButton, g->defaultButtonText(QWizard::CommitButton));
}

void PerformInstallationPage::installationStarted()
{
    m_performInstallationForm->startUpdateProgress();
}

void PerformInstallationPage::uninstallationStarted()
{
    m_performInstallationForm->startUpdateProgress();
    if (QWizard *w = wizard())
        w->button(QWizard::CancelButton)->setEnabled(false);
}

// Brings the progress up to its last value, then holds the page only if the details are open. With
// them closed the page is not set complete here.
void PerformInstallationPage::runFinished()
{
    m_performInstallationForm->stopUpdateProgress();
    // With the details open the wizard stays here; the user moves on.
    if (m_performInstallationForm->isShowingDetails()) {
        m_performInstallationForm->scrollDetailsToTheEnd();
        // The details can no longer be closed by the button; enableDetails() frees it at the next
        // entering().
        m_performInstallationForm->setDetailsButtonEnabled(false);
        setComplete(true);
        // The commit button does the work of Next now, so it takes that text.
        if (PackageManagerGui *g = gui())
            setButtonText(QWizard::CommitButton, g->defaultButtonText(QWizard::NextButton));
    }
}

void PerformInstallationPage::installationFinished()
{
    runFinished();
}

void PerformInstallationPage::uninstallationFinished()
{
    runFinished();
    if (QWizard *w = wizard())
        w->button(QWizard::CancelButton)->setEnabled(false);
}

// Open details give false, closed ones true, whether a click or the toggle in entering() caused
// the change.
void PerformInstallationPage::toggleDetailsWereChanged()
{
    emit setAutomatedPageSwitchEnabled(!m_performInstallationForm->isShowingDetails());
}

RestartPage::RestartPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QLatin1String(WizardNames::RestartPage));
    setColoredTitle(tr("Completing the %1 Setup Wizard").arg(productName()));
    setFinalPage(false);
}

// Points back to the introduction, so that the wizard does not take this page for its last.
int RestartPage::nextId() const
{
    return PackageManagerCore::Introduction;
}

void RestartPage::entering()
{
    if (packageManagerCore()->needsHardRestart()) {
        if (QWizard *w = wizard())
            w->accept();
        return;
    }
    if (QWizard *w = wizard())
        w->button(QWizard::FinishButton)->setVisible(false);
    // Queued, so that restart() is emitted from the event loop after entering() has returned, not
    // in the middle of the page change.
    QMetaObject::invokeMethod(this, &RestartPage::restart, Qt::QueuedConnection);
}

} // namespace Varnix
