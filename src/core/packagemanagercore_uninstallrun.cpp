// The uninstall run of the maintenance tool.

#include "core/packagemanagercore_p.h"
#include "core/runsupport_p.h"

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

// Folders that a removal with everything in it must never reach: the root,
// the home folder and the folders above them, and any path that leads
// through a symbolic link (the link's target is not ours to empty).
bool isSafeToRemoveWhole(const QString &path)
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

} // namespace

// The target folder goes with everything in it only when the installer made
// it: its recorded Mkdir found it missing. TargetDir comes from an editable
// file, so it is taken in its canonical form.
bool PackageManagerCorePrivate::targetMayBeRemovedWhole() const
{
    const QString target = cleanedPath(targetDir());
    if (!isSafeToRemoveWhole(target))
        return false;
    for (const RzUpdater::UpdateOperation *operation : m_operationLists.earlierRunOperations()) {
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

bool PackageManagerCorePrivate::runUninstaller()
{
    emit uninstallationStarted();
    bool adminRightsGained = false;
    try {
        setStatus(PackageManagerCore::Running);
        if (!canWriteInto(targetDir(), QStringLiteral("adminrights")))
            adminRightsGained = q->gainAdminRights();

        QList<RzUpdater::UpdateOperation *> undoOperations
            = m_operationLists.earlierRunOperations();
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

        const int progressOperations = OperationRunner::countProgressOperations(undoOperations);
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
