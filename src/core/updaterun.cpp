// The runs of the maintenance tool: undoing recorded operations, the update
// run of the updater and package manager, the uninstall run, and the order
// in which recorded operations are kept.

#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "core/progresscoordinator.h"
#include "foundation/retryquestion.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "gui/messageboxhandler.h"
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

void setLabelAndDetail(const QString &text)
{
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(text);
}

QString cleanedPath(const QString &path)
{
    QString cleaned = path;
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(cleaned);
}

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

bool isMkdir(const RzUpdater::UpdateOperation *operation)
{
    return operation->name() == QLatin1String("Mkdir") && !operation->arguments().isEmpty();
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

// Folders that a removal with everything in it must never reach: the root,
// the home folder and the folders above them, and any path that leads
// through a symbolic link (the link's target is not ours to empty).
bool PackageManagerCorePrivate::isSafeToRemoveWhole(const QString &path)
{
    const QString cleaned = cleanedPath(path);
    if (cleaned.isEmpty() || !QDir::isAbsolutePath(cleaned))
        return false;
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    if (canonical.isEmpty() || canonical != cleaned)
        return false;
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    return canonical != QDir::rootPath()
        && !isPathWithin(home, canonical); // an empty home lies within nothing
}

// The target folder goes with everything in it only when the installer made
// it: its recorded Mkdir found it missing. TargetDir comes from an editable
// file, so it is taken in its canonical form.
bool PackageManagerCorePrivate::targetMayBeRemovedWhole() const
{
    const QString target = cleanedPath(targetDir());
    if (!isSafeToRemoveWhole(target))
        return false;
    for (const RzUpdater::UpdateOperation *operation : m_earlierRunOperations) {
        if (!isMkdir(operation) || !operation->value(QStringLiteral("uninstall-only")).toBool())
            continue;
        if (cleanedPath(operation->arguments().first()) != target)
            continue;
        const QString created = cleanedPath(operation->value(QStringLiteral("createddir"))
            .toString());
        return !created.isEmpty() && created != QDir::rootPath()
            && isPathWithin(target, created);
    }
    return false;
}

void PackageManagerCorePrivate::runUndoOperations(
    const QList<RzUpdater::UpdateOperation *> &undoOperations, double progressSize,
    bool adminRightsGained, UndoneOperations *undone)
{
    RzUpdater::PackagesInfo *packages = m_updaterApplication.packagesInfo();
    try {
        for (RzUpdater::UpdateOperation *operation : undoOperations) {
            if (statusCanceledOrFailed())
                throw Error(tr("Installation canceled by user"));

            bool becameAdmin = false;
            if (!adminRightsGained && operation->value(QStringLiteral("admin")).toBool())
                becameAdmin = q->gainAdminRights();

            connectOperationToInstaller(operation, progressSize);
            qDebug() << "undo operation=" << operation->name();
            if (undone)
                callOperationSlot(operation, "keepUndoneUntilCommit()");
            bool ok = performOperationThreaded(operation, Undo);
            if (undone)
                undone->append(qMakePair(operation, ok));
            bool ignore = false;

            const QString name = operation->value(QStringLiteral("component")).toString();
            if (!name.isEmpty()) {
                RetryQuestion question(QStringLiteral("installationErrorWithRetry"));
                while (!ok && !ignore && q->status() != PackageManagerCore::Canceled) {
                    const QMessageBox::StandardButton answer = question.ask(
                        tr("Installer Error"),
                        tr("Error during uninstallation process:\n%1")
                            .arg(operation->errorString()),
                        QMessageBox::Retry | QMessageBox::Ignore);
                    if (answer == QMessageBox::Retry) {
                        ok = performOperationThreaded(operation, Undo);
                        if (undone)
                            undone->last().second = ok;
                    } else if (answer == QMessageBox::Ignore) {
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

                Component *component = q->componentByName(name);
                if (!component)
                    component = componentsToReplace().value(name).second;
                if (component) {
                    component->setUninstalled();
                    packages->removePackage(component->name());
                }
            }

            if (becameAdmin)
                q->dropAdminRights();
        }
    } catch (const Error &error) {
        packages->writeToDisk();
        throw Error(error.message());
    } catch (...) {
        packages->writeToDisk();
        throw Error(tr("Unknown error"));
    }
    packages->writeToDisk();
}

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
        if (!callOperationSlot(operation, "restoreUndone()", &ok)) {
            // After a complete undo the state is the one its first perform
            // found, so it backs up as then; after a failed one its
            // recorded values still describe what is there.
            if (undone.at(i).second)
                performOperationThreaded(operation, Backup);
            ok = performOperationThreaded(operation, Perform);
        }
        if (!ok) {
            qWarning().noquote() << QStringLiteral("Could not put back operation '%1' of %2: %3")
                .arg(operation->name(), operation->value(QStringLiteral("component")).toString(),
                    operation->errorString());
        }

        const QString name = operation->value(QStringLiteral("component")).toString();
        Component *component = q->componentByName(name);
        if (!component)
            component = componentsToReplace().value(name).second;
        if (component)
            component->setInstalled();

        if (becameAdmin)
            q->dropAdminRights();
    }
}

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
            undoShare = 0.2 / countProgressOperations(undoOperations);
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

        const double operationShare = installShare / countProgressOperations(components);
        for (Component *component : components)
            installComponent(component, operationShare, adminRightsGained);

        emit q->titleMessageChanged(tr("Creating Maintenance Tool"));
        const QList<RzUpdater::UpdateOperation *> newOperations = m_sessionOperations;
        commitSessionOperations();
        // The versions they replaced are gone for good now, what their undo
        // kept aside too.
        for (const auto &pair : qAsConst(undone)) {
            callOperationSlot(pair.first, "dropRollbackBackups()");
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
            } else if (!performOperationThreaded(operation, Undo)) {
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

bool PackageManagerCorePrivate::runUninstaller()
{
    emit uninstallationStarted();
    bool adminRightsGained = false;
    try {
        setStatus(PackageManagerCore::Running);
        if (!canWriteInto(targetDir(), QStringLiteral("adminrights")))
            adminRightsGained = q->gainAdminRights();

        QList<RzUpdater::UpdateOperation *> undoOperations = m_earlierRunOperations;
        std::reverse(undoOperations.begin(), undoOperations.end());

        bool adminNeeded = false;
        if (!adminRightsGained) {
            adminNeeded = std::any_of(undoOperations.cbegin(), undoOperations.cend(),
                [](RzUpdater::UpdateOperation *operation) {
                    return operation->value(QStringLiteral("admin")).toBool();
                });
            if (adminNeeded) {
                q->gainAdminRights();
                q->dropAdminRights();
            }
        }

        // A folder is emptied with everything in it only where that is the
        // installer's own target folder; every other forced removal of a
        // recorded Mkdir shrinks to removing the folder when it is empty.
        const bool removeWhole = targetMayBeRemovedWhole();
        const QString target = cleanedPath(targetDir());
        for (RzUpdater::UpdateOperation *operation : qAsConst(undoOperations)) {
            if (!isMkdir(operation) || !operation->value(QStringLiteral("forceremoval")).toBool())
                continue;
            const QString directory = cleanedPath(operation->arguments().first());
            const bool isTarget = directory == target
                && operation->value(QStringLiteral("uninstall-only")).toBool();
            if ((isTarget && !removeWhole) || !isSafeToRemoveWhole(directory))
                operation->setValue(QStringLiteral("forceremoval"), false);
        }

        const int progressOperations = countProgressOperations(undoOperations);
        runUndoOperations(undoOperations, 1.0 / progressOperations, adminRightsGained);

        deleteMaintenanceTool();

        if (QVariant(q->value(QStringLiteral("RemoveTargetDir"))).toBool() && !target.isEmpty()) {
            if (adminNeeded && !adminRightsGained)
                adminRightsGained = q->gainAdminRights();
            if (removeWhole && QFileInfo(target).isDir()) {
                removeDirectoryInThread(target, true);
            } else if (QFileInfo(target).isDir()) {
                int errorNumber = 0;
                Platform::removeEmptyDirectory(target, &errorNumber);
            }
            qDebug() << "Complete uninstallation was chosen.";
        }

        unregisterMaintenanceTool();
        m_needToWriteMaintenanceTool = false;
        setStatus(PackageManagerCore::Success);
    } catch (const Error &error) {
        if (m_status.loadAcquire() != PackageManagerCore::Canceled) {
            setStatus(PackageManagerCore::Failure, error.message());
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                QStringLiteral("installationError"), tr("Error"), error.message());
        }
    }

    const bool success = q->status() == PackageManagerCore::Success;
    if (adminRightsGained)
        q->dropAdminRights();
    setLabelAndDetail(QStringLiteral("\n%1").arg(success
        ? tr("Uninstallation completed successfully.") : tr("Uninstallation aborted.")));
    emit uninstallationFinished();
    return success;
}

// A running program may unlink itself here, so the tool's files go at once
// instead of through a script that waits for this process to end. Only the
// files the writer made go; the folder is the uninstall run's matter.
void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    const QString tool = maintenanceToolName();
    const QString directory = QFileInfo(tool).absolutePath();
    const QStringList files = {
        tool,
        tool + QLatin1String(".dat"),
        directory + QLatin1Char('/') + m_data->settings().maintenanceToolIniFile(),
        directory + QLatin1String("/network.xml"),
    };
    for (const QString &file : files) {
        QString errorString;
        if (!Platform::removeFileWhenFree(file, &errorString)) {
            throw Error(tr("Cannot remove the maintenance tool file %1: %2")
                .arg(QDir::toNativeSeparators(file), errorString));
        }
    }
    QFile::remove(directory + QLatin1Char('/') + configurationFileName());
}

} // namespace Varnix
