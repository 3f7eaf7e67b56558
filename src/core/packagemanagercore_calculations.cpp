#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "config/packagemanagerproxyfactory.h"
#include "config/packagesinfo.h"
#include "core/installercalculator.h"
#include "core/progresscoordinator.h"
#include "core/uninstallercalculator.h"
#include "foundation/errors.h"
#include "foundation/utils.h"
#include "gui/messageboxhandler.h"
#include "operations/updateoperation.h"
#include "remote/remoteclient.h"
#include "repositories/downloadarchivesjob.h"
#include "repositories/filedownloaderfactory.h"

#include <QtCore/QMutex>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>
#include <QtCore/QTemporaryFile>

namespace Varnix {

namespace {

QMutex s_modelsMutex;

// What the archive download job asks of the core for the archives of one
// repository: that repository's own checksum choice, the core's values and
// components.
class RepositoryArchivesCore : public DownloadArchivesJobCore
{
public:
    RepositoryArchivesCore(const PackageManagerCore *core, bool testChecksum)
        : m_core(core)
        , m_testChecksum(testChecksum)
    {}

    bool testChecksum() const override { return m_testChecksum; }
    QString value(const QString &key) const override { return m_core->value(key); }
    bool findComponent(const QString &name, Component *found) const override
    {
        const Varnix::Component *component = m_core->componentByName(name);
        if (!component)
            return false;
        found->displayName = component->displayName();
        found->username = component->repositoryUsername();
        found->password = component->repositoryPassword();
        found->localTempPath = component->localTempPath();
        // Zero is what a repository that did not measure its archives says.
        bool stated = false;
        const qint64 size = component->value(QStringLiteral("CompressedSize")).toLongLong(&stated);
        found->compressedSize = stated && size > 0 ? size : -1;
        return true;
    }

private:
    const PackageManagerCore *m_core;
    bool m_testChecksum;
};

QList<Component *> uninstallRequestedOutside(const QList<Component *> &all,
    const QList<Component *> &toInstall)
{
    const QSet<Component *> installing(toInstall.cbegin(), toInstall.cend());
    QList<Component *> result;
    for (Component *component : all) {
        if (component->uninstallationRequested() && !installing.contains(component))
            result.append(component);
    }
    return result;
}

} // namespace

// -- calculators of the private half

InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    if (!m_installerCalculator) {
        m_installerCalculator.reset(
            new InstallerCalculator(q->components(PackageManagerCore::AllNoReplacements)));
    }
    return m_installerCalculator.get();
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    if (!m_uninstallerCalculator) {
        QList<Component *> installed;
        const QList<RzUpdater::PackageInfo> packages
            = m_updaterApplication.packagesInfo()->packageInfos();
        for (const RzUpdater::PackageInfo &package : packages) {
            Component *component = q->componentByName(package.name);
            if (component && !component->uninstallationRequested())
                installed.append(component);
        }
        m_uninstallerCalculator.reset(new UninstallerCalculator(installed));
    }
    return m_uninstallerCalculator.get();
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    m_installerCalculator.reset();
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    m_uninstallerCalculator.reset();
}

// -- calculations

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    const QList<Component *> candidates = components(Root | Descendants);
    QList<Component *> result;
    const bool updater = isUpdater();
    for (Component *component : candidates) {
        const bool marked = updater ? component->updateRequested()
            : (!component->isInstalled() && component->checkState() != Qt::Unchecked)
                || (component->isInstalled() && !component->uninstallationRequested());
        if (marked)
            result.append(component);
    }
    return result;
}

bool PackageManagerCore::calculateComponentsToInstall()
{
    emit aboutCalculateComponentsToInstall();
    if (!d->m_componentsToInstallCalculated) {
        d->clearInstallerCalculator();
        const QList<Component *> marked = componentsMarkedForInstallation();
        d->storeCheckState();
        d->m_componentsToInstallCalculated
            = d->installerCalculator()->appendComponentsToInstall(marked);
    }
    emit finishedCalculateComponentsToInstall();
    return d->m_componentsToInstallCalculated;
}

bool PackageManagerCore::calculateComponentsToUninstall()
{
    emit aboutCalculateComponentsToUninstall();
    if (!isUpdater()) {
        const QList<Component *> toUninstall = uninstallRequestedOutside(components(All),
            d->installerCalculator()->orderedComponentsToInstall());
        d->clearUninstallerCalculator();
        d->storeCheckState();
        d->uninstallerCalculator()->appendComponentsToUninstall(toUninstall);
    }
    emit finishedCalculateComponentsToUninstall();
    return true;
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();
    d->m_componentsToInstallCalculated
        = d->installerCalculator()->appendComponentsToInstall(componentsMarkedForInstallation());

    const QList<Component *> all = components(All);
    const QList<Component *> toInstall = d->installerCalculator()->orderedComponentsToInstall();
    d->uninstallerCalculator()->appendComponentsToUninstall(
        uninstallRequestedOutside(all, toInstall));
    const QSet<Component *> toUninstall = d->uninstallerCalculator()->componentsToUninstall();

    for (Component *component : all) {
        component->setInstallAction(component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                                             : ComponentModelHelper::KeepUninstalled);
    }
    for (Component *component : toUninstall)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    for (Component *component : toInstall)
        component->setInstallAction(ComponentModelHelper::Install);

    const QList<Component *> roots = components(Root);
    for (Component *component : roots)
        component->updateUncompressedSize();
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->orderedComponentsToInstall();
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->componentsToInstallError();
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installerCalculator()->installReason(component);
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    return d->uninstallerCalculator()->componentsToUninstall().values();
}

bool PackageManagerCore::calculateComponents(QString *displayText)
{
    // Names, reasons and errors come from repositories: escaped, they stay
    // text in the summary's HTML.
    QString text;
    const auto store = qScopeGuard([&text, displayText] {
        if (displayText)
            *displayText = text;
    });

    if (!calculateComponentsToUninstall() || !calculateComponentsToInstall()) {
        text = QLatin1String("<h2><font color=\"red\">") + tr("Cannot resolve all dependencies.")
            + QLatin1String("</font></h2><ul>");
        const QString error = componentsToInstallError();
        if (!error.isEmpty())
            text += QString::fromLatin1("<li> %1 </li>").arg(error.toHtmlEscaped());
        text += QLatin1String("</ul>");
        return false;
    }

    if (!isUpdater()) {
        const QList<Component *> toUninstall = componentsToUninstall();
        if (!toUninstall.isEmpty()) {
            text += QString::fromLatin1("<h3>%1</h3><ul>")
                .arg(tr("Components about to be removed."));
            for (const Component *component : toUninstall)
                text += QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped());
            text += QLatin1String("</ul>");
        }
    }

    QString lastReason;
    bool groupOpen = false;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (Component *component : toInstall) {
        const QString reason = installReason(component);
        if (!groupOpen || reason != lastReason) {
            if (groupOpen)
                text += QLatin1String("</ul>");
            text += QString::fromLatin1("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped());
            lastReason = reason;
            groupOpen = true;
        }
        text += QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped());
    }
    if (groupOpen)
        text += QLatin1String("</ul>");
    return true;
}

void PackageManagerCore::restoreCheckState()
{
    d->restoreCheckState();
}

void PackageManagerCore::languageChanged()
{
    const QList<Component *> all = components(All);
    for (Component *component : all)
        component->languageChanged();
}

// -- disk space

quint64 PackageManagerCore::componentSize(const Component *component, const QString &key)
{
    if (component->installAction() != ComponentModelHelper::Install)
        return 0;
    // A negative size read as unsigned would ask for more space than exists.
    return byteCountFromText(component->value(key));
}

quint64 PackageManagerCore::requiredDiskSpace() const
{
    quint64 result = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall)
        result += componentSize(component, QStringLiteral("UncompressedSize"));
    return result;
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    if (isOfflineOnly())
        return 0;
    quint64 result = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall)
        result += componentSize(component, QStringLiteral("CompressedSize"));
    return result;
}

// -- models

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
    const QString &objectName)
{
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    const char *const headers[] = {
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Component Name"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Action"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Installed Version"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "New Version"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Release Date"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Size")
    };
    for (int column = 0; column < 6; ++column) {
        model->setHeaderData(column, Qt::Horizontal,
            QCoreApplication::translate("Varnix::ComponentModel", headers[column]), Qt::EditRole);
    }
    connect(model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged),
        core, &PackageManagerCore::componentsToInstallNeedsRecalculation);
    return model;
}

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    QMutexLocker _(&s_modelsMutex);
    if (!d->m_defaultModel) {
        auto *self = const_cast<PackageManagerCore *>(this);
        d->m_defaultModel.reset(componentModel(self, QStringLiteral("AllComponentsModel")));
        connect(this, &PackageManagerCore::finishAllComponentsReset,
            d->m_defaultModel.get(), &ComponentModel::setRootComponents);
    }
    return d->m_defaultModel.get();
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    QMutexLocker _(&s_modelsMutex);
    if (!d->m_updaterModel) {
        auto *self = const_cast<PackageManagerCore *>(this);
        d->m_updaterModel.reset(componentModel(self, QStringLiteral("UpdaterComponentsModel")));
        connect(this, &PackageManagerCore::finishUpdaterComponentsReset,
            d->m_updaterModel.get(), &ComponentModel::setRootComponents);
    }
    return d->m_updaterModel.get();
}

// -- steps of the runs

int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    // Grouped by repository, each group with that repository's checksum
    // choice; groups keep the order in which their first archive came.
    struct Group {
        QUrl repository;
        QList<QPair<QString, QString>> archives;
    };
    QList<Group> groups;
    int count = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall) {
        const QStringList archives = component->downloadableArchives();
        for (const QString &archive : archives) {
            const QUrl repository = component->repositoryUrl();
            auto group = std::find_if(groups.begin(), groups.end(),
                [&repository](const Group &g) { return g.repository == repository; });
            if (group == groups.end()) {
                groups.append(Group{repository, {}});
                group = groups.end() - 1;
            }
            // Names are path segments of the URL: a "#" or "?" in one must
            // not end the path.
            group->archives.append(qMakePair(
                QString::fromLatin1("installer://%1/%2").arg(component->name(), archive),
                QString::fromLatin1("%1/%2/%3").arg(repository.toString(),
                    QString::fromLatin1(QUrl::toPercentEncoding(component->name())),
                    QString::fromLatin1(QUrl::toPercentEncoding(archive)))));
            ++count;
        }
    }
    if (count == 0)
        return 0;

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(tr("\nDownloading packages..."));

    for (const Group &group : qAsConst(groups)) {
        RepositoryArchivesCore archivesCore(this, testChecksum(group.repository));
        DownloadArchivesJob job(&archivesCore);
        job.setAutoDelete(false);
        job.setArchivesToDownload(group.archives);
        connect(this, &PackageManagerCore::installationInterrupted, &job, &RzJob::cancel);
        connect(&job, &DownloadArchivesJob::outputTextChanged,
            coordinator, &ProgressCoordinator::emitLabelAndDetailTextChanged);
        connect(&job, &DownloadArchivesJob::downloadStatusChanged,
            coordinator, &ProgressCoordinator::downloadStatusChanged);
        coordinator->registerPartProgress(&job, SIGNAL(progressChanged(double)),
            partProgressSize * group.archives.count() / count);

        job.start();
        job.waitForFinished();

        if (job.error() == RzJob::Canceled) {
            if (!d->m_metadataFetched)
                d->m_metadataJob.cancel();
            d->setStatus(Canceled);
            emit installationInterrupted();
        } else if (job.error() != RzJob::NoError) {
            throw Error(job.errorString());
        }
        if (d->statusCanceledOrFailed())
            throw Error(tr("Installation canceled by user"));
    }

    coordinator->emitDownloadStatus(tr("All downloads finished."));
    return count;
}

void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(tr("Cancelling the Installer"));
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->setUndoMode();

    const int progressOperations
        = PackageManagerCorePrivate::countProgressOperations(d->m_sessionOperations);
    if (progressOperations > 0) {
        for (RzUpdater::UpdateOperation *operation : qAsConst(d->m_sessionOperations)) {
            QObject *object = dynamic_cast<QObject *>(operation);
            if (object && object->metaObject()->indexOfSignal("progressChanged(double)") >= 0) {
                coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)),
                    1.0 / progressOperations);
            }
        }
    }

    RzUpdater::PackagesInfo *packages = d->m_updaterApplication.packagesInfo();
    while (!d->m_sessionOperations.isEmpty()) {
        // The list owns it until here; the guard deletes it on every path.
        std::unique_ptr<RzUpdater::UpdateOperation> operation(d->m_sessionOperations.takeLast());
        bool rightsTaken = false;
        try {
            RemoteClient &client = RemoteClient::instance();
            if (!client.isActive() && operation->value(QStringLiteral("admin")).toBool()) {
                rightsTaken = gainAdminRights() && client.isActive();
            }
            if (operation->value(QStringLiteral("uninstall-only")).toBool()
                && QVariant(value(QStringLiteral("RemoveTargetDir"))).toBool()
                && operation->name() == QLatin1String("Mkdir")) {
                operation->setValue(QStringLiteral("forceremoval"), false);
            }

            PackageManagerCorePrivate::performOperationThreaded(operation.get(),
                PackageManagerCorePrivate::Undo);

            const QString componentName = operation->value(QStringLiteral("component")).toString();
            if (!componentName.isEmpty()) {
                Component *component = componentByName(componentName,
                    components(AllNoReplacements));
                if (!component)
                    component = d->componentsToReplace().value(componentName).second;
                if (component) {
                    component->setUninstalled();
                    packages->removePackage(component->name());
                }
            }

            packages->writeToDisk();
            if (isInstaller() && packages->packageInfoCount() == 0)
                QFile::remove(packages->fileName());
            if (rightsTaken)
                dropAdminRights();
        } catch (const Error &error) {
            if (rightsTaken)
                dropAdminRights();
            // Not undone: what it replaced must outlive the object.
            PackageManagerCorePrivate::callOperationSlot(operation.get(),
                "releaseRollbackBackups()");
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                QStringLiteral("ElevationError"), tr("Authentication Error"),
                tr("Some components could not be removed completely because admin rights "
                   "could not be acquired: %1.").arg(error.message()));
        } catch (...) {
            if (rightsTaken)
                dropAdminRights();
            // Not undone: what it replaced must outlive the object.
            PackageManagerCorePrivate::callOperationSlot(operation.get(),
                "releaseRollbackBackups()");
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                QStringLiteral("unknown"), tr("Unknown error."),
                tr("Some components could not be removed completely because an unknown error "
                   "happened."));
        }
    }
}

void PackageManagerCore::networkSettingsChanged()
{
    cancelMetaInfoJob();
    d->m_remotePackagesCached = false;
    d->m_metadataFetched = false;
    d->m_updateSourcesAdded = false;

    if (isUpdater() || isPackageManager()) {
        bool rightsGained = false;
        QTemporaryFile probe(d->targetDir() + QLatin1String("/XXXXXX"));
        if (!probe.open() || !probe.isWritable())
            rightsGained = gainAdminRights();
        writeMaintenanceConfigFiles();
        if (rightsGained)
            dropAdminRights();
    }

    RzUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
}

void PackageManagerCore::cancelMetaInfoJob()
{
    d->m_metadataJob.cancel();
}

} // namespace Varnix
