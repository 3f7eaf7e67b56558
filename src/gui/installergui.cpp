/*
 * Puts together the two wizards by creating their pages under the core's page ids; the wizard
 * takes ownership of them. Both constructors end by handing the finished set of pages to the
 * script engines. The maintenance wizard also follows the mode chosen on its introduction page,
 * which decides whether a restart page is wanted.
 */
#include "gui/installergui.h"

#include "components/scriptengine.h"
#include "gui/componentselectionpage.h"
#include "gui/finishedpage.h"
#include "gui/introductionpage.h"
#include "gui/licenseagreementpage.h"
#include "gui/performinstallationpage.h"
#include "gui/readyforinstallationpage.h"
#include "gui/targetdirectorypage.h"

namespace Varnix {

namespace {

// Scripts reach each page under its object name, in both engines.
void registerPages(PackageManagerGui *gui, PackageManagerCore *core)
{
    for (const int id : gui->pageIds()) {
        core->controlScriptEngine()->addToGlobalObject(gui->page(id));
        core->componentScriptEngine()->addToGlobalObject(gui->page(id));
    }
}

} // namespace

InstallerGui::InstallerGui(PackageManagerCore *core)
    : PackageManagerGui(core)
{
    setPage(PackageManagerCore::Introduction, new IntroductionPage(core));
    setPage(PackageManagerCore::TargetDirectory, new TargetDirectoryPage(core));
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::StartMenuSelection, new StartMenuDirectoryPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));
    // Has to come last: pageIds lists just the pages set so far, and one added later would be out
    // of the scripts' reach.
    registerPages(this, core);
}

MaintenanceGui::MaintenanceGui(PackageManagerCore *core)
    : PackageManagerGui(core)
{
    auto *intro = new IntroductionPage(core);
    // The introduction page can switch the mode at any time while it shows, and the restart page
    // must follow.
    connect(intro, &IntroductionPage::packageManagerCoreTypeChanged, this,
        &MaintenanceGui::updateRestartPage);
    setPage(PackageManagerCore::Introduction, intro);
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));
    auto *restart = new RestartPage(core);
    connect(restart, &RestartPage::restart, this, &PackageManagerGui::gotRestarted);
    setPage(RestartPage::Id, restart);
    // The introduction page reports later switches but not the mode it starts in, so starting as
    // uninstaller is handled here.
    if (core->isUninstaller())
        wizardPageVisibilityChangeRequested(false, RestartPage::Id);
    registerPages(this, core);
}

// Reads the mode from the core, so the signal must be sent after the core has switched, as the
// introduction page does.
void MaintenanceGui::updateRestartPage()
{
    wizardPageVisibilityChangeRequested(!packageManagerCore()->isUninstaller(), RestartPage::Id);
}

} // namespace Varnix
