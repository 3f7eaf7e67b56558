// The update run of the updater and the package manager, and the order in
// which recorded operations are kept.

#include "core/packagemanagercore_p.h"
#include "core/runsupport_p.h"

#include "components/component.h"
#include "core/recordedoperations.h"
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
#include <functional>
#include <memory>


namespace Varnix {

namespace {

// The installed-packages file as a run found it, so that a failed run can
// put it back.
struct PackagesFileBefore
{
    bool existed = false;
    QByteArray bytes;
};

PackagesFileBefore readPackagesFile(const QString &path)
{
    QFile file(path);
    PackagesFileBefore before;
    before.existed = file.exists();
    if (file.open(QIODevice::ReadOnly))
        before.bytes = file.readAll();
    return before;
}

// Puts the installed-packages file back as a failed run found it, and reads
// it again; a file that is as it was is left alone.
void restorePackagesFile(RzUpdater::PackagesInfo *packages, const PackagesFileBefore &before)
{
    const QString path = packages->fileName();
    QFile file(path);
    if (file.exists() == before.existed
        && (!before.existed || (file.open(QIODevice::ReadOnly) && file.readAll() == before.bytes))) {
        // The list in memory may still lack what the undo took out when
        // writing that out failed.
        packages->refresh();
        return;
    }
    file.close();
    QString reason;
    const bool restored = before.existed ? writeFileAtomically(path, before.bytes, &reason)
                                         : (file.remove() || !file.exists());
    if (!restored) {
        qWarning().noquote() << QStringLiteral("Could not restore %1: %2")
            .arg(QDir::toNativeSeparators(path), before.existed ? reason : file.errorString());
    }
    packages->refresh();
}

// What the run knows of the component each recorded operation names. A
// name is looked up once it resolves; the components to install are a set,
// so that long lists of records stay linear.
std::function<RecordedOperations::Owner(const QString &)> ownerLookup(PackageManagerCore *core,
    const QList<Component *> &components,
    const QHash<QString, QPair<Component *, Component *>> &replacements, bool updater)
{
    auto known = std::make_shared<QHash<QString, Component *>>();
    const QSet<Component *> toInstall(components.cbegin(), components.cend());
    return [core, known, toInstall, &replacements, updater](const QString &name) {
        Component *component = known->value(name);
        if (!component && !name.isEmpty()) {
            component = core->componentByName(name);
            if (component)
                known->insert(name, component);
        }
        RecordedOperations::Owner owner;
        if (component) {
            owner.known = true;
            owner.changes = updater ? component->updateRequested()
                                    : component->installAction()
                                        != ComponentModelHelper::KeepInstalled;
            owner.toInstall = toInstall.contains(component);
        }
        const auto replacement = replacements.constFind(name);
        owner.replaced = replacement != replacements.constEnd();
        if (owner.replaced) {
            Component *replacing = replacement->first;
            owner.replacementChanges = updater ? replacing->updateRequested()
                                               : replacing->isSelectedForInstallation();
        }
        return owner;
    };
}

// Folders are removed only once the run has committed: what the undo keeps
// aside lies in them until then, and a forced removal would take it with
// them. Takes the folders' Mkdir operations out of the list, in its order.
QList<RzUpdater::UpdateOperation *> takeFolders(QList<RzUpdater::UpdateOperation *> *operations)
{
    const auto folder = std::stable_partition(operations->begin(), operations->end(),
        [](const RzUpdater::UpdateOperation *operation) { return !isMkdir(operation); });
    const QList<RzUpdater::UpdateOperation *> folders(folder, operations->end());
    operations->erase(folder, operations->end());
    return folders;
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
    // What of the records the run undid: until the run commits, a failure
    // puts them back.
    UndoneOperations undone;
    RzUpdater::PackagesInfo *packages = m_updaterApplication.packagesInfo();
    const PackagesFileBefore packagesBefore = readPackagesFile(packages->fileName());
    try {
        beginInstallRun();

        if (!canWriteInto(targetDir(), QStringLiteral("XXXXXX")))
            adminRightsGained = q->gainAdminRights();

        const QList<Component *> components = q->orderedComponentsToInstall();
        prepareComponentsForRun(components,
            tr("It is not possible to run that operation from a network location"));

        const bool componentsNeedAdmin = !adminRightsGained && anyRequiresAdminRights(components);
        const QList<RzUpdater::UpdateOperation *> recorded
            = q->value(QStringLiteral("installedOperationAreSorted")) == QLatin1String("true")
            ? m_operationLists.earlierRunOperations()
            : sortOperationsBasedOnComponentDependencies(m_operationLists.earlierRunOperations());
        RecordedOperations::Split split = RecordedOperations::splitForUpdate(recorded,
            isUpdater(),
            ownerLookup(q, components, m_componentLists.componentsToReplace(), isUpdater()));

        if ((componentsNeedAdmin || split.undoNeedsAdmin) && !adminRightsGained) {
            q->gainAdminRights();
            q->dropAdminRights();
        }

        double undoShare = 0;
        double installShare = 0.6;
        if (!split.undo.isEmpty()) {
            installShare = 0.4;
            undoShare = 0.2 / OperationRunner::countProgressOperations(split.undo);
        }

        setLabelAndDetail(tr("Preparing the installation..."));
        q->downloadNeededArchives(0.4);

        const QList<RzUpdater::UpdateOperation *> deferredFolders = takeFolders(&split.undo);
        if (!split.undo.isEmpty()) {
            setLabelAndDetail(tr("Removing deselected components..."));
            runUndoOperations(split.undo, undoShare, adminRightsGained, &undone);
        }
        m_operationLists.setAsideEarlierRun(split.staying);

        const double operationShare
            = installShare / OperationRunner::countProgressOperations(components);
        for (Component *component : components)
            installComponent(component, operationShare, adminRightsGained);

        emit q->titleMessageChanged(tr("Creating Maintenance Tool"));
        const QList<RzUpdater::UpdateOperation *> newOperations
            = m_operationLists.sessionOperations();
        commitSessionOperations();
        dropReplacedVersions(&undone, deferredFolders, newOperations);
        m_needToWriteMaintenanceTool = true;

        return endInstallRun(true, tr("\nUpdate finished!"), adminRightsGained);
    } catch (const Error &error) {
        failRun(error);
        takeBackUpdate(undone, adminRightsGained);
        restorePackagesFile(packages, packagesBefore);
        return endInstallRun(false, tr("\nUpdate aborted!"), adminRightsGained);
    }
}

void PackageManagerCorePrivate::dropReplacedVersions(UndoneOperations *undone,
    const QList<RzUpdater::UpdateOperation *> &folders,
    const QList<RzUpdater::UpdateOperation *> &newOperations)
{
    // The versions they replaced are gone for good now, what their undo
    // kept aside too; before the folders, which their backups may be in.
    QList<RzUpdater::UpdateOperation *> replaced;
    for (const auto &pair : qAsConst(*undone)) {
        if (RollbackBackups *backups = RollbackBackups::of(pair.first))
            backups->dropRollbackBackups();
        replaced.append(pair.first);
    }
    undone->clear();
    m_operationLists.dropSetAside(replaced);
    // The replaced versions' folders go now where they are empty; the
    // new versions may be using them, so nothing is removed by force,
    // and a folder a new version made itself stays.
    for (RzUpdater::UpdateOperation *operation : folders) {
        operation->setValue(QStringLiteral("forceremoval"), false);
        if (handOverFolder(operation, newOperations)) {
            qDebug().noquote() << "Folder kept for the new version:"
                               << operation->arguments().first();
        } else if (!OperationRunner::performOperationThreaded(operation,
                       OperationRunner::Undo)) {
            qDebug().noquote() << "Folder kept:" << operation->errorString();
        }
    }
    m_operationLists.dropSetAside(folders);
}

void PackageManagerCorePrivate::takeBackUpdate(const UndoneOperations &undone,
    bool adminRightsGained)
{
    // What the undo kept aside lies in the folders; a forced removal in
    // the rollback would take it with them.
    if (!undone.isEmpty()) {
        for (RzUpdater::UpdateOperation *operation : m_operationLists.sessionOperations()) {
            if (isMkdir(operation))
                operation->setValue(QStringLiteral("forceremoval"), false);
        }
    }
    q->rollBackInstallation();
    // The installation as it was: the replaced versions back, and the
    // records, which the data file on disk still holds, as they were
    // (the folders were never removed).
    redoUndoneOperations(undone, adminRightsGained);
    m_operationLists.restoreEarlierRun();
}

} // namespace Varnix
