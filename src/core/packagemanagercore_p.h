#ifndef VARNIX_PACKAGEMANAGERCORE_P_H
#define VARNIX_PACKAGEMANAGERCORE_P_H

#include "foundation/binarycontent.h"
#include "core/packagemanagercore.h"
#include "config/packagemanagercoredata.h"
#include "config/packagesinfo.h"
#include "config/updaterapplication.h"
#include "components/componentmodel.h"
#include "core/componentlists.h"
#include "core/installercalculator.h"
#include "core/operationlists.h"
#include "core/operationrunner.h"
#include "core/uninstallercalculator.h"
#include "repositories/metadatajob.h"
#include "repositories/updatefinder.h"
#include "platform/processinfo.h"
#include "remote/remotefileengine.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <memory>
#include <vector>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QXmlStreamReader;
class QNetworkProxy;
QT_END_NAMESPACE

namespace RzUpdater {
class UpdateOperation;
}

namespace Varnix {

// Whether the run may write to a folder without elevation: a temporary file
// made from probeName (a QTemporaryFile template) can be created in it.
bool canWriteInto(const QString &directory, const QString &probeName);

class Component;
class Error;
class PackageManagerProxyFactory;
class Repository;
class ScriptEngine;

// The core's state. Lives in the main thread; its runs take their operation
// steps to the pool through the operation runner.
class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    // operations: the records of earlier runs as the binary content holds
    // them; unknown or unreadable ones are dropped with a warning.
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker,
        const QList<StoredOperation> &operations = QList<StoredOperation>());
    ~PackageManagerCorePrivate() override;

    // Modes and status
    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    bool isOfflineOnly() const;
    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;

    // Builds the core data from params, reads the maintenance files outside
    // installer mode and sets up the installed-packages records.
    void initialize(const QHash<QString, QString> &params);
    // Compares installed packages with the components recorded operations
    // name; logs a mismatch, which reportInstallationState() shows.
    void checkOperationsSanity();

    static void callBeginInstallation(const QList<Component *> &components);

    // Operations
    // Null for an unknown name; the operation stays among the owned ones.
    RzUpdater::UpdateOperation *createOwnedOperation(const QString &name);
    // The run is final: its operations join the recorded ones.
    void commitSessionOperations();
    // Operations without a component first, then each component's after
    // those of the components it depends on. Throws Varnix::Error on a
    // dependency cycle among the components that own operations or that
    // these depend on; a cycle elsewhere does not matter here.
    QList<RzUpdater::UpdateOperation *> sortOperationsBasedOnComponentDependencies(
        const QList<RzUpdater::UpdateOperation *> &operations) const;
    RzUpdater::UpdateOperation *createPathOperation(const QFileInfo &fileInfo,
        const QString &componentName);
    void registerPathsForUninstallation(const QList<QPair<QString, bool>> &paths,
        const QString &componentName);

    // Processes
    static bool isProcessRunning(const QString &name,
        const QList<RzUpdater::ProcessInfo> &processes);
    QStringList runningProcessesOf(const QStringList &names) const;

    // Paths and names
    QString targetDir() const;
    QString configurationFileName() const;
    // The installed-packages file: the configured file name inside the
    // target directory.
    QString componentsXmlPath() const;
    QString maintenanceToolName() const;
    QString replaceVariables(const QString &text) const;
    static QString installerBinaryPath();

    QHash<QString, RzUpdater::PackageInfo> localInstalledPackages();

    // The maintenance tool's ini file and network.xml in the target
    // directory. Writing throws Varnix::Error when the ini file fails.
    void writeMaintenanceConfigFiles();
    void readMaintenanceConfigFiles(const QString &targetDir);

    // Runs. Each returns whether it succeeded; the status and error text
    // say why not.
    bool runInstaller();
    bool runPackageUpdater();
    bool runUninstaller();
    // One component's operations with the Retry question, and its record in
    // the installed-packages file. Throws Varnix::Error.
    void installComponent(Component *component, double operationShare, bool adminRightsGained);
    // Returns once none of the components' processes runs or they are to be
    // ignored; throws Varnix::Error when the run is cancelled.
    void stopProcessesForUpdates(const QList<Component *> &components);
    // Each operation an undo reached, and whether its undo succeeded.
    using UndoneOperations = QList<QPair<RzUpdater::UpdateOperation *, bool>>;
    // Undoes the operations in list order. Given undone, the undo is one a
    // failed run takes back: each operation that can is asked to keep what
    // it removes, and each one reached is listed there as it is undone.
    void runUndoOperations(const QList<RzUpdater::UpdateOperation *> &undoOperations,
        double progressSize, bool adminRightsGained, UndoneOperations *undone = nullptr);
    // Performs undone operations again, latest undo first, so that what a
    // failed update took away is back; a failure is logged and the rest go on.
    void redoUndoneOperations(const UndoneOperations &undone, bool adminRightsGained);
    void deleteMaintenanceTool();

    // The maintenance tool beside the product: executable, data file,
    // configuration files and, for an installer, the uninstall entry.
    // Throws Varnix::Error; the write then stays pending.
    void writeMaintenanceTool(QList<RzUpdater::UpdateOperation *> operations);
    void writeMaintenanceToolBinary(QFileDevice *input, qint64 size, bool minimalTrailer);
    // The uninstall entry's key; empty when there is no product id and
    // createProductId is false.
    QString registerPath(bool createProductId);
    void registerMaintenanceTool(const QString &keyPath);
    void unregisterMaintenanceTool();

    // Milliseconds between checks while nobody answers the stop-processes
    // question; tests shorten it.
    int m_stopProcessesRetryInterval = 1000;

    PackageManagerCore *q;
    qint64 m_magicMarker;
    // Replaced only by initialize, which runs while no operation does.
    std::unique_ptr<PackageManagerCoreData> m_data;

    // Read from pool threads while the main thread changes it.
    QAtomicInt m_status = PackageManagerCore::Unfinished;
    mutable QMutex m_errorMutex;
    QString m_error;

    bool m_needsHardRestart = false;
    bool m_installationCorrupt = false; // found by the sanity check, not yet shown
    bool m_packagesUnreadable = false;  // the installed-packages file
    bool m_completeUninstallation = false;
    bool m_installTargetPrepared = false; // an install run made or took its target folder
    bool m_needToWriteMaintenanceTool = false;
    bool m_componentsToInstallCalculated = false;
    bool m_remotePackagesCached = false;
    bool m_metadataFetched = false;
    bool m_updateSourcesAdded = false;
    QString m_replacementInstallerBinary;

    // Whether a repository asks for archive checksums, by repository URL:
    // one repository's choice never switches checks off for another.
    QHash<QUrl, bool> m_testChecksum;

    std::unique_ptr<PackageManagerProxyFactory> m_proxyFactory;
    // File access goes through the elevated server while it is connected.
    std::unique_ptr<RemoteFileEngineHandler> m_remoteFileEngineHandler;

    // Script and GUI services
    // Created on first use as children of the core and deleted by this
    // part. Declared before the component and operation lists, so that
    // what was made in an engine goes before the engine; the component
    // engine goes too whenever its components do.
    std::unique_ptr<ScriptEngine> m_componentScriptEngine;
    std::unique_ptr<ScriptEngine> m_controlScriptEngine;
    QObject *m_guiObject = nullptr;                        // not owned
    QHash<QString, bool> m_sharedFlags;
    bool m_dependsOnLocalInstallerBinary = false;

    // Owns the installed-packages and update-sources records.
    RzUpdater::Application m_updaterApplication;

    // The trees' and the updater's components with their replacements.
    ComponentLists m_componentLists;

    // Operations made and not handed on, recorded by earlier runs, and
    // performed by this one.
    OperationLists m_operationLists;
    OperationRunner m_operationRunner;

    // Component trees and calculations
    // Gives the metadata job the core and relays its messages and progress.
    void setupMetadataJob();
    bool fetchMetaInformationFromRepositories();
    bool addUpdateResourcesFromRepositories(bool parseChecksum);
    QList<RzUpdater::Update *> remotePackages();
    // Takes the components of the table into the lists (the table is
    // emptied) unless it fails before; false with the reason set.
    bool buildComponentTree(QMap<QString, Component *> &components, bool loadScripts);
    // Created on first use over the current lists; cleared before each
    // calculation.
    InstallerCalculator *installerCalculator();
    UninstallerCalculator *uninstallerCalculator();
    void clearInstallerCalculator();
    void clearUninstallerCalculator();
    // Both calculations, the install actions and the sizes after a check
    // state changed; takes only what changed where the result is that of a
    // calculation from scratch.
    void recalculateComponents();

    // What the last recalculateComponents worked on and found, valid while
    // the lists, the mode and the package records stay and the calculators
    // are those it used. The flags follow the components' states, per list
    // position: marked for installation, uninstallation requested, and
    // counted as installed.
    struct CalculationBasis
    {
        bool valid = false;
        quint64 treeGeneration = 0;
        qint64 marker = 0;
        quint64 packagesRevision = 0;
        quint64 stamp = 0;  // the change clock when it ended
        QList<Component *> all;
        QList<Component *> candidates;         // the roots and their descendants
        QList<Component *> roots;
        QList<Component *> packageComponents;  // the component of each installed package
        QHash<const Component *, int> candidatePosition;
        QHash<const Component *, int> allPosition;
        QMultiHash<const Component *, int> packagePosition;
        std::vector<bool> marked;
        std::vector<bool> requested;
        std::vector<bool> installed;
        // By address: set operations over thousands of components then
        // read two arrays instead of hash nodes spread over the heap.
        std::vector<Component *> toInstall;
        std::vector<Component *> toUninstall;
    };
    bool calculationBasisReusable() const;
    void rebuildCalculationBasis();
    void updateCalculationFlags(const QList<Component *> &changed, QList<Component *> *deselected,
        QList<Component *> *selected);
    bool keepComponentsToInstall(const QList<Component *> &changed,
        const QList<Component *> &deselected, const QList<Component *> &selected);
    void updateInstallActions(const QList<Component *> &changed, bool reusable,
        std::vector<Component *> toInstall);
    CalculationBasis m_calculationBasis;

    std::unique_ptr<MetadataJobCore> m_metadataJobCore;   // before the job that uses it
    MetadataJob m_metadataJob;
    std::unique_ptr<RzUpdater::UpdateFinder> m_updateFinder;
    std::unique_ptr<InstallerCalculator> m_installerCalculator;
    std::unique_ptr<UninstallerCalculator> m_uninstallerCalculator;
    std::unique_ptr<ComponentModel> m_defaultModel;
    std::unique_ptr<ComponentModel> m_updaterModel;

    // The question after a refused elevation; true (Ok) when the person says
    // they started the server by hand.
    static bool askAfterRefusedElevation(const QString &identifier, const QString &title,
        const QString &text);
    // Whether the runs must gain administrator rights for these components.
    static bool anyRequiresAdminRights(const QList<Component *> &components);

signals:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();

private:
    // Drops what was worked out from the components or served them.
    void componentListsChanged(ComponentLists::Change change);
    QNetworkProxy readProxy(QXmlStreamReader &reader);
    QSet<Repository> readNetworkRepositories(QXmlStreamReader &reader, bool isDefault);

    // The runs' own steps.
    void prepareTargetDirectory(const QString &target, bool *adminRightsGained);
    void createLocalRepository(const QString &target, double operationShare,
        bool *adminRightsGained);
    // installComponent's steps: one operation with the Retry question (true
    // once a retry performed it; ignore set when the person passes it
    // over), and the component's records once all its operations ran.
    void performComponentOperation(Component *component, RzUpdater::UpdateOperation *operation,
        double operationShare, bool adminRightsGained);
    bool retryFailedOperation(Component *component, RzUpdater::UpdateOperation *operation,
        bool *ignore);
    void recordInstalledComponent(Component *component);
    // The steps the install and the update run share: their start, the
    // checks before anything is downloaded (networkError: the text when
    // the installer's own binary is needed but lies on a network path),
    // and their end, which returns succeeded.
    void beginInstallRun();
    void prepareComponentsForRun(const QList<Component *> &components,
        const QString &networkError);
    bool endInstallRun(bool succeeded, const QString &text, bool adminRightsGained);
    void failRun(const Error &error);
    bool targetMayBeRemovedWhole() const;
    // The update run's ends. Once it has installed, the versions it undid
    // and their folders go for good (folders a new version uses stay);
    // after a failure, the undone versions come back and the records are
    // as the run found them.
    void dropReplacedVersions(UndoneOperations *undone,
        const QList<RzUpdater::UpdateOperation *> &folders,
        const QList<RzUpdater::UpdateOperation *> &newOperations);
    void takeBackUpdate(const UndoneOperations &undone, bool adminRightsGained);
};

} // namespace Varnix

#endif // VARNIX_PACKAGEMANAGERCORE_P_H
