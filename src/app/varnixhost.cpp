#include "app/varnixhost.h"

#include "app/startuproad.h"

#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "gui/dialogcredentialsprompt.h"
#include "operations/init.h"
#include "repositories/credentialsprompt.h"

VarnixHost::VarnixHost(int &argc, char **argv)
    : VarnixApp<QApplication>(argc, argv)
{
    Varnix::init();
}

VarnixHost::~VarnixHost() = default;

int VarnixHost::run()
{
    StartupRoad road(true);
    if (!road.begin([this](const Varnix::ResourceCollection &collection) {
            registerMetaResources(collection);
        })) {
        return 1;
    }
    Varnix::installCredentialsPrompt(false);
    throw Varnix::Error(QStringLiteral("This build has no wizard yet."));
}

SilentUpdater::SilentUpdater(int &argc, char **argv)
    : VarnixApp<QCoreApplication>(argc, argv)
{
    Varnix::init();
}

int SilentUpdater::run()
{
    StartupRoad road(false);
    if (!road.begin([this](const Varnix::ResourceCollection &collection) {
            registerMetaResources(collection);
        })) {
        return 1;
    }
    Varnix::CredentialsPrompt::setInstance(nullptr);
    Varnix::PackageManagerCore &core = *road.core();
    if (core.isInstaller())
        throw Varnix::Error(StartupRoad::tr("Cannot start installer binary as updater."));
    core.setUpdater();
    throw Varnix::Error(QStringLiteral("This build cannot update yet."));
    return StartupRoad::exitCode(core);
}
