#ifndef VARNIX_COMPONENT_H
#define VARNIX_COMPONENT_H

#include "components/componentmodelhelper.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtQml/QJSValue>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace RzUpdater {
class Update;
class UpdateOperation;
struct PackageInfo;
}

namespace Varnix {

class PackageManagerCore;

// One installable package of the component tree: its values (most copied
// from a package record), children, licences, forms, translations, script
// context and install operations. Created without a QObject parent: a root
// belongs to the core, every other component to its parent.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList archives READ archives)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)

public:
    explicit Component(PackageManagerCore *core);
    ~Component() override;

    // The name of the script function that validates this component's
    // dynamic wizard page; empty: none.
    QString validatorCallbackName;

    // Throw Varnix::Error when a licence, form or translation cannot be read
    // or a record names a file that is not a plain name; values stored
    // before stay.
    void loadDataFromPackage(const RzUpdater::Update &package);
    void loadDataFromPackage(const RzUpdater::PackageInfo &package);

    QString name() const;
    QString displayName() const;
    PackageManagerCore *packageManagerCore() const;
    Component *parentComponent() const;
    QString localTempPath() const;
    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);

    // The credentials of the package's repository, for the archive download
    // only: they are kept apart from the values, which scripts can read, and
    // no installer variable is replaced in them.
    void setRepositoryCredentials(const QString &username, const QString &password);
    QString repositoryUsername() const;
    QString repositoryPassword() const;

    QHash<QString, QString> variables() const;
    // Display name -> (file name, text).
    QHash<QString, QPair<QString, QString>> licenses() const;
    QList<QPair<QString, bool>> pathsForUninstallation() const;
    QStringList downloadableArchives() const;
    QStringList stopProcessForUpdateRequests() const;

    QStringList dependencies() const;
    QStringList autoDependencies() const;
    QStringList archives() const;
    QStringList userInterfaces() const;

    // Takes ownership of child, detaching it from its former parent first.
    // Throws Varnix::Error in updater mode.
    void appendComponent(Component *child);
    QList<Component *> descendantComponents() const;
    // The order of components in trees and lists: the higher
    // "SortingPriority" first, then the display name.
    static bool sortsBefore(const Component *left, const Component *right);

    bool isVirtual() const;
    bool isForcedInstallation() const;
    bool isSelected() const;
    bool isSelectedForInstallation() const;
    bool autoCreateOperations() const;

    // After this the engine's list of performed operations owns them.
    void markInstallationPerformed();
    bool operationsCreatedSuccessfully() const;
    QString operationsCreationError() const;
    // Sums the sizes of the tree below into "UncompressedSizeSum" (those to
    // install or kept installed).
    quint64 updateUncompressedSize();
    // The same where only stale components (each with its ancestors) may
    // have changed their sums since the last: the others give their last.
    quint64 updateUncompressedSize(const QSet<const Component *> &stale);

    // Script and operations
    void loadComponentScript();
    void loadComponentScript(const QString &fileName);
    QJSValue scriptContext() const;
    void languageChanged();
    QList<RzUpdater::UpdateOperation *> operations();
    // A new operation owned by the caller, or null.
    RzUpdater::UpdateOperation *createOperation(const QString &operationName,
        const QStringList &parameters);
    RzUpdater::UpdateOperation *createOperation(const QString &operationName,
        const QString &parameter1 = QString(), const QString &parameter2 = QString(),
        const QString &parameter3 = QString(), const QString &parameter4 = QString(),
        const QString &parameter5 = QString(), const QString &parameter6 = QString(),
        const QString &parameter7 = QString(), const QString &parameter8 = QString(),
        const QString &parameter9 = QString(), const QString &parameter10 = QString());
    // Take ownership of operation.
    void addOperation(RzUpdater::UpdateOperation *operation);
    void addElevatedOperation(RzUpdater::UpdateOperation *operation);
    bool validatePage();

signals:
    void loaded();
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

public slots:
    void setAutoCreateOperations(bool autoCreateOperations);

private slots:
    void updateModelData(const QString &key, const QString &value);

public:
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    // Null when there is no form of that object name or it was deleted.
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;

    Q_INVOKABLE virtual void beginInstallation();
    Q_INVOKABLE virtual void createOperations();
    Q_INVOKABLE virtual void createOperationsForArchive(const QString &archive);
    Q_INVOKABLE virtual void createOperationsForPath(const QString &path);

    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);

    // Create an operation and append it; false when no operation has that
    // name. Undefined and null arguments are omitted, an empty text is kept.

    Q_INVOKABLE bool addOperation(const QString &operation,
        const QJSValue &parameter1 = QJSValue(), const QJSValue &parameter2 = QJSValue(),
        const QJSValue &parameter3 = QJSValue(), const QJSValue &parameter4 = QJSValue(),
        const QJSValue &parameter5 = QJSValue(), const QJSValue &parameter6 = QJSValue(),
        const QJSValue &parameter7 = QJSValue(), const QJSValue &parameter8 = QJSValue(),
        const QJSValue &parameter9 = QJSValue(), const QJSValue &parameter10 = QJSValue());
    Q_INVOKABLE bool addOperation(const QString &operation, const QStringList &parameters);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation,
        const QJSValue &parameter1 = QJSValue(), const QJSValue &parameter2 = QJSValue(),
        const QJSValue &parameter3 = QJSValue(), const QJSValue &parameter4 = QJSValue(),
        const QJSValue &parameter5 = QJSValue(), const QJSValue &parameter6 = QJSValue(),
        const QJSValue &parameter7 = QJSValue(), const QJSValue &parameter8 = QJSValue(),
        const QJSValue &parameter9 = QJSValue(), const QJSValue &parameter10 = QJSValue());
    Q_INVOKABLE bool addElevatedOperation(const QString &operation,
        const QStringList &parameters);

    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);
    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);
    Q_INVOKABLE void addDependency(const QString &newDependency);

    Q_INVOKABLE bool isDefault() const;
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;
    // The same rule, with whether a name is to be installed asked of a
    // caller that keeps its selection in another form.
    bool isAutoDependOn(const std::function<bool(const QString &)> &isToInstall) const;
    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE bool isInstalled() const;
    Q_INVOKABLE bool installationRequested() const;
    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;
    Q_INVOKABLE bool uninstallationRequested() const;
    Q_INVOKABLE bool isFromOnlineRepository() const;
    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    bool isUpdateAvailable() const;
    Q_INVOKABLE bool updateRequested() const;
    Q_INVOKABLE bool componentChangeRequested() const;

private:
    // Null stale: every sum is made again.
    quint64 sumUncompressedSize(const QSet<const Component *> *stale);
    void loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash);
    void loadTranslations(const QDir &directory, const QStringList &nameFilters);
    void loadUserInterfaces(const QDir &directory, const QStringList &nameFilters);
    QString metaFolder(const QStringList &fileNames) const;
    QJSValue callScriptHook(const QString &name, const QJSValueList &arguments = QJSValueList()) const;
    bool isChecksumBesideItsArchive(const QString &path) const;
    void detachFromParent();

    friend class ComponentModelHelper;
    std::unique_ptr<ComponentPrivate> d;
};

} // namespace Varnix

Q_DECLARE_METATYPE(Varnix::Component *)
Q_DECLARE_METATYPE(QList<Varnix::Component *>)

#endif // VARNIX_COMPONENT_H
