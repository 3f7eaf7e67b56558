/*
 * Builds the component trees, either from the installed packages alone or from repository
 * metadata. A remote fetch downloads the metadata, registers its directories as update sources,
 * lets the finder turn them into update records and makes components from those. Three flags,
 * m_metadataFetched, m_updateSourcesAdded and m_remotePackagesCached, let a later fetch skip a
 * finished stage, and a new download clears them all. Components pass from the builders to the
 * component lists, which own them from then on, so a failing build deletes only what the lists
 * have not taken. The status carries the outcome, and a cancelled or failed one stops the work.
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentchecker.h"
#include "components/componentindex.h"
#include "config/packagemanagerproxyfactory.h"
#include "config/packagesinfo.h"
#include "config/settings.h"
#include "config/updatesourcesinfo.h"
#include "core/installercalculator.h"
#include "core/updatechoice.h"
#include "foundation/errors.h"
#include "foundation/loggingutils.h"
#include "gui/messageboxhandler.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/metadatajob.h"
#include "repositories/update.h"
#include "repositories/updatefinder.h"
#include "foundation/xmlguard.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtXml/QDomDocument>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <algorithm>
#include <memory>

namespace Varnix {

namespace {

const QString NameKey = QStringLiteral("Name");
const QString VersionKey = QStringLiteral("Version");
const QString EssentialKey = QStringLiteral("Essential");
const QString ReplacesKey = QStringLiteral("Replaces");
const QString ReleaseDateKey = QStringLiteral("ReleaseDate");
const QString InstalledVersionKey = QStringLiteral("InstalledVersion");

QStringList splitCommaList(const QString &text)
{
    // Empty parts are dropped, so an absent value gives an empty list and not a list with one
    // empty name.
    return text.split(commaSeparatorRegExp(), Qt::SkipEmptyParts);
}

QString recordValue(const RzUpdater::Update *update, const QString &key)
{
    return update->data(key).toString();
}

bool isTrue(const QString &value)
{
    return value.toLower() == QLatin1String("true");
}

QDate releaseDate(const RzUpdater::Update *update)
{
    // An absent or unreadable date gives an invalid QDate, which sorts before every valid one;
    // such a record is never newer than a known date.
    return QDate::fromString(recordValue(update, ReleaseDateKey), Qt::ISODate);
}

// The builders throw nothing on: a thrown error ends the build with its
// message as the status text and in a box.
void reportBuildError(PackageManagerCorePrivate *d, const Error &error)
{
    d->setStatus(PackageManagerCore::Failure, error.message());
    MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(), QStringLiteral("Error"),
        PackageManagerCore::tr("Error"), error.message());
}

} // namespace

// The accepted components by name, the installed packages, and what each
// replacing component replaces.
struct PackageManagerCore::ComponentBuildData
{
    QMap<QString, Component *> components;
    QHash<QString, RzUpdater::PackageInfo> installedPackages;
    // A component with Replaces set to a,b is stored here with the list a, b.
    // registerRemoteComponent fills the table, and recordReplacements reads it once all components
    // are known.
    QHash<Component *, QStringList> replacementToExchangeables;
    QString lastLoggedPath;
};

namespace {

// What the metadata job needs of the core, answered by the core.
class CoreOfMetadataJob : public MetadataJobCore
{
public:
    CoreOfMetadataJob(PackageManagerCore *core, PackageManagerCorePrivate *corePrivate)
        : m_core(core)
        , d(corePrivate)
    {}

    bool isInstaller() const override { return m_core->isInstaller(); }
    bool isOfflineOnly() const override { return m_core->isOfflineOnly(); }
    bool isUpdater() const override { return m_core->isUpdater(); }
    bool isPackageManager() const override { return m_core->isPackageManager(); }
    QString value(const QString &key) const override { return m_core->value(key); }
    Settings settings() const override { return m_core->settings(); }
    void updateSettings(const std::function<void(Settings &)> &change) override
    {
        m_core->updateSettings(change);
    }
    RzUpdater::FileDownloaderProxyFactory *proxyFactory() const override
    {
        return m_core->proxyFactory();
    }
    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
        const QString &password) override
    {
        // The factory is made on first need. It gets a function and not a copy of the settings, so
        // it can read them as they are at the time of the call.
        if (!d->m_proxyFactory) {
            PackageManagerCore *core = m_core;
            d->m_proxyFactory.reset(new PackageManagerProxyFactory(
                [core] { return core->settings(); }));
        }
        d->m_proxyFactory->setProxyCredentials(proxy, user, password);
        RzUpdater::FileDownloaderFactory::setProxyFactory(m_core->proxyFactory());
    }
    void writeMaintenanceConfigFiles() override { m_core->writeMaintenanceConfigFiles(); }

private:
    PackageManagerCore *m_core;
    PackageManagerCorePrivate *d;
};

} // namespace

// -- private steps

void PackageManagerCorePrivate::setupMetadataJob()
{
    if (!m_metadataJobCore)
        m_metadataJobCore.reset(new CoreOfMetadataJob(q, this));
    // The job is a member and is used again by later fetches: old connections must go first, or
    // each message would be passed on twice, and the job must not delete itself.
    m_metadataJob.disconnect();
    m_metadataJob.setAutoDelete(false);
    m_metadataJob.setPackageManagerCore(m_metadataJobCore.get());
    connect(&m_metadataJob, &RzJob::infoMessage, q,
        [this](RzJob *, const QString &message) { emit q->metaJobInfoMessage(message); });
    connect(&m_metadataJob, &RzJob::progress, q,
        [this](RzJob *, quint64 processed, quint64 total) {
            // A whole percentage, rounded down: 1 of 3 gives 33. A total of zero is reported as 0,
            // which avoids a division by zero.
            emit q->metaJobProgress(total == 0 ? 0 : int(processed * 100 / total));
        });
}

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories()
{
    // A successful download is kept until the flag is cleared; a failed or cancelled one leaves it
    // unset, so the next call tries again.
    if (m_metadataFetched)
        return true;

    // The later stages depend on this metadata, so their cached results go as well.
    m_metadataFetched = false;
    m_updateSourcesAdded = false;
    m_remotePackagesCached = false;
    setupMetadataJob();
    try {
        m_metadataJob.start();
        // Blocks until the job ends. Errors reach this code in two ways, thrown or left in the
        // job, and both end as a status.
        m_metadataJob.waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure,
            PackageManagerCore::tr("Could not retrieve meta information: %1")
                .arg(error.message()));
        return false;
    }
    // A cancel stays a person's cancel, not a failure of the fetch.
    if (m_metadataJob.error() == RzJob::Canceled) {
        setStatus(PackageManagerCore::Canceled, m_metadataJob.errorString());
        return false;
    }
    if (m_metadataJob.error() != RzJob::NoError) {
        setStatus(PackageManagerCore::Failure, m_metadataJob.errorString());
        return false;
    }
    m_metadataFetched = true;
    return true;
}

bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool parseChecksum)
{
    if (m_updateSourcesAdded)
        return true;
    const QList<Metadata> metadata = m_metadataJob.metadata();
    // No metadata is no failure here; there is just nothing to add.
    if (metadata.isEmpty()) {
        m_updateSourcesAdded = true;
        return true;
    }

    RzUpdater::UpdateSourcesInfo *sources = m_updaterApplication.updateSourcesInfo();
    sources->refresh();
    const Settings settings = m_data->settings();
    if (isInstaller()) {
        m_updaterApplication.addUpdateSource(settings.applicationName(),
            settings.applicationName(), QString(), QUrl(QStringLiteral("resource://metadata/")),
            0);
        sources->setModified(false);
    }
    m_remotePackagesCached = false;
    m_updateSourcesAdded = false;

    const QString addFailed = PackageManagerCore::tr("Could not add temporary update source "
        "information.");
    // Maps a repository's address to its own checksum setting. A repository without a Checksum
    // element gets no entry in either branch below, so an absent entry stays distinct from false.
    m_testChecksum.clear();
    for (const Metadata &data : metadata) {
        // Asked for each repository, so a cancel during a long list takes effect early; the flag
        // for added sources stays false.
        if (statusCanceledOrFailed())
            return false;
        if (parseChecksum && data.checksum != Metadata::NotRead) {
            // The job read this file whole a moment ago.
            if (data.checksum != Metadata::NoChecksumElement)
                m_testChecksum.insert(data.repository.url(), data.checksum == Metadata::ChecksumTrue);
        } else if (parseChecksum) {
            // The job did not read the checksum element, so the file is parsed here. A file that
            // cannot be opened or parsed fails the whole step; the log has the detail, the status
            // a general text.
            QFile updates(data.directory + QLatin1String("/Updates.xml"));
            if (!updates.open(QIODevice::ReadOnly)) {
                qDebug().noquote() << "Error opening Updates.xml:" << updates.errorString();
                setStatus(PackageManagerCore::Failure, addFailed);
                return false;
            }
            QDomDocument document;
            QString message;
            int line = 0;
            int column = 0;
            if (!XmlGuard::setContent(&document, &updates, &message, &line, &column)) {
                qDebug().noquote() << QString::fromLatin1("Parse error in file %4: %1 at line %2 "
                    "col %3").arg(message).arg(line).arg(column).arg(updates.fileName());
                setStatus(PackageManagerCore::Failure, addFailed);
                return false;
            }
            // Each repository decides for its own archives only.
            const QDomElement checksum
                = document.documentElement().firstChildElement(QStringLiteral("Checksum"));
            if (!checksum.isNull())
                m_testChecksum.insert(data.repository.url(), isTrue(checksum.text()));
        }
        m_updaterApplication.addUpdateSource(settings.applicationName(),
            settings.applicationName(), QString(), QUrl::fromLocalFile(data.directory), 1);
    }

    sources->setModified(false);
    if (sources->updateSourceInfoCount() == 0) {
        setStatus(PackageManagerCore::Failure,
            PackageManagerCore::tr("Could not find any update source information."));
        return false;
    }
    m_updateSourcesAdded = true;
    return true;
}

QList<RzUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    if (m_remotePackagesCached && m_updateFinder)
        return m_updateFinder->updates();

    m_updateFinder.reset(new RzUpdater::UpdateFinder(&m_updaterApplication));
    // The application is also the finder's parent; the pointer here owns it.
    m_updateFinder->setParent(nullptr);
    // The smart pointer deletes the finder; a finder that also deleted itself would be freed
    // twice.
    m_updateFinder->setAutoDelete(false);
    // A source the finder leaves out (an invalid Updates.xml) is reported
    // while the run may still end without error, which clears the text; the
    // reason is kept, so an empty tree says why.
    QString leftOut;
    const QMetaObject::Connection reported = QObject::connect(m_updateFinder.get(),
        &RzUpdater::Task::error, [&leftOut](int, const QString &text) {
            qDebug().noquote() << "Update source left out:" << text;
            leftOut = text;
        });
    {
        // Also when the run throws: the text goes to this frame.
        const auto disconnect = qScopeGuard([&reported]() { QObject::disconnect(reported); });
        m_updateFinder->run();
    }
    const QList<RzUpdater::Update *> updates = m_updateFinder->updates();
    if (updates.isEmpty()) {
        // The finder's own error goes before the text of a source it left out. A closing full stop
        // is cut because the message adds one: "Bad file." would otherwise end in two.
        QString reason = m_updateFinder->errorString().isEmpty() ? leftOut : m_updateFinder->errorString();
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        setStatus(PackageManagerCore::Failure,
            PackageManagerCore::tr("Could not retrieve remote tree: %1.").arg(reason));
        return updates;
    }
    // Set only for a non-empty result, so after a failure the next call runs the finder again.
    m_remotePackagesCached = true;
    return updates;
}

// Links the table's components into a tree, hands them to the component lists and checks that
// their dependencies resolve. The table is empty once the lists own its components; on the early
// return below it is still full, and the caller deletes what is left in it.
bool PackageManagerCorePrivate::buildComponentTree(QMap<QString, Component *> &components,
    bool loadScripts)
{
    if (statusCanceledOrFailed())
        return false;

    try {
        // Parents: the nearest existing dotted prefix (a.b.c -> a.b, then a).
        for (auto it = components.cbegin(); it != components.cend(); ++it) {
            QString name = it.key();
            // The loop ends when appendComponent has given the component a parent or no dot is
            // left. With a.b.c and only a in the table, a.b finds nothing and a becomes the
            // parent; a name without a dot stays a root.
            while (!it.value()->parentComponent()) {
                const int dot = name.lastIndexOf(QLatin1Char('.'));
                if (dot < 0)
                    break;
                name.truncate(dot);
                if (Component *parent = components.value(name))
                    parent->appendComponent(it.value());
            }
        }
        // Roots can be told apart only once every parent is set.
        for (Component *component : qAsConst(components)) {
            if (!component->parentComponent())
                q->appendRootComponent(component);
        }
        // From here the lists own every component of the table.
        const QList<Component *> all = components.values();
        components.clear();

        // Scripts run before the check states are set, so what they change in a component counts
        // in the tests that follow. The local tree is built without scripts.
        if (loadScripts) {
            for (Component *component : all)
                component->loadComponentScript();
        }

        for (Component *component : all) {
            if (!component->isCheckable() || component->isTristate())
                continue;
            if (component->isInstalled()
                || (isInstaller() && component->isDefault())) {
                component->setCheckState(Qt::Checked);
            }
        }

        m_componentLists.sortRootComponents();

        // Every component checked at once must resolve: a missing or
        // circular dependency anywhere is found now, not at install time.
        m_componentLists.storeCheckState();
        for (Component *component : all)
            component->setCheckState(Qt::Checked);
        // The trial needs a new calculator, so results of an earlier calculation do not mix with
        // it. It covers every component, while the stored state keeps the selection made above for
        // the restore.
        clearInstallerCalculator();
        if (!installerCalculator()->appendComponentsToInstall(all)) {
            const QString error = installerCalculator()->componentsToInstallError();
            setStatus(PackageManagerCore::Failure, error);
            MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
                QStringLiteral("Error"), PackageManagerCore::tr("Unresolved dependencies"),
                error);
            return false;
        }
        m_componentLists.restoreCheckState();

        const ComponentIndex index(q->components(PackageManagerCore::All));
        for (Component *component : all) {
            const QStringList warnings = ComponentChecker::checkComponent(component, index);
            for (const QString &warning : warnings)
                qCWarning(componentCheckerCategory).noquote() << warning;
        }
    } catch (const Error &error) {
        // Before the lists took them, the table's roots own the rest.
        for (Component *component : qAsConst(components)) {
            // Deleting a root takes its children along, so a component with a parent must not be
            // deleted again here.
            if (!component->parentComponent())
                delete component;
        }
        components.clear();
        m_componentLists.clearAllComponentLists();
        // The caller announced the reset, so it is closed with an empty list before the box opens.
        emit q->finishAllComponentsReset(QList<Component *>());
        reportBuildError(this, error);
        return false;
    }
    return true;
}

// -- the builders

bool PackageManagerCore::fetchLocalPackagesTree()
{
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode!"));
        return false;
    }

    const QHash<QString, RzUpdater::PackageInfo> installed = localInstalledPackages();
    if (installed.isEmpty()) {
        // localInstalledPackages may have set a failure with its own reason, which is kept; the
        // general text is used only without one.
        if (status() != Failure)
            d->setStatus(Failure, tr("No installed packages found."));
        return false;
    }

    // Announced before the lists are cleared, so listeners can let go of components that are about
    // to disappear.
    emit startAllComponentsReset();
    d->m_componentLists.clearAllComponentLists();

    QMap<QString, Component *> components;
    try {
        for (const RzUpdater::PackageInfo &package : installed) {
            // Held by the smart pointer until it is in the table, so a throw or a duplicate name
            // frees it. A duplicate is logged and skipped; the first one stays.
            auto component = std::make_unique<Component>(this);
            component->loadDataFromPackage(package);
            const QString name = component->name();
            if (components.contains(name)) {
                qCritical("Could not register component! Component with identifier %s already "
                    "registered.", qPrintable(name));
                continue;
            }
            components.insert(name, component.release());
        }
    } catch (const Error &error) {
        qDeleteAll(components);
        emit finishAllComponentsReset(QList<Component *>());
        reportBuildError(d.get(), error);
        return false;
    }

    if (!d->buildComponentTree(components, false)) {
        qDeleteAll(components);
        return false;
    }
    // Before the finish signal, so listeners find the display versions in place.
    refreshDisplayVersions(QStringLiteral("DisplayVersion"));
    emit finishAllComponentsReset(d->m_componentLists.rootComponents());
    d->setStatus(Success);
    return true;
}

bool PackageManagerCore::fetchRemotePackagesTree()
{
    // The stages run in a fixed order, and each needs the one before. A stage that fails has set
    // the status itself, so this only returns.
    d->setStatus(Running);
    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode!"));
        return false;
    }

    const QHash<QString, RzUpdater::PackageInfo> installed = localInstalledPackages();
    // An installer goes on here even after a failure; the other modes need the installed packages
    // to compare the offered ones with.
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchMetaInformationFromRepositories())
        return false;
    if (!d->addUpdateResourcesFromRepositories(true))
        return false;

    const QList<RzUpdater::Update *> remotes = d->remotePackages();
    if (remotes.isEmpty())
        return false;

    bool success = false;
    if (isUpdater()) {
        success = fetchUpdaterPackages(remotes, installed);
    } else {
        success = fetchAllPackages(remotes, installed);
        // A package manager must not go on past a pending essential update. One counts when it is
        // not installed, or when its version is higher and its release date later than the last
        // update; version 2.0 against an installed 1.0 with the same date does not count.
        if (success && isPackageManager() && !d->statusCanceledOrFailed()) {
            for (const RzUpdater::Update *update : remotes) {
                if (!isTrue(recordValue(update, EssentialKey)))
                    continue;
                const auto found = installed.constFind(recordValue(update, NameKey));
                if (found == installed.cend()
                    || (RzUpdater::compareVersion(recordValue(update, VersionKey),
                            found->version) > 0
                        && found->lastUpdateDate < releaseDate(update))) {
                    success = false;
                }
            }
            if (!success && !d->statusCanceledOrFailed()) {
                refreshDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
                // The tree stays built, but the caller gets false and a status of its own, which
                // tells this case from a failure.
                d->setStatus(ForceUpdate, tr("There is an important update available, please "
                    "run the updater first."));
                return false;
            }
        }
    }

    refreshDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
    if (success && !d->statusCanceledOrFailed())
        d->setStatus(Success);
    return success;
}

// Prepares one offered component: install state, repository, archives and replacements. The caller
// inserts it into its table after a true result; after false the caller still owns the component
// and lets it go.
bool PackageManagerCore::registerRemoteComponent(ComponentBuildData &data, Component *component)
{
    const QString name = component->name();
    if (data.components.contains(name)) {
        qCritical("Could not register component! Component with identifier %s already "
            "registered.", qPrintable(name));
        return false;
    }

    component->setUninstalled();
    const QString localPath = component->localTempPath();
    if (isVerboseMode() && localPath != data.lastLoggedPath) {
        qDebug().noquote() << "Url is:" << localPath;
        data.lastLoggedPath = localPath;
    }

    const Repository repository = d->m_metadataJob.repositoryForDirectory(localPath);
    if (repository.isValid()) {
        component->setRepositoryUrl(repository.url());
        component->setRepositoryCredentials(repository.username(), repository.password());
    }

    if (component->isFromOnlineRepository()) {
        const QStringList archives
            = splitCommaList(component->value(QStringLiteral("DownloadableArchives")));
        for (const QString &archive : archives)
            component->addDownloadableArchive(archive);
    }

    // Only noted here and carried out by recordReplacements later, because the replaced component
    // may not have been created yet.
    const QStringList replaces = splitCommaList(component->value(ReplacesKey));
    if (!replaces.isEmpty())
        data.replacementToExchangeables.insert(component, replaces);

    if (!isInstaller()) {
        const auto found = data.installedPackages.constFind(name);
        if (found != data.installedPackages.cend()) {
            component->setInstalled();
            component->setValue(InstalledVersionKey, found->version);
        } else if (isPackageManager()) {
            // A replacing component counts as installed when one of the packages it replaces is.
            // With Replaces a,b and only b installed at 1.2, it gets 1.2; with both installed, the
            // first in the list gives the version. In the updater this is left out.
            for (const QString &replaced : replaces) {
                const auto replacedPackage = data.installedPackages.constFind(replaced);
                if (replacedPackage == data.installedPackages.cend())
                    continue;
                component->setInstalled();
                component->setValue(InstalledVersionKey, replacedPackage->version);
                break;
            }
        }
    }
    return true;
}

// Makes the full list for installer and package manager: offered packages first, then installed
// ones that no repository offers, so an offered package wins over an installed one of the same
// name.
bool PackageManagerCore::fetchAllPackages(const QList<RzUpdater::Update *> &remotes,
    const QHash<QString, RzUpdater::PackageInfo> &installed)
{
    emit startAllComponentsReset();
    d->m_componentLists.clearAllComponentLists();

    ComponentBuildData data;
    data.installedPackages = installed;
    // Components no list owns yet: deleted on every way out but success.
    auto dropUnowned = [&data] {
        // The table must be emptied with the deletion, or a later pass over it would free its
        // components twice.
        qDeleteAll(data.components);
        data.components.clear();
    };

    try {
        for (const RzUpdater::Update *update : remotes) {
            if (d->statusCanceledOrFailed()) {
                dropUnowned();
                return false;
            }
            auto component = std::make_unique<Component>(this);
            component->loadDataFromPackage(*update);
            const QString name = component->name();
            if (registerRemoteComponent(data, component.get()))
                data.components.insert(name, component.release());
        }

        // An installed package that no repository offers any more stays listed.
        for (const RzUpdater::PackageInfo &package : installed) {
            auto component = std::make_unique<Component>(this);
            component->loadDataFromPackage(package);
            const QString name = component->name();
            if (!data.components.contains(name))
                data.components.insert(name, component.release());
        }

        // Before the tree is built, so a replaced component is out of the table and gets no place
        // in the tree.
        recordReplacements(data.components, data);
    } catch (const Error &error) {
        dropUnowned();
        // Components moved by recordReplacements are no longer in the table; the lists have them.
        d->m_componentLists.clearAllComponentLists();
        emit finishAllComponentsReset(QList<Component *>());
        reportBuildError(d.get(), error);
        return false;
    }

    if (!d->buildComponentTree(data.components, true)) {
        dropUnowned();
        return false;
    }
    emit finishAllComponentsReset(d->m_componentLists.rootComponents());
    return true;
}

// The updater's build: which offered packages are updates, the installed
// packages no repository offers, and the updates as they are shown. Every
// component it makes goes to the lists, which own it from then on.
class PackageManagerCore::UpdaterBuild
{
public:
    UpdaterBuild(PackageManagerCore *core,
        const QHash<QString, RzUpdater::PackageInfo> &installed)
        : q(core)
        , d(core->d.get())
        , m_notOffered(installed)
    {
        m_data.installedPackages = installed;
    }

    // In this order. A false result: the build was cancelled or failed.
    bool chooseUpdates(const QList<RzUpdater::Update *> &remotes);
    void keepPackagesNoRepositoryOffers();
    void recordReplacements();
    bool presentUpdates();

private:
    void holdBackForEssential(const QList<Component *> &updates);

    PackageManagerCore *q;
    PackageManagerCorePrivate *d;
    ComponentBuildData m_data;   // its component table holds the updates
    // Starts as all installed packages; each offered name is removed, so what is left after
    // chooseUpdates is offered by no repository.
    QHash<QString, RzUpdater::PackageInfo> m_notOffered;
    // Names noted while choosing; the components for them are made later, in
    // keepPackagesNoRepositoryOffers, and stored in the map below.
    QSet<QString> m_replacedInstalledNames;
    QMap<QString, Component *> m_replacedInstalled;
    bool m_essentialUpdateFound = false;
};

bool PackageManagerCore::UpdaterBuild::chooseUpdates(const QList<RzUpdater::Update *> &remotes)
{
    for (const RzUpdater::Update *update : remotes) {
        if (d->statusCanceledOrFailed())
            return false;

        auto created = std::make_unique<Component>(q);
        created->loadDataFromPackage(*update);
        // Refused when an update of that name was chosen already.
        if (!q->registerRemoteComponent(m_data, created.get()))
            continue;
        const QString name = created->name();
        // Removed even if the package turns out to be no update: it is offered, and the component
        // made here already stands for it.
        m_notOffered.remove(name);

        OfferedPackage offered;
        offered.name = name;
        offered.version = recordValue(update, VersionKey);
        offered.releaseDate = releaseDate(update);
        offered.replaces = splitCommaList(created->value(ReplacesKey));
        offered.essential = created->value(EssentialKey);
        const UpdateChoice choice = chooseUpdate(offered, m_data.installedPackages);
        for (const QString &replaced : choice.replacedInstalled)
            m_replacedInstalledNames.insert(replaced);

        Component *component = created.release();
        // The dependency list takes what does not become an update.
        if (!choice.isUpdate) {
            d->m_componentLists.appendUpdaterDependency(component);
            continue;
        }
        m_essentialUpdateFound = m_essentialUpdateFound || choice.essential;
        // The lists take the component before the table refers to it, so clearing them after a
        // throw also frees updates not yet shown.
        d->m_componentLists.holdUpdate(component);
        m_data.components.insert(name, component);
    }
    return true;
}

// Installed packages no repository offers: dependencies can still find them,
// and a replaced one goes to the replacement lists.
void PackageManagerCore::UpdaterBuild::keepPackagesNoRepositoryOffers()
{
    for (const RzUpdater::PackageInfo &package : qAsConst(m_notOffered)) {
        auto created = std::make_unique<Component>(q);
        created->loadDataFromPackage(package);
        Component *component = created.release();
        // An installed package goes into the dependency list first, replaced or not;
        // recordReplacements takes it out again if it is moved.
        d->m_componentLists.appendUpdaterDependency(component);
        if (m_replacedInstalledNames.contains(component->name()))
            m_replacedInstalled.insert(component->name(), component);
    }
}

// Replaced installed components change places: the replacement table takes
// them out of the dependency list.
void PackageManagerCore::UpdaterBuild::recordReplacements()
{
    QMap<QString, Component *> replaceable = m_data.components;
    for (auto it = m_replacedInstalled.cbegin(); it != m_replacedInstalled.cend(); ++it)
        replaceable.insert(it.key(), it.value());
    q->recordReplacements(replaceable, m_data);
    for (auto it = m_replacedInstalled.cbegin(); it != m_replacedInstalled.cend(); ++it) {
        // A name gone from the combined table was taken as replaced, so its component must leave
        // the dependency list and not stand in two places.
        if (!replaceable.contains(it.key()))
            d->m_componentLists.removeUpdaterDependency(it.value());
    }
}

bool PackageManagerCore::UpdaterBuild::presentUpdates()
{
    ComponentLists &lists = d->m_componentLists;
    if (m_data.components.isEmpty()) {
        // Without updates the dependencies are of no use and go too; having nothing to update is a
        // success.
        lists.clearUpdaterComponentLists();
        return true;
    }

    const QList<Component *> updates = m_data.components.values();
    m_data.components.clear();
    // All updates are in the list before the first script is loaded, so a script that looks for
    // another update can find it.
    for (Component *component : updates) {
        component->setUpdateAvailable(true);
        lists.appendUpdaterComponent(component);
        emit q->componentAdded(component);
    }

    for (Component *component : updates) {
        if (d->statusCanceledOrFailed())
            return false;
        component->loadComponentScript();
        component->setCheckState(Qt::Checked);
    }
    for (Component *component : lists.updaterDependencyComponents()) {
        if (d->statusCanceledOrFailed())
            return false;
        component->loadComponentScript();
        if (component->isInstalled())
            component->setCheckState(Qt::Checked);
    }

    if (m_essentialUpdateFound)
        holdBackForEssential(updates);
    lists.sortUpdaterComponents();
    return true;
}

// An essential update goes first and alone: every other update waits, also
// one without the flag.
void PackageManagerCore::UpdaterBuild::holdBackForEssential(const QList<Component *> &updates)
{
    for (Component *component : updates) {
        // The person can change none of these updates; the essential ones keep the check mark that
        // presentUpdates set.
        component->setCheckable(false);
        component->setSelectable(false);
        if (!isTrue(component->value(EssentialKey))) {
            component->setEnabled(false);
            component->setCheckState(Qt::Unchecked);
        } else {
            component->setEnabled(true);
        }
    }
}

// A cancelled or failed status makes the steps return false, and it is kept as it is. A thrown
// error empties the lists, closes the reset with an empty list and is then reported.
bool PackageManagerCore::fetchUpdaterPackages(const QList<RzUpdater::Update *> &remotes,
    const QHash<QString, RzUpdater::PackageInfo> &installed)
{
    emit startUpdaterComponentsReset();
    d->m_componentLists.clearUpdaterComponentLists();

    UpdaterBuild build(this, installed);
    try {
        if (!build.chooseUpdates(remotes))
            return false;
        build.keepPackagesNoRepositoryOffers();
        build.recordReplacements();
        if (!build.presentUpdates())
            return false;
    } catch (const Error &error) {
        d->m_componentLists.clearUpdaterComponentLists();
        emit finishUpdaterComponentsReset(QList<Component *>());
        reportBuildError(d.get(), error);
        return false;
    }

    emit finishUpdaterComponentsReset(d->m_componentLists.updaterComponents());
    return true;
}

void PackageManagerCore::recordReplacements(QMap<QString, Component *> &components,
    const ComponentBuildData &data)
{
    for (auto it = data.replacementToExchangeables.cbegin();
         it != data.replacementToExchangeables.cend(); ++it) {
        for (const QString &name : it.value()) {
            // Taking removes the entry, so a name that two components replace is recorded for one
            // of them only; the other finds nothing and is skipped.
            Component *replaced = components.take(name);
            if (!replaced) {
                if (isUpdater())
                    qWarning().noquote() << name << "- Does not exist in the repositories anymore.";
                continue;
            }
            // Recorded before its script is loaded, so the lists own it if the script throws. The
            // script is loaded here because the component has left the table whose scripts
            // buildComponentTree loads.
            d->m_componentLists.recordReplacement(name, it.key(), replaced);
            replaced->loadComponentScript();
        }
    }
}

// Writes the shown version of every component under the given key. With a inheriting from b, and b
// at 2.1 with no further link, a shows 2.1; a cycle or an unknown name gives the text "invalid".
void PackageManagerCore::refreshDisplayVersions(const QString &key)
{
    QHash<QString, Component *> byName;
    const QList<Component *> all = components(All);
    for (Component *component : all)
        byName.insert(component->name(), component);

    // The version a component shows: its own, or the one of the component
    // its "inheritVersionFrom" names; a cycle gives none.
    auto inherited = [&byName](const QString &start, const QString &valueKey) {
        QSet<QString> visited;
        QString name = start;
        while (Component *component = byName.value(name)) {
            if (visited.contains(name))
                return QString();
            visited.insert(name);
            const QString from = component->value(QStringLiteral("inheritVersionFrom"));
            if (from.isEmpty())
                return component->value(valueKey);
            name = from;
        }
        return QString();
    };

    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        Component *component = it.value();
        if (component->isInstalled()) {
            component->setValue(QStringLiteral("DisplayVersion"),
                inherited(it.key(), InstalledVersionKey));
        }
        const QString version = inherited(it.key(), VersionKey);
        component->setValue(key, version.isEmpty() ? QStringLiteral("invalid") : version);
    }
}

} // namespace Varnix
