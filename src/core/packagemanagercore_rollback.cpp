// Taking back what a failed or cancelled installer run performed.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "config/packagesinfo.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "gui/messageboxhandler.h"
#include "operations/rollbackbackups.h"
#include "operations/updateoperation.h"
#include "remote/remoteclient.h"

#include <QtCore/QFile>

namespace Varnix {

namespace {

// Not undone: what it replaced must outlive the object.
void releaseBackups(RzUpdater::UpdateOperation *operation)
{
    // Null when the operation has no backups of this kind; then there is nothing to release.
    if (RollbackBackups *backups = RollbackBackups::of(operation))
        backups->releaseRollbackBackups();
}

} // namespace

// Takes operations from the end of the session list until it is empty, so they are undone in
// reverse: after A, B, C the order is C, B, A. An undo that throws does not stop the loop; the
// next operation is still tried.
void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(tr("Cancelling the Installer"));
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->setUndoMode();

    // Each operation gets an equal share of the undo progress, 0.25 with four counted operations.
    // With a count of zero the division must not be reached.
    const int progressOperations
        = OperationRunner::countProgressOperations(d->m_operationLists.sessionOperations());
    if (progressOperations > 0) {
        for (RzUpdater::UpdateOperation *operation : d->m_operationLists.sessionOperations())
            OperationRunner::registerOperationProgress(operation, 1.0 / progressOperations);
    }

    // An operation whose undo failed: the rights go back, its backups stay,
    // and the person is told.
    const auto giveUp = [this](RzUpdater::UpdateOperation *operation, bool rightsTaken,
                            const QString &identifier, const QString &title, const QString &text) {
        if (rightsTaken)
            dropAdminRights();
        releaseBackups(operation);
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(), identifier, title,
            text);
    };

    RzUpdater::PackagesInfo *packages = d->m_updaterApplication.packagesInfo();
    // The list owns each until it is taken; the taker deletes it on every path.
    while (std::unique_ptr<RzUpdater::UpdateOperation> operation
           = d->m_operationLists.takeLastSessionOperation()) {
        // True only when this pass gained the rights itself. A client that was active before stays
        // so, since no exit drops rights that were not taken here.
        bool rightsTaken = false;
        try {
            RemoteClient &client = RemoteClient::instance();
            if (!client.isActive() && operation->value(QStringLiteral("admin")).toBool()) {
                rightsTaken = gainAdminRights() && client.isActive();
            }
            // Has to come before the undo, which gets the operation with its values as they stand
            // then.
            if (operation->value(QStringLiteral("uninstall-only")).toBool()
                && QVariant(value(QStringLiteral("RemoveTargetDir"))).toBool()
                && operation->name() == QLatin1String("Mkdir")) {
                operation->setValue(QStringLiteral("forceremoval"), false);
            }

            OperationRunner::performOperationThreaded(operation.get(), OperationRunner::Undo);

            const QString componentName = operation->value(QStringLiteral("component")).toString();
            if (!componentName.isEmpty()) {
                Component *component = componentByName(componentName,
                    components(AllNoReplacements));
                // The search above leaves replaced components out, so the replacement table is
                // asked next; a name it does not know gives null, and no package is removed.
                if (!component) {
                    const auto &replaced = d->m_componentLists.componentsToReplace();
                    component = replaced.value(componentName).second;
                }
                if (component) {
                    component->setUninstalled();
                    packages->removePackage(component->name());
                }
            }

            // Written after each undo, so the file on disk keeps pace if the run stops midway. The
            // rights are still held here and are dropped only after the file is written or
            // removed.
            packages->writeToDisk();
            // With the last package gone an installer leaves no empty record file behind.
            if (isInstaller() && packages->packageInfoCount() == 0)
                QFile::remove(packages->fileName());
            if (rightsTaken)
                dropAdminRights();
        } catch (const Error &error) {
            giveUp(operation.get(), rightsTaken, QStringLiteral("ElevationError"),
                tr("Authentication Error"),
                tr("Some components could not be removed completely because admin rights "
                   "could not be acquired: %1.").arg(error.message()));
        } catch (...) {
            giveUp(operation.get(), rightsTaken, QStringLiteral("unknown"), tr("Unknown error."),
                tr("Some components could not be removed completely because an unknown error "
                   "happened."));
        }
    }
}

} // namespace Varnix
