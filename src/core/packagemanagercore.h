#ifndef VARNIX_PACKAGEMANAGERCORE_H
#define VARNIX_PACKAGEMANAGERCORE_H

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtGui/QFont>
#include <QtQml/QJSValue>

#include "foundation/binarycontent.h"
#include "remote/protocol.h"

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
class QWidget;
QT_END_NAMESPACE

namespace RzUpdater {
class Update;
struct PackageInfo;
}

namespace Varnix {

class Component;
class ComponentModel;
class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class ScriptEngine;
class Settings;

// The one core object of the process: its mode, status, installer variables,
// settings and proxy access. Operations reach it through their value
// "installer"; the value interface may be used from pool threads.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5
    };
    Q_ENUM(Status)

    enum WizardPage {
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };
    Q_ENUM(WizardPage)

    // Selects the component lists that components() joins.
    enum ComponentType {
        Root = 0x1,
        Descendants = 0x2,
        Dependencies = 0x4,
        Replacements = 0x8,
        AllNoReplacements = Root | Descendants | Dependencies,
        All = AllNoReplacements | Replacements
    };
    Q_DECLARE_FLAGS(ComponentTypes, ComponentType)

    // magicMarker: the mode marker of the binary content; operations: the
    // operations it recorded. The elevated server of this run listens on
    // socketName and accepts key; empty ones are made fresh. Checks that the
    // recorded operations match the installed packages.
    explicit PackageManagerCore(qint64 magicMarker,
        const QList<StoredOperation> &operations = QList<StoredOperation>(),
        const QString &socketName = QString(), const QString &key = QString(),
        Protocol::Mode mode = Protocol::Production);
    ~PackageManagerCore() override;

    // Back to a fresh state for a wizard restart; params: the installer
    // variables of the command line.
    void reset(const QHash<QString, QString> &params);

    // The mode marker; the mode tests and setters are invokable below.
    qint64 magicMarker() const;

    // Status
    int status() const;
    QString error() const;
    void setStatus(int status, const QString &error = QString());

    // Values and installer variables
    QString replaceVariables(const QString &text) const;
    QStringList replaceVariables(const QStringList &texts) const;

    // A copy: proxy factories read the settings on pool threads. Changes go
    // through updateSettings, which applies them to the core's settings
    // under the lock of the installer variables; change must not call back
    // into the core.
    const Settings settings() const;
    void updateSettings(const std::function<void(Settings &)> &change);

    // A clone of the stored factory, or a new one on this core; the caller
    // owns it.
    PackageManagerProxyFactory *proxyFactory() const;
    // Takes ownership and hands a clone to the downloaders.
    void setProxyFactory(PackageManagerProxyFactory *factory);

    // The engines of the component scripts and of the control script,
    // created on first use and owned by the core.
    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    // The wizard as scripts see it; null without a GUI.
    QObject *guiObject() const;
    void setGuiObject(QObject *gui);

    // Process-wide switches, set at start-up before any worker thread runs.
    static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    // The font of virtual components in the component views (a copy).
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);

    // Components: the lists of the current mode selected by mask, in the
    // order roots, replacements, descendants or the updater's dependencies.
    QList<Component *> components(ComponentTypes mask) const;
    // Takes ownership of a root component.
    void appendRootComponent(Component *component);
    // name may carry a version requirement after the first "-" (A-1.0,
    // B->=2); null when nothing matches.
    Component *componentByName(const QString &name) const;
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    // Each component that depends on component, once per matching entry.
    QList<Component *> dependees(const Component *component) const;
    // The installed-packages table by name; empty for an installer.
    QHash<QString, RzUpdater::PackageInfo> localInstalledPackages();
    // Shows the "Corrupt_Installation_Error" box, once, when the construction
    // found the installed packages and the recorded operations at odds.
    // Start-up calls it once a control script could set its answers, so that
    // a run nobody watches never waits for it. False when the
    // installed-packages file could not be read: nothing may run on records
    // that are not known, and error() names the file.
    bool reportInstallationState();

    // Whether archives of the repository at that URL are checked against
    // their hash files; each repository decides for its own archives.
    bool testChecksum(const QUrl &repository) const;
    void setTestChecksum(const QUrl &repository, bool test);

    // The maintenance tool's ini file and network.xml in the target
    // directory. Throws Varnix::Error when the ini file cannot be written.
    void writeMaintenanceConfigFiles();

    // An offline installer makes a local repository in the target folder.
    static bool createLocalRepositoryFromBinary();
    static void setCreateLocalRepositoryFromBinary(bool create);
    // An essential component was installed: the tool restarts after the run.
    bool needsHardRestart() const;
    void setNeedsHardRestart(bool needsHardRestart);
    // Success, or an update run that left the tool to be written.
    bool finishedWithSuccess() const;
    // Writes the maintenance tool when a run left a write pending; a failure
    // is shown and the write stays pending.
    void writeMaintenanceTool();
    // The command-line update: every update (or only the essential ones)
    // installed with no one to answer.
    void updateComponentsSilently();

    // The results of the calculations (invokable below).
    QList<Component *> orderedComponentsToInstall() const;
    QString componentsToInstallError() const;
    QString installReason(Component *component) const;
    QList<Component *> componentsToUninstall() const;
    // Both calculations and, into displayText when given, an HTML summary
    // of what goes and what comes, grouped by reason.
    bool calculateComponents(QString *displayText = nullptr);
    void restoreCheckState();

    // The value key of a component that is to be installed, else 0.
    static quint64 componentSize(const Component *component, const QString &key);

    // Created on first use, refilled by the tree builders' reset signals.
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;

    // Component trees: the installed packages alone (package manager), or
    // the repositories' packages for the current mode. False with the
    // reason in status() and error().
    bool fetchLocalPackagesTree();
    bool fetchRemotePackagesTree();

    // Steps of the runs. downloadNeededArchives returns the number of
    // archives downloaded and throws Varnix::Error when one cannot be had
    // or the run was cancelled.
    int downloadNeededArchives(double partProgressSize);
    void rollBackInstallation();
    // The settings dialog changed proxies or repositories: fetch anew.
    void networkSettingsChanged();

    // What scripts call, in the order of the meta-object's methods.
    Q_INVOKABLE void setDependsOnLocalInstallerBinary();
    Q_INVOKABLE bool localInstallerBinaryUsed();
    // Programs start from an argument list, never through a shell.
    // [standard output up to a zero byte, exit code], or empty when the
    // program does not start. An undefined stdIn (omitted) leaves standard
    // input unopened; a text, even an empty one, is written and closed.
    Q_INVOKABLE QVariantList execute(const QString &program,
        const QStringList &arguments = QStringList(), const QJSValue &stdIn = QJSValue());
    Q_INVOKABLE bool executeDetached(const QString &program,
        const QStringList &arguments = QStringList(),
        const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;
    Q_INVOKABLE bool operationExists(const QString &name);
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);
    // requirement: an optional operator of <, = and > characters and a
    // version; "=" compares the texts exactly.
    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);
    Q_INVOKABLE static QString findLibrary(const QString &name,
        const QStringList &paths = QStringList());
    Q_INVOKABLE static QString findPath(const QString &name,
        const QStringList &paths = QStringList());
    // The executable the maintenance-tool writer copies instead of the
    // running one.
    Q_INVOKABLE void setVarnixHostBinary(const QString &path);
    // Values and installer variables
    Q_INVOKABLE bool containsValue(const QString &key) const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    Q_INVOKABLE QStringList values(const QString &key,
        const QStringList &defaultValue = QStringList()) const;
    Q_INVOKABLE bool sharedFlag(const QString &key) const;
    Q_INVOKABLE void setSharedFlag(const QString &key, bool value = true);
    // Repositories as a person types them (URLs or local paths).
    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);
    Q_INVOKABLE void setTemporaryRepositories(const QStringList &repositories,
        bool replace = false);
    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);
    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    Q_INVOKABLE bool fileExists(const QString &filePath) const;
    // Install and uninstall calculations over the checked components.
    Q_INVOKABLE bool calculateComponentsToInstall();
    Q_INVOKABLE bool calculateComponentsToUninstall();
    // Modes
    Q_INVOKABLE bool isInstaller() const;
    Q_INVOKABLE bool isOfflineOnly() const;
    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE bool isUninstaller() const;
    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE bool isUpdater() const;
    Q_INVOKABLE void setPackageManager();
    Q_INVOKABLE bool isPackageManager() const;
    // Throws Varnix::Error when the elevated server cannot be had.
    Q_INVOKABLE bool gainAdminRights();
    Q_INVOKABLE void dropAdminRights();
    // Bytes the components to install need on the target and temporary
    // volumes.
    Q_INVOKABLE qulonglong requiredDiskSpace() const;
    Q_INVOKABLE qulonglong requiredTemporaryDiskSpace() const;
    // Whether a running process's image is the name, its file name or its
    // absolute path.
    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    // Ends the process whose executable is that whole path; true when none
    // runs or it ended, false when it could not be ended.
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath) const;
    // Requests to the wizard for a user interface of the component; false
    // when the component has none of that name.
    Q_INVOKABLE bool addWizardPage(Varnix::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPage(Varnix::Component *component, const QString &name);
    Q_INVOKABLE bool addWizardPageItem(Varnix::Component *component, const QString &name,
        int page);
    Q_INVOKABLE bool removeWizardPageItem(Varnix::Component *component, const QString &name);
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(Varnix::Component *component,
        const QString &name, const QString &callbackName);

public slots:
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    void interrupt();
    void setCanceled();
    void languageChanged();
    void setCompleteUninstallation(bool complete);
    void cancelMetaInfoJob();
    void componentsToInstallNeedsRecalculation();

signals:
    void aboutCalculateComponentsToInstall();
    void finishedCalculateComponentsToInstall();
    void aboutCalculateComponentsToUninstall();
    void finishedCalculateComponentsToUninstall();
    void componentAdded(Varnix::Component *comp);
    void rootComponentsAdded(QList<Varnix::Component *> components);
    void updaterComponentsAdded(QList<Varnix::Component *> components);
    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Varnix::PackageManagerCore::Status status);
    // Relayed by the wizard, for scripts that follow the pages.
    void currentPageChanged(int page);
    void finishButtonClicked();
    void metaJobProgress(int progress);
    void metaJobInfoMessage(const QString &message);
    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Varnix::Component *> &rootComponents);
    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Varnix::Component *> &componentsWithUpdates);
    void installationStarted();
    void installationInterrupted();
    void installationFinished();
    void updateFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void titleMessageChanged(const QString &title);
    void wizardPageInsertionRequested(QWidget *widget,
        Varnix::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
        Varnix::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Varnix::Component *component, const QString &name,
        const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);
    void coreNetworkSettingsChanged();
    void guiObjectChanged(QObject *gui);

public:
    // The engine's state, for the runs that work on it.
    PackageManagerCorePrivate *engine() const { return d.get(); }

private:
    // One build of a component tree.
    struct ComponentBuildData;
    // The steps of the updater's build.
    class UpdaterBuild;

    QList<Component *> componentsMarkedForInstallation() const;
    static ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName);
    bool fetchAllPackages(const QList<RzUpdater::Update *> &remotes,
        const QHash<QString, RzUpdater::PackageInfo> &installed);
    bool fetchUpdaterPackages(const QList<RzUpdater::Update *> &remotes,
        const QHash<QString, RzUpdater::PackageInfo> &installed);
    bool registerRemoteComponent(ComponentBuildData &data, Component *component);
    void recordReplacements(QMap<QString, Component *> &components,
        const ComponentBuildData &data);
    void refreshDisplayVersions(const QString &key);

    std::unique_ptr<PackageManagerCorePrivate> d;
};

} // namespace Varnix

Q_DECLARE_OPERATORS_FOR_FLAGS(Varnix::PackageManagerCore::ComponentTypes)
Q_DECLARE_METATYPE(Varnix::PackageManagerCore *)

#endif // VARNIX_PACKAGEMANAGERCORE_H
