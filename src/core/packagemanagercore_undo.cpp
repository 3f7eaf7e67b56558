// Undoing recorded operations, and doing again what a failed run undid:
// what the update and the uninstall runs share.

#include "core/packagemanagercore_p.h"
#include "core/runsupport_p.h"

#include "components/component.h"
#include "core/progresscoordinator.h"
#include "foundation/retryquestion.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "gui/messageboxhandler.h"
#include "operations/rollbackbackups.h"
#include "operations/updateoperation.h"
#include "platform/deferredrename.h"
#include "platform/pathcontainment.h"
#include "platform/savefile.h"
#include "platform/sysutils.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <algorithm>


namespace Varnix {

// Undoes a list of recorded operations in the order given and can later perform them again, last
// undone first. The two methods are joined by the UndoneOperations list: the undo appends each
// operation with whether its undo succeeded, and the redo uses that flag to choose how to put the
// operation back. A null list means that nothing is recorded or kept for a redo. Both methods gain
// admin rights for a single operation when the caller does not hold them, and both update the
// installed state of the component that the operation names.
void PackageManagerCorePrivate::runUndoOperations(
    const QList<RzUpdater::UpdateOperation *> &undoOperations, double progressSize,
    bool adminRightsGained, UndoneOperations *undone)
{
    RzUpdater::PackagesInfo *packages = m_updaterApplication.packagesInfo();
    try {
        for (RzUpdater::UpdateOperation *operation : undoOperations) {
            // Checked between operations, so a cancel does not cut short an undo through this
            // test. The throw lands in the handler below, which still saves the package list.
            if (statusCanceledOrFailed())
                throw Error(tr("Installation canceled by user"));

            bool becameAdmin = false;
            if (!adminRightsGained && operation->value(QStringLiteral("admin")).toBool())
                becameAdmin = q->gainAdminRights();

            m_operationRunner.connectOperationToInstaller(operation, progressSize);
            qDebug() << "undo operation=" << operation->name();
            // Has to come before the undo: redoUndoneOperations calls restoreUndone() on the same
            // object and depends on what was kept here.
            if (undone) {
                if (RollbackBackups *backups = RollbackBackups::of(operation))
                    backups->keepUndoneUntilCommit();
            }
            bool ok = OperationRunner::performOperationThreaded(operation, OperationRunner::Undo);
            // Recorded before the questions below, which may throw, so a failed undo is in the
            // list too.
            if (undone)
                undone->append(qMakePair(operation, ok));
            bool ignore = false;

            const QString name = operation->value(QStringLiteral("component")).toString();
            // An operation that names no component raises no question when its undo fails; the
            // loop moves on to the next one.
            if (!name.isEmpty()) {
                RetryQuestion question(QStringLiteral("installationErrorWithRetry"));
                while (!ok && !ignore && q->status() != PackageManagerCore::Canceled) {
                    const QMessageBox::StandardButton answer = question.ask(
                        tr("Installer Error"),
                        tr("Error during uninstallation process:\n%1")
                            .arg(operation->errorString()),
                        QMessageBox::Retry | QMessageBox::Ignore);
                    if (answer == QMessageBox::Retry) {
                        ok = OperationRunner::performOperationThreaded(operation,
                            OperationRunner::Undo);
                        // Corrects the existing entry instead of appending another, so a failure
                        // followed by a good retry leaves one pair, changed from false to true.
                        if (undone)
                            undone->last().second = ok;
                    } else if (answer == QMessageBox::Ignore) {
                        // The recorded result stays false, which makes a redo skip the backup
                        // step.
                        ignore = true;
                    } else if (question.gaveUp()) {
                        // Nobody to ask again, and nobody cancelled: the
                        // run fails with the error.
                        throw Error(tr("Error during uninstallation process:\n%1")
                            .arg(operation->errorString()));
                    } else if (question.answeredAutomatically()) {
                        q->interrupt(); // a preset that is neither Retry nor Ignore
                    }
                }

                // The component may be known only as one being replaced, hence the second lookup;
                // a name found in neither place is skipped.
                Component *component = q->componentByName(name);
                if (!component)
                    component = m_componentLists.componentsToReplace().value(name).second;
                if (component) {
                    component->setUninstalled();
                    packages->removePackage(component->name());
                }
            }

            // Rights the caller already held are left alone, since becameAdmin is then false.
            if (becameAdmin)
                q->dropAdminRights();
        }
    } catch (const Error &error) {
        // Saved before rethrowing: if the third operation throws, the packages removed during the
        // first two are still recorded as gone.
        packages->writeToDisk();
        throw Error(error.message());
    } catch (...) {
        packages->writeToDisk();
        throw Error(tr("Unknown error"));
    }
    packages->writeToDisk();
}

// Walks the list from its end, so operations undone as A, B, C come back as C, B, A and each finds
// the state its own undo started from. Unlike the undo, it asks no questions and does not check
// for a cancel.
void PackageManagerCorePrivate::redoUndoneOperations(const UndoneOperations &undone,
    bool adminRightsGained)
{
    for (int i = undone.size() - 1; i >= 0; --i) {
        RzUpdater::UpdateOperation *operation = undone.at(i).first;
        bool becameAdmin = false;
        if (!adminRightsGained && operation->value(QStringLiteral("admin")).toBool())
            becameAdmin = q->gainAdminRights();

        bool ok = false;
        // What it kept is the earlier version itself: its archive may be
        // gone from the repository.
        if (RollbackBackups *backups = RollbackBackups::of(operation)) {
            ok = backups->restoreUndone();
        } else {
            // After a complete undo the state is the one its first perform
            // found, so it backs up as then; after a failed one its
            // recorded values still describe what is there.
            if (undone.at(i).second)
                OperationRunner::performOperationThreaded(operation, OperationRunner::Backup);
            ok = OperationRunner::performOperationThreaded(operation, OperationRunner::Perform);
        }
        // A failure is logged and the loop goes on, so the remaining operations still get their
        // turn.
        if (!ok) {
            qWarning().noquote() << QStringLiteral("Could not put back operation '%1' of %2: %3")
                .arg(operation->name(), operation->value(QStringLiteral("component")).toString(),
                    operation->errorString());
        }

        const QString name = operation->value(QStringLiteral("component")).toString();
        Component *component = q->componentByName(name);
        if (!component)
            component = m_componentLists.componentsToReplace().value(name).second;
        if (component)
            component->setInstalled();

        if (becameAdmin)
            q->dropAdminRights();
    }
}

} // namespace Varnix
