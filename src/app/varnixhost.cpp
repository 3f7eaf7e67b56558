#include "app/varnixhost.h"

#include "app/startup.h"

#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "gui/dialogcredentialsprompt.h"
#include "gui/installergui.h"
#include "gui/messageboxhandler.h"
#include "gui/tabcontroller.h"
#include "operations/init.h"

#include <QtCore/QDebug>

VarnixHost::VarnixHost(int &argc, char **argv)
    : VarnixApp<QApplication>(argc, argv)
{
    Varnix::init();
}

VarnixHost::~VarnixHost() = default;

int VarnixHost::run()
{
    Startup startup(true);
    if (!startup.begin([this](const Varnix::ResourceCollection &collection) {
            registerMetaResources(collection);
        })) {
        return 1;
    }
    Varnix::installCredentialsPrompt(false);
    Varnix::PackageManagerCore &core = *startup.core();
    {
        // Destroyed before the start-up lets go of the core: it writes a
        // pending maintenance tool.
        Varnix::TabController controller;
        controller.setManager(&core);
        controller.setManagerParams(startup.installerValues());
        controller.setControlScript(startup.controlScript());
        if (core.isInstaller())
            controller.setGui(new Varnix::InstallerGui(&core));
        else
            controller.setGui(new Varnix::MaintenanceGui(&core));
        if (const int result = controller.init())
            return result;
        if (const int result = exec())
            return result;
    }
    if (core.finishedWithSuccess())
        return 0;
    return Startup::exitCode(core);
}

SilentUpdater::SilentUpdater(int &argc, char **argv)
    : VarnixApp<QApplication>(argc, argv)
{
    Varnix::init();
}

void SilentUpdater::useOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

int SilentUpdater::run()
{
    // Nobody answers, from the first box on: the core's construction may
    // already ask (a damaged installation), before the update sets its
    // own answers.
    Varnix::MessageBoxHandler::instance()->setDefaultAction(Varnix::MessageBoxHandler::Accept);
    Startup startup(true);
    if (!startup.begin([this](const Varnix::ResourceCollection &collection) {
            registerMetaResources(collection);
        })) {
        return 1;
    }
    Varnix::installCredentialsPrompt(true);
    Varnix::PackageManagerCore &core = *startup.core();
    if (core.isInstaller())
        throw Varnix::Error(Startup::tr("Cannot start installer binary as updater."));
    core.setUpdater();
    core.updateComponentsSilently();
    // Nobody watches a silent update, so nobody cancelled it: a run that
    // ended cancelled gave up on a question, and that is a failure.
    if (core.status() == Varnix::PackageManagerCore::Canceled) {
        qCritical().noquote() << (core.error().isEmpty()
            ? Startup::tr("The update ended without finishing.") : core.error());
        return 1;
    }
    return Startup::exitCode(core);
}
