/*
 * Holds the core's state and the groundwork its runs stand on. The constructor rebuilds the
 * operations of earlier runs, and initialize() then loads the settings, points the
 * installed-packages record at the target directory and prepares the metadata job, so it has to
 * come before what reads m_data. The sanity check compares that record with the rebuilt
 * operations. Other parts order operations by component dependency, record existing paths so that
 * an uninstallation can remove them, look for running processes and derive paths from the core's
 * variables. Failures reach the user through setStatus(), whose status and text are shared between
 * threads.
 */
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/scriptengine.h"
#include "config/packagemanagerproxyfactory.h"
#include "config/configurationinterface.h"
#include "config/repository.h"
#include "config/settings.h"
#include "config/updatesourcesinfo.h"
#include "core/dependencygraph.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "foundation/binaryformatenginehandler.h"
#include "foundation/utils.h"
#include "gui/messageboxhandler.h"
#include "operations/rollbackbackups.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "platform/sysutils.h"
#include "repositories/filedownloaderfactory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QTemporaryFile>
#include <QtCore/QDirIterator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QSettings>

namespace Varnix {

// The probe file removes itself on return, so the folder is left as it was. A folder that does not
// exist gives false, because open() fails there.
bool canWriteInto(const QString &directory, const QString &probeName)
{
    QTemporaryFile probe(directory + QLatin1Char('/') + probeName);
    return probe.open() && probe.isWritable();
}

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core,
        qint64 magicMarker, const QList<StoredOperation> &operations)
    : q(core)
    , m_magicMarker(magicMarker)
    , m_remoteFileEngineHandler(new RemoteFileEngineHandler)
    , m_updaterApplication(new DummyConfigurationInterface)
    , m_componentLists(core, [this](ComponentLists::Change change) {
        // Each change the lists report comes back here, which keeps the cached results and the
        // script engine in step with the components.
        componentListsChanged(change);
    })
    , m_operationRunner(core)
{
    // Records are taken in their stored order, and one that cannot be rebuilt is skipped without
    // stopping the rest.
    for (const StoredOperation &record : operations) {
        RzUpdater::UpdateOperation *operation
            = RzUpdater::UpdateOperationFactory::instance().create(record.name);
        if (!operation) {
            qWarning().noquote() << QStringLiteral("Failed to load unknown operation %1")
                                        .arg(record.name);
            continue;
        }
        if (!operation->fromXml(record.xml)) {
            qWarning() << "Failed to load XML for operation:" << record.name;
            // No list owns the operation before appendEarlierRun(), so it has to be deleted here.
            delete operation;
            continue;
        }
        m_operationLists.appendEarlierRun(operation);
    }

    // The runs emit these four signals on this object; the core passes them on under the same
    // names.
    connect(this, &PackageManagerCorePrivate::installationStarted,
        core, &PackageManagerCore::installationStarted);
    connect(this, &PackageManagerCorePrivate::installationFinished,
        core, &PackageManagerCore::installationFinished);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted,
        core, &PackageManagerCore::uninstallationStarted);
    connect(this, &PackageManagerCorePrivate::uninstallationFinished,
        core, &PackageManagerCore::uninstallationFinished);
}

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    // Components go first: they still reach the core and its engines.
    m_componentLists.clearAllComponentLists();
    m_componentLists.clearUpdaterComponentLists();
}

// -- modes and status

bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicMarker == BinaryContent::InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicMarker == BinaryContent::UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicMarker == BinaryContent::UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicMarker == BinaryContent::PackageManagerMarker;
}

// False outside installer mode, and also when the ini file or its key is absent, since false is
// the default given to value().
bool PackageManagerCorePrivate::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    // Where the binary content's meta resources are registered.
    QSettings confInternal(QStringLiteral(":/metadata/config/config-internal.ini"),
        QSettings::IniFormat);
    return confInternal.value(QStringLiteral("offlineOnly"), false).toBool();
}

// The text is stored before the status, so a thread that sees the new status does not find the
// text of the one before. Calling without an error clears the old text.
void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    {
        QMutexLocker _(&m_errorMutex);
        m_error = error;
    }
    if (!error.isEmpty())
        qDebug().noquote() << withoutUserInfo(error);
    // The exchange returns the previous status, so the signal goes out only on a real change.
    // Setting Failure twice with different texts replaces the text but emits once.
    if (m_status.fetchAndStoreOrdered(status) == status)
        return;
    emit q->statusChanged(PackageManagerCore::Status(status));
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    const int status = m_status.loadAcquire();
    return status == PackageManagerCore::Canceled || status == PackageManagerCore::Failure;
}

// -- construction

void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    m_componentLists.clearSavedCheckStates();
    m_data.reset(new PackageManagerCoreData(params));
    m_componentsToInstallCalculated = false;

    // Needs m_data, which was made just above.
    if (!isInstaller())
        readMaintenanceConfigFiles(QCoreApplication::applicationDirPath());

    // The constructor rebuilt these operations from their records alone; here they are given the
    // core they belong to.
    for (RzUpdater::UpdateOperation *operation : m_operationLists.earlierRunOperations())
        operation->setValue(QStringLiteral("installer"), QVariant::fromValue(q));

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // The coordinator is one shared instance and initialize() may run again. Disconnecting first
    // leaves a single connection, so a started run resets the progress once.
    disconnect(this, &PackageManagerCorePrivate::installationStarted,
        coordinator, &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::installationStarted,
        coordinator, &ProgressCoordinator::reset);
    disconnect(this, &PackageManagerCorePrivate::uninstallationStarted,
        coordinator, &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted,
        coordinator, &ProgressCoordinator::reset);

    m_updaterApplication.updateSourcesInfo()->setFileName(QString());

    const Settings settings = m_data->settings();
    RzUpdater::PackagesInfo *packagesInfo = m_updaterApplication.packagesInfo();
    packagesInfo->setFileName(componentsXmlPath());
    // An installer sets its own name and version. Other modes keep what the record holds: a
    // recorded 2.3.0 stays, and only an empty version becomes 1.0.0.
    if (isInstaller() || packagesInfo->applicationName().isEmpty())
        packagesInfo->setApplicationName(settings.applicationName());
    if (isInstaller() || packagesInfo->applicationVersion().isEmpty())
        packagesInfo->setApplicationVersion(QStringLiteral("1.0.0"));

    if (isInstaller()) {
        m_updaterApplication.addUpdateSource(settings.applicationName(),
            settings.applicationName(), QString(), QUrl(QStringLiteral("resource://metadata/")), 0);
        // Adding the built-in source is not to count as a change to the sources record.
        m_updaterApplication.updateSourcesInfo()->setModified(false);
    }

    setupMetadataJob();

    RzUpdater::FileDownloaderFactory::setProxyFactory(q->proxyFactory());
}

void PackageManagerCorePrivate::checkOperationsSanity()
{
    // Has to come before the error is read below: this call points the record at the current file
    // and loads it if needed.
    const QList<QString> installedNames = localInstalledPackages().keys();
    m_packagesUnreadable = !isInstaller()
        && m_updaterApplication.packagesInfo()->error() != RzUpdater::PackagesInfo::NoError;
    QSet<QString> installed(installedNames.cbegin(), installedNames.cend());
    QSet<QString> operationComponents;
    for (const RzUpdater::UpdateOperation *operation : m_operationLists.earlierRunOperations()) {
        // Operations that name no component are left out, so they can be neither missing nor
        // orphaned.
        if (operation->hasValue(QStringLiteral("component")))
            operationComponents.insert(operation->value(QStringLiteral("component")).toString());
    }

    // subtract() changes the set it is called on, hence the copies. With packages a and b
    // installed and operations recorded for b and c, a is missing and c is orphaned.
    const QSet<QString> missing = QSet<QString>(installed).subtract(operationComponents);
    const QSet<QString> orphaned = QSet<QString>(operationComponents).subtract(installed);
    if (missing.isEmpty() && orphaned.isEmpty()) {
        qDebug() << "Operations sanity check succeeded.";
        return;
    }

    // Sorted, so that the log reads the same from run to run.
    QStringList missingNames = missing.values();
    QStringList orphanedNames = orphaned.values();
    missingNames.sort();
    orphanedNames.sort();
    qCritical() << "Operations missing for installed packages" << missingNames;
    qCritical() << "Orphaned operations" << orphanedNames;
    m_installationCorrupt = true;
}

// Gives the installed packages by name, and nothing for an installer. When two records share a
// name, the later one replaces the earlier.
QHash<QString, RzUpdater::PackageInfo> PackageManagerCorePrivate::localInstalledPackages()
{
    QHash<QString, RzUpdater::PackageInfo> installed;
    if (isInstaller())
        return installed;

    RzUpdater::PackagesInfo *packagesInfo = m_updaterApplication.packagesInfo();
    const QString fileName = componentsXmlPath();
    // The record follows the target directory, which scripts and pages change.
    if (packagesInfo->fileName() != fileName || !packagesInfo->isValid()) {
        packagesInfo->setFileName(fileName);
        if (packagesInfo->applicationName().isEmpty())
            packagesInfo->setApplicationName(m_data->settings().applicationName());
        if (packagesInfo->applicationVersion().isEmpty())
            packagesInfo->setApplicationVersion(QStringLiteral("1.0.0"));
    }
    if (packagesInfo->error() != RzUpdater::PackagesInfo::NoError) {
        qWarning().noquote() << packagesInfo->errorString(); // why, beside the status's what
        setStatus(PackageManagerCore::Failure,
            QCoreApplication::translate("Varnix", "Failure to read packages from: %1.")
                .arg(fileName));
    }

    const QList<RzUpdater::PackageInfo> records = packagesInfo->packageInfos();
    for (const RzUpdater::PackageInfo &record : records) {
        // A read failure has just set the status to Failure, so the loop ends at the first record
        // and the result is empty. A status that was Canceled or Failure on entry has the same
        // effect, whatever the file holds.
        if (statusCanceledOrFailed())
            break;
        installed.insert(record.name, record);
    }
    return installed;
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components)
        component->beginInstallation();
}

// -- operations

RzUpdater::UpdateOperation *PackageManagerCorePrivate::createOwnedOperation(const QString &name)
{
    RzUpdater::UpdateOperation *operation
        = RzUpdater::UpdateOperationFactory::instance().create(name);
    if (operation)
        m_operationLists.appendOwned(operation);
    return operation;
}

void PackageManagerCorePrivate::commitSessionOperations()
{
    // The run is final: backups kept for its rollback go now, so that no
    // later undo in this process brings back what the run replaced.
    for (RzUpdater::UpdateOperation *operation : m_operationLists.sessionOperations()) {
        // Operations that keep no backups give null here and are passed over.
        if (RollbackBackups *backups = RollbackBackups::of(operation))
            backups->dropRollbackBackups();
    }
    // Comes after the loop, which walks the session list that this call changes.
    m_operationLists.commitSessionOperations();
}

// Groups the operations by component, sorts the components by dependency and joins the groups in
// that order. Given a1, x, b1, a2, where x has no component and a depends on b, the result is x,
// b1, a1, a2: within a component the given order stays.
QList<RzUpdater::UpdateOperation *>
PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<RzUpdater::UpdateOperation *> &operations) const
{
    QList<RzUpdater::UpdateOperation *> sorted;
    QHash<QString, QList<RzUpdater::UpdateOperation *>> groups;
    QStringList owners;
    for (RzUpdater::UpdateOperation *operation : operations) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        if (name.isEmpty()) {
            sorted.append(operation);
            continue;
        }
        // A hash has no order of its own, so the owners are also listed as first met, which gives
        // the walk below a fixed start.
        if (!groups.contains(name))
            owners.append(name);
        groups[name].append(operation);
    }

    QHash<QString, Component *> byName;
    const QList<Component *> all = q->components(PackageManagerCore::All);
    for (Component *component : all) {
        // With two components of one name, the first in the list counts.
        if (!byName.contains(component->name()))
            byName.insert(component->name(), component);
    }

    // Only the owners and what they reach through dependencies are nodes.
    static const QRegularExpression versionPart(QStringLiteral("-.*"));
    DependencyGraph graph;
    QSet<QString> added;
    QStringList pending = owners;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        // A name can be queued several times, once for each component that needs it. Skipping
        // those already added also ends the walk when dependencies form a circle; the circle
        // itself is found by the sort.
        if (added.contains(name))
            continue;
        added.insert(name);
        graph.addNode(name);
        Component *component = byName.value(name);
        // A dependency with no known component stays in the graph as a node without edges of its
        // own.
        if (!component)
            continue;
        QStringList dependencies = component->dependencies();
        dependencies.replaceInStrings(versionPart, QString());
        graph.addEdges(name, dependencies);
        pending.append(dependencies);
    }

    const QStringList order = graph.sort();
    // Checked before the order is used, since a cycle leaves no order that puts each dependency
    // first.
    if (graph.hasCycle()) {
        throw Error(tr("Dependency cycle between components detected: '%1' and '%2'.")
            .arg(graph.cycle().first, graph.cycle().second));
    }
    // Components that are only dependencies own no operations; value() gives an empty list for
    // them and adds nothing.
    for (const QString &name : order)
        sorted.append(groups.value(name));
    return sorted;
}

// Builds an operation that describes a path without performing it. A path that is not a folder,
// even one that does not exist, becomes a Copy. Null when the factory knows no such operation.
RzUpdater::UpdateOperation *PackageManagerCorePrivate::createPathOperation(
    const QFileInfo &fileInfo, const QString &componentName)
{
    const bool isDir = fileInfo.isDir();
    RzUpdater::UpdateOperation *operation
        = createOwnedOperation(isDir ? QStringLiteral("Mkdir") : QStringLiteral("Copy"));
    if (!operation)
        return nullptr;
    const QString path = fileInfo.absoluteFilePath();
    if (isDir) {
        // As the Mkdir is not performed here, the folder it stands for is filled in by hand.
        operation->setValue(QStringLiteral("createddir"), path);
        operation->setArguments(QStringList(path));
    } else {
        // A Copy takes source and destination. There is no source here, so that place is left
        // empty and the path stands as the destination.
        operation->setArguments(QStringList() << QString() << path);
    }
    operation->setValue(QStringLiteral("component"), componentName);
    return operation;
}

// Each entry is a path, in which variables are replaced, and a flag that asks for a folder to be
// removed by force. The flag has no effect on files.
void PackageManagerCorePrivate::registerPathsForUninstallation(
    const QList<QPair<QString, bool>> &paths, const QString &componentName)
{
    for (const QPair<QString, bool> &entry : paths) {
        const QFileInfo info(replaceVariables(entry.first));
        RzUpdater::UpdateOperation *operation = createPathOperation(info, componentName);
        if (!operation)
            continue;
        const bool isDir = info.isDir();
        if (isDir) {
            operation->setValue(QStringLiteral("forceremoval"),
                entry.second ? QStringLiteral("true") : QStringLiteral("false"));
        }
        // createPathOperation() left the operation among the owned ones; moving it to the session
        // makes it part of this run's operations.
        m_operationLists.moveToSession(operation);

        // A folder to be removed by force needs no list of its contents. Without the flag,
        // everything in it is recorded singly: docs holding a.txt and sub/b.txt gives four
        // operations, for docs, a.txt, sub and b.txt. Only what exists at this moment is recorded.
        if (!isDir || entry.second)
            continue;
        // Hidden and system entries are asked for explicitly, because the iterator leaves them out
        // otherwise.
        QDirIterator it(info.absoluteFilePath(), QDir::AllEntries | QDir::Hidden | QDir::System
            | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (RzUpdater::UpdateOperation *inner = createPathOperation(it.fileInfo(),
                    componentName)) {
                m_operationLists.moveToSession(inner);
            }
        }
    }
}

// -- processes

bool PackageManagerCorePrivate::isProcessRunning(const QString &name,
    const QList<RzUpdater::ProcessInfo> &processes)
{
    // Names compare as the platform compares paths (case-sensitively here);
    // the base name, up to the first dot, also counts.
    for (const RzUpdater::ProcessInfo &process : processes) {
        if (process.name.isEmpty())
            continue;
        // baseName() drops the folder as well as the suffixes, so a process listed as
        // /opt/app/tool.bin.old also counts as "tool".
        if (RzUpdater::processImageMatches(process.name, name)
            || QFileInfo(process.name).baseName() == name) {
            return true;
        }
    }
    return false;
}

QStringList PackageManagerCorePrivate::runningProcessesOf(const QStringList &names) const
{
    // The processes are listed once, so all names are checked against the same moment. The result
    // keeps the order and spelling of the names given.
    const QList<RzUpdater::ProcessInfo> processes = RzUpdater::listRunningProcesses();
    QStringList running;
    for (const QString &name : names) {
        if (!name.isEmpty() && isProcessRunning(name, processes))
            running.append(name);
    }
    return running;
}

// -- component lists

void PackageManagerCorePrivate::componentListsChanged(ComponentLists::Change change)
{
    // Any change to the lists makes the calculated selection stale. Changes other than a deletion
    // stop after this, as the components still need their engine and resources.
    m_componentsToInstallCalculated = false;
    if (change != ComponentLists::Change::ComponentsDeleted)
        return;
    // The resources and the script engine served the components just gone.
    if (isUpdater() || isPackageManager())
        BinaryFormatEngineHandler::instance()->clear();
    m_componentScriptEngine.reset();
}

// -- paths and names

QString PackageManagerCorePrivate::targetDir() const
{
    // Read from the core's variable each time instead of being kept, so paths built from it follow
    // a changed target directory.
    return q->value(QStringLiteral("TargetDir"));
}

QString PackageManagerCorePrivate::configurationFileName() const
{
    // The second argument is the name used when the variable is not set.
    return q->value(QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml"));
}

QString PackageManagerCorePrivate::componentsXmlPath() const
{
    // With /opt/app/ as target and the default name this gives /opt/app/components.xml. A
    // configured name that is already an absolute path is taken as it is, without the target
    // directory.
    return QDir::toNativeSeparators(QDir(QDir::cleanPath(targetDir()))
        .absoluteFilePath(configurationFileName()));
}

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    // Both values go into one arg() call, so a %2 that happens to stand in the target path is not
    // taken for a place marker.
    return QStringLiteral("%1/%2").arg(targetDir(), m_data->settings().maintenanceToolName())
        + Platform::executableSuffix();
}

QString PackageManagerCorePrivate::replaceVariables(const QString &text) const
{
    return m_data->replaceVariables(text);
}

QString PackageManagerCorePrivate::installerBinaryPath()
{
    // The path of the running executable, whichever mode it runs in.
    return QCoreApplication::applicationFilePath();
}

} // namespace Varnix

