// The update run of the updater and the package manager, and the order in
// which recorded operations are kept.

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

namespace {

// Puts the installed-packages file back as a failed run found it, and reads
// it again; a file that is as it was is left alone.
void restorePackagesFile(RzUpdater::PackagesInfo *packages, bool existed, const QByteArray &bytes)
{
    const QString path = packages->fileName();
    QFile file(path);
    if (file.exists() == existed
        && (!existed || (file.open(QIODevice::ReadOnly) && file.readAll() == bytes))) {
        // The list in memory may still lack what the undo took out when
        // writing that out failed.
        packages->refresh();
        return;
    }
    file.close();
    QString reason;
    const bool restored = existed ? writeFileAtomically(path, bytes, &reason)
                                  : (file.remove() || !file.exists());
    if (!restored) {
        qWarning().noquote() << QStringLiteral("Could not restore %1: %2")
            .arg(QDir::toNativeSeparators(path), existed ? reason : file.errorString());
    }
    packages->refresh();
}

// Where a new version's Mkdir makes the folder a replaced version's Mkdir
// made (or one inside it), the folder is the new version's now: the old
// undo must not remove it, and the new record takes over what the old one
// created, so that its own undo removes it later. True when handed over.
bool handOverFolder(const RzUpdater::UpdateOperation *replaced,
    const QList<RzUpdater::UpdateOperation *> &newOperations)
{
    const QString createdKey = QStringLiteral("createddir");
    const QString folder = cleanedPath(replaced->arguments().first());
    const QString created = cleanedPath(replaced->value(createdKey).toString());
    for (RzUpdater::UpdateOperation *operation : newOperations) {
        if (!isMkdir(operation))
            continue;
        const QString path = cleanedPath(operation->arguments().first());
        if (folder == QDir::rootPath() || !isPathWithin(path, folder))
            continue;
        const QString owned = cleanedPath(operation->value(createdKey).toString());
        const bool ownsNothing = owned.isEmpty() || owned == QDir::rootPath();
        if (!created.isEmpty() && created != QDir::rootPath()
            && (ownsNothing || (owned != created && isPathWithin(owned, created)))) {
            operation->setValue(createdKey, created);
        }
        return true;
    }
    return false;
}

} // namespace

bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (m_completeUninstallation)
        return runUninstaller();

    bool adminRightsGained = false;
    // The records as the run found them, and what of them it undid: until the
    // run commits, a failure puts them back.
    const QList<RzUpdater::UpdateOperation *> recordedBefore = m_earlierRunOperations;
    UndoneOperations undone;
    QList<RzUpdater::UpdateOperation *> deferredFolders;
    RzUpdater::PackagesInfo *packages = m_updaterApplication.packagesInfo();
    QFile packagesFile(packages->fileName());
    const bool packagesExisted = packagesFile.exists();
    const QByteArray packagesBefore = packagesFile.open(QIODevice::ReadOnly)
        ? packagesFile.readAll() : QByteArray();
    packagesFile.close();
    try {
        beginInstallRun();

        if (!canWriteInto(targetDir(), QStringLiteral("XXXXXX")))
            adminRightsGained = q->gainAdminRights();

        const QList<Component *> components = q->orderedComponentsToInstall();
        prepareComponentsForRun(components,
            tr("It is not possible to run that operation from a network location"));

        bool adminNeeded = !adminRightsGained && anyRequiresAdminRights(components);

        const QList<RzUpdater::UpdateOperation *> recorded
            = q->value(QStringLiteral("installedOperationAreSorted")) == QLatin1String("true")
            ? m_earlierRunOperations
            : sortOperationsBasedOnComponentDependencies(m_earlierRunOperations);

        QList<RzUpdater::UpdateOperation *> undoOperations;
        QList<RzUpdater::UpdateOperation *> staying;
        QHash<QString, Component *> componentsByName;
        const bool updater = isUpdater();
        for (RzUpdater::UpdateOperation *operation : recorded) {
            const QString name = operation->value(QStringLiteral("component")).toString();
            Component *component = componentsByName.value(name);
            if (!component && !name.isEmpty()) {
                component = q->componentByName(name);
                if (component)
                    componentsByName.insert(name, component);
            }

            bool stays = false;
            if (updater) {
                const auto replacement = m_componentsToReplaceUpdaterMode.constFind(name);
                const bool replaced = replacement != m_componentsToReplaceUpdaterMode.constEnd();
                stays = (component && !component->updateRequested()
                            && !components.contains(component) && !replaced)
                    || (replaced && !replacement->first->updateRequested());
            } else {
                const auto replacement = m_componentsToReplaceAllMode.constFind(name);
                const bool replaced = replacement != m_componentsToReplaceAllMode.constEnd();
                stays = (component
                            && component->installAction() == ComponentModelHelper::KeepInstalled
                            && !components.contains(component))
                    || (replaced && !replacement->first->isSelectedForInstallation());
            }
            if (!stays) {
                stays = operation->value(QStringLiteral("uninstall-only")).toBool()
                    || name.isEmpty();
            }

            if (stays) {
                staying.append(operation);
            } else {
                undoOperations.prepend(operation);
                if (operation->value(QStringLiteral("admin")).toBool())
                    adminNeeded = true;
            }
        }

        if (adminNeeded && !adminRightsGained) {
            q->gainAdminRights();
            q->dropAdminRights();
        }

        double undoShare = 0;
        double installShare = 0.6;
        if (!undoOperations.isEmpty()) {
            installShare = 0.4;
            undoShare = 0.2 / OperationRunner::countProgressOperations(undoOperations);
        }

        setLabelAndDetail(tr("Preparing the installation..."));
        q->downloadNeededArchives(0.4);

        // Folders are removed only once the run has committed: what the
        // undo keeps aside lies in them until then, and a forced removal
        // would take it with them.
        const auto folder = std::stable_partition(undoOperations.begin(), undoOperations.end(),
            [](const RzUpdater::UpdateOperation *operation) { return !isMkdir(operation); });
        deferredFolders = QList<RzUpdater::UpdateOperation *>(folder, undoOperations.end());
        undoOperations.erase(folder, undoOperations.end());

        if (!undoOperations.isEmpty()) {
            setLabelAndDetail(tr("Removing deselected components..."));
            runUndoOperations(undoOperations, undoShare, adminRightsGained, &undone);
        }
        m_earlierRunOperations = staying;

        const double operationShare
            = installShare / OperationRunner::countProgressOperations(components);
        for (Component *component : components)
            installComponent(component, operationShare, adminRightsGained);

        emit q->titleMessageChanged(tr("Creating Maintenance Tool"));
        const QList<RzUpdater::UpdateOperation *> newOperations = m_sessionOperations;
        commitSessionOperations();
        // The versions they replaced are gone for good now, what their undo
        // kept aside too.
        for (const auto &pair : qAsConst(undone)) {
            if (RollbackBackups *backups = RollbackBackups::of(pair.first))
                backups->dropRollbackBackups();
            delete pair.first;
        }
        undone.clear();
        // The replaced versions' folders go now where they are empty; the
        // new versions may be using them, so nothing is removed by force,
        // and a folder a new version made itself stays.
        for (RzUpdater::UpdateOperation *operation : qAsConst(deferredFolders)) {
            operation->setValue(QStringLiteral("forceremoval"), false);
            if (handOverFolder(operation, newOperations)) {
                qDebug().noquote() << "Folder kept for the new version:"
                                   << operation->arguments().first();
            } else if (!OperationRunner::performOperationThreaded(operation,
                           OperationRunner::Undo)) {
                qDebug().noquote() << "Folder kept:" << operation->errorString();
            }
            delete operation;
        }
        deferredFolders.clear();
        m_needToWriteMaintenanceTool = true;

        return endInstallRun(true, tr("\nUpdate finished!"), adminRightsGained);
    } catch (const Error &error) {
        failRun(error);
        // What the undo kept aside lies in the folders; a forced removal in
        // the rollback would take it with them.
        if (!undone.isEmpty()) {
            for (RzUpdater::UpdateOperation *operation : qAsConst(m_sessionOperations)) {
                if (isMkdir(operation))
                    operation->setValue(QStringLiteral("forceremoval"), false);
            }
        }
        q->rollBackInstallation();
        // The installation as it was: the replaced versions back, and the
        // records, which the data file on disk still holds, as they were
        // (the folders were never removed).
        redoUndoneOperations(undone, adminRightsGained);
        m_earlierRunOperations = recordedBefore;
        restorePackagesFile(packages, packagesExisted, packagesBefore);
        return endInstallRun(false, tr("\nUpdate aborted!"), adminRightsGained);
    }
}

} // namespace Varnix
