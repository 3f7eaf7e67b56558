// The core's side of the runs: the slots that start them, the pending
// maintenance-tool write and the silent update of the command line.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "config/packagesinfo.h"
#include "foundation/errors.h"
#include "gui/messageboxhandler.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryFile>

namespace Varnix {

namespace {

bool s_createLocalRepositoryFromBinary = false;

} // namespace

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return s_createLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    s_createLocalRepositoryFromBinary = create;
}

bool PackageManagerCore::needsHardRestart() const
{
    return d->m_needsHardRestart;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->m_needsHardRestart = needsHardRestart;
}

bool PackageManagerCore::finishedWithSuccess() const
{
    // A pending tool write that failed leaves the flag set for a later try;
    // the run did not finish with success.
    return status() == Success || (d->m_needToWriteMaintenanceTool && status() != Failure);
}

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

void PackageManagerCore::writeMaintenanceTool()
{
    if (!d->m_needToWriteMaintenanceTool)
        return;
    try {
        d->writeMaintenanceTool(d->m_operationLists.recordedOperations());

        bool gainedAdminRights = false;
        QTemporaryFile probe(d->targetDir() + QLatin1String("/vnxwriteprobe")
            + QString::number(QRandomGenerator::global()->bounded(1000)));
        if (!probe.open() || !probe.isWritable())
            gainedAdminRights = gainAdminRights();
        RzUpdater::PackagesInfo *packages = d->m_updaterApplication.packagesInfo();
        const bool packagesWritten = packages->writeToDisk();
        if (gainedAdminRights)
            dropAdminRights();
        if (!packagesWritten) {
            throw Error(tr("Could not write installed packages to %1.")
                .arg(QDir::toNativeSeparators(packages->fileName())));
        }
        d->m_needToWriteMaintenanceTool = false;
    } catch (const Error &error) {
        // The flag stays set: a later call tries again. The components are
        // in place, yet the run failed: the tool or its files are not.
        d->m_needToWriteMaintenanceTool = true;
        d->setStatus(Failure, error.message());
        qCritical().noquote() << error.message();
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
            QStringLiteral("WriteError"), tr("Error writing Maintenance Tool"), error.message());
    }
}

void PackageManagerCore::updateComponentsSilently()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
    MessageBoxHandler::instance()->setAutomaticAnswer(
        QStringLiteral("installationErrorWithRetry"), QMessageBox::Cancel);
    // Answered by the presets; records that cannot be read are not updated,
    // and the status keeps the reason.
    if (!reportInstallationState())
        return;

    fetchRemotePackagesTree();

    const QList<Component *> updates = components(Root | Descendants);
    if (updates.isEmpty()) {
        qDebug() << "No updates available.";
        return;
    }

    bool essentialUpdate = false;
    for (const Component *component : updates) {
        if (component->value(QStringLiteral("Essential")).toLower() == QLatin1String("true"))
            essentialUpdate = true;
    }
    if (!essentialUpdate) {
        for (Component *component : updates)
            component->setCheckState(Qt::Checked);
    }

    if (!calculateComponentsToInstall()) {
        // Nothing was updated, and the reason is the run's failure.
        d->setStatus(Failure, componentsToInstallError());
        return;
    }
    if (runPackageUpdater()) {
        writeMaintenanceTool();
        qDebug() << (essentialUpdate ? "Essential components updated successfully."
                                     : "Components updated successfully.");
    }
}

} // namespace Varnix
