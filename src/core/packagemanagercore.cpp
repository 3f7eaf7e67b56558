/*
 * Sets up and tears down the process's core object and answers its everyday questions: mode,
 * status, installer variables, settings, proxies and administrator rights. Almost all state sits
 * in the private half behind d, so most methods here are thin and add only a lock, a conversion or
 * a signal. Construction creates that half, then prepares the remote client, and only then
 * initializes the variables and checks the recorded operations. Destruction needs its order as
 * well: the component lists go while d is whole, the log is written while an elevated server can
 * still write it, then d goes, and the server is stopped last.
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "remote/adminauthorization.h"
#include "foundation/errors.h"
#include "repositories/filedownloaderfactory.h"
#include "config/packagemanagerproxyfactory.h"
#include "platform/processinfo.h"
#include "remote/remoteclient.h"
#include "config/repository.h"
#include "config/settings.h"
#include "gui/messageboxhandler.h"
#include "foundation/loggingutils.h"
#include "config/configurationinterface.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace Varnix {

PackageManagerCore::PackageManagerCore(qint64 magicMarker,
        const QList<StoredOperation> &operations, const QString &socketName, const QString &key,
        Protocol::Mode mode)
{
    d.reset(new PackageManagerCorePrivate(this, magicMarker, operations));
    Repository::registerMetaType();
    qRegisterMetaType<Varnix::PackageManagerCore::Status>("Varnix::PackageManagerCore::Status");
    qRegisterMetaType<Varnix::PackageManagerCore::WizardPage>(
        "Varnix::PackageManagerCore::WizardPage");

    RemoteClient::instance().setAuthorizationPrompt(
        &PackageManagerCorePrivate::askAfterRefusedElevation);
    // Name and key are replaced independently: a caller that passes a socket name but no key keeps
    // its name and gets a fresh key.
    RemoteClient::instance().init(
        socketName.isEmpty() ? Protocol::generateSocketName() : socketName,
        key.isEmpty() ? Protocol::generateAuthorizationKey() : key, mode,
        Protocol::Administrator);

    // No command line variables yet: they come with reset(), which calls initialize() again. What
    // the sanity check finds is told to the user later, by reportInstallationState().
    d->initialize(QHash<QString, QString>());
    d->checkOperationsSanity();
}

bool PackageManagerCore::reportInstallationState()
{
    if (d->m_installationCorrupt) {
        // Cleared before the box opens, because a modal box runs an event loop: a second call
        // coming from there finds the flag down and shows no second box.
        d->m_installationCorrupt = false;
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
            QStringLiteral("Corrupt_Installation_Error"),
            QCoreApplication::translate("Varnix", "Corrupt installation"),
            QCoreApplication::translate("Varnix", "Your installation seems to be corrupted. Please "
                "consider re-installing from scratch."),
            QMessageBox::Ok, QMessageBox::NoButton);
    }
    // A corrupt installation alone does not make this false; the user is told and the run may go
    // on.
    return !d->m_packagesUnreadable;
}

PackageManagerCore::~PackageManagerCore()
{
    // A cancelled installation and an uninstallation leave no log behind;
    // without a target directory there is no place for one (not the
    // working directory). An installer that failed before its run made its
    // target leaves none either: the folder it names may have been refused,
    // or be somebody else's.
    const QString targetDir = value(QStringLiteral("TargetDir"));
    VerboseLogWriter *writer = VerboseLogWriter::instance();
    // The status counts against a log only for an installer: a cancelled updater or package
    // manager still gets its log file.
    const bool failedBeforeTarget = status() == Failure && !d->m_installTargetPrepared;
    if (writer && !targetDir.isEmpty() && !isUninstaller()
        && !(isInstaller() && (status() == Canceled || failedBeforeTarget))) {
        // A relative LogFileName lands in the target directory; an absolute one is used as it is,
        // since absoluteFilePath() leaves such paths alone.
        writer->setFileName(QDir(targetDir).absoluteFilePath(
            value(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt"))));
    }
    // Components that go ask the wizard to drop their forms, and whoever
    // receives that may call back into the core: it must still be whole.
    d->m_componentLists.clearAllComponentLists();
    d->m_componentLists.clearUpdaterComponentLists();
    // A log that only the elevated server may write goes now, while the
    // server and the engine's remote file access are still there; what is
    // logged after this is not in it.
    RemoteClient &client = RemoteClient::instance();
    // Switched off first, so that the isWritable() test below answers for this process's own
    // rights and not for the server's.
    client.setActive(false);
    if (writer && client.isServerRunning() && !writer->fileName().isEmpty()) {
        const QFileInfo log(writer->fileName());
        // A log that does not exist yet cannot be tested itself, so its directory decides whether
        // the server has to write it.
        if (!(log.exists() ? log : QFileInfo(log.absolutePath())).isWritable()) {
            client.setActive(true);
            writer->writeLog();
            client.setActive(false);
        }
    }
    // Destroyed by hand instead of with the members after this body, so that the private half goes
    // before the shutdown below.
    d.reset();
    // Stops an elevated server started for this run.
    client.shutdown();
}

void PackageManagerCore::reset(const QHash<QString, QString> &params)
{
    d->m_completeUninstallation = false;
    d->m_needsHardRestart = false;
    // Stored directly and not through setStatus(), so this line itself sends no statusChanged.
    d->m_status.storeRelease(Unfinished);
    d->m_replacementInstallerBinary.clear();
    d->initialize(params);
}

// -- modes

bool PackageManagerCore::isInstaller() const
{
    // The four mode tests compare one and the same marker, so at most one of them is true; with a
    // marker that is none of the four, all are false.
    return d->m_magicMarker == BinaryContent::InstallerMarker;
}

bool PackageManagerCore::isUninstaller() const
{
    return d->m_magicMarker == BinaryContent::UninstallerMarker;
}

bool PackageManagerCore::isUpdater() const
{
    return d->m_magicMarker == BinaryContent::UpdaterMarker;
}

bool PackageManagerCore::isPackageManager() const
{
    return d->m_magicMarker == BinaryContent::PackageManagerMarker;
}

void PackageManagerCore::setUninstaller()
{
    // Unlike the other two mode setters, this one leaves the choice of removing everything as it
    // stands; setCompleteUninstallation() changes it.
    d->m_magicMarker = BinaryContent::UninstallerMarker;
}

// Removing everything belongs to the uninstaller: a tool that started as one
// and is switched away (by a control script, say, which toggles no choice on
// the first page) must not let its update run remove the whole installation.
void PackageManagerCore::setUpdater()
{
    d->m_magicMarker = BinaryContent::UpdaterMarker;
    d->m_completeUninstallation = false;
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicMarker = BinaryContent::PackageManagerMarker;
    d->m_completeUninstallation = false;
}

qint64 PackageManagerCore::magicMarker() const
{
    return d->m_magicMarker;
}

bool PackageManagerCore::isOfflineOnly() const
{
    return d->isOfflineOnly();
}

// -- status

int PackageManagerCore::status() const
{
    // Reads an atomic, so other threads may ask without a lock. The acquire pairs with the release
    // store in reset(): who sees that value also sees what was written before it.
    return d->m_status.loadAcquire();
}

QString PackageManagerCore::error() const
{
    QMutexLocker _(&d->m_errorMutex);
    // The copy is made while the lock is still held, so the caller never reads a text that another
    // thread is replacing.
    return d->m_error;
}

void PackageManagerCore::setStatus(int status, const QString &error)
{
    d->setStatus(status, error);
}

void PackageManagerCore::setCanceled()
{
    // The metadata job is cancelled only while its result is still outstanding; the status changes
    // in both cases.
    if (!d->m_metadataFetched)
        d->m_metadataJob.cancel();
    setStatus(Canceled);
}

void PackageManagerCore::interrupt()
{
    // The status is set before the signal goes out, so that slots of installationInterrupted()
    // which ask for it find the cancel already recorded.
    setCanceled();
    emit installationInterrupted();
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->m_completeUninstallation = complete;
}

void PackageManagerCore::setVarnixHostBinary(const QString &path)
{
    d->m_replacementInstallerBinary = path;
}

// -- values

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    return d->m_data->value(key, defaultValue).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    // A key that holds a single string comes back as a list of one element, which is how QVariant
    // converts it.
    return d->m_data->value(key, defaultValue).toStringList();
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    // Variables are replaced once, when the value is set. A text that refers to another variable
    // keeps that variable's value of this moment, even if the variable changes later.
    const QString normalized = replaceVariables(value);
    // Listeners get the replaced text, not the one the caller passed, and hear nothing when the
    // store's setValue() returns false.
    if (d->m_data->setValue(key, normalized))
        emit valueChanged(key, normalized);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->m_data->contains(key);
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    return d->m_data->replaceVariables(text);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &texts) const
{
    // Order and count are kept, so the result at an index belongs to the input at that index.
    QStringList result;
    result.reserve(texts.size());
    for (const QString &text : texts)
        result.append(d->m_data->replaceVariables(text));
    return result;
}

const Settings PackageManagerCore::settings() const
{
    return d->m_data->settings();
}

void PackageManagerCore::updateSettings(const std::function<void(Settings &)> &change)
{
    d->m_data->updateSettings(change);
}

namespace {

// The result is a set: the order of the texts is lost, and texts that yield equal repositories
// count once.
QSet<Repository> repositoriesFromUserInput(const QStringList &texts)
{
    const QStringList schemes = RzUpdater::FileDownloaderFactory::supportedSchemes();
    QSet<Repository> repositories;
    for (const QString &text : texts)
        repositories.insert(Repository::fromUserInput(text, schemes));
    return repositories;
}

} // namespace

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    // Parsed before updateSettings(), so that the function it runs under the lock has only the
    // finished set to hand over.
    const QSet<Repository> set = repositoriesFromUserInput(repositories);
    updateSettings([&set](Settings &settings) { settings.addUserRepositories(set); });
}

void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace)
{
    const QSet<Repository> set = repositoriesFromUserInput(repositories);
    updateSettings([&set, replace](Settings &settings) {
        settings.setTemporaryRepositories(set, replace);
    });
}

// -- proxies

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    // The factory asks this core for the settings when it needs them, so it sees later changes,
    // but it must not be used once the core is gone.
    return new PackageManagerProxyFactory([this] { return settings(); });
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    // Deletes the factory stored before. With null none is stored, and proxyFactory() below then
    // hands the downloaders a new default one.
    d->m_proxyFactory.reset(factory);
    RzUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
}

// -- processes

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    // A snapshot: a process that starts after this call is not found.
    const QList<RzUpdater::ProcessInfo> processes = RzUpdater::listRunningProcesses();
    for (const RzUpdater::ProcessInfo &process : processes) {
        if (RzUpdater::processImageMatches(process.name, name))
            return true;
    }
    return false;
}

// -- administrator rights

bool PackageManagerCore::gainAdminRights()
{
    // A process that has the rights already needs no server, and dropAdminRights() then takes
    // nothing from it.
    if (AdminAuthorization::hasAdminRights())
        return true;
    RemoteClient::instance().setActive(true);
    // setActive() gives no result, so success is read back here. The method therefore returns true
    // or throws; it does not return false.
    if (!RemoteClient::instance().isActive())
        throw Error(tr("Error while elevating access rights."));
    return true;
}

void PackageManagerCore::dropAdminRights()
{
    // Stops the use of the server, not the server: the destructor counts on it still running after
    // such a call and ends it with shutdown().
    RemoteClient::instance().setActive(false);
}

// -- repositories and the maintenance files

bool PackageManagerCore::testChecksum(const QUrl &repository) const
{
    // A repository without an entry is not checked. Keys are compared as whole URLs, so two that
    // differ by a trailing slash have separate entries.
    return d->m_testChecksum.value(repository, false);
}

void PackageManagerCore::setTestChecksum(const QUrl &repository, bool test)
{
    d->m_testChecksum.insert(repository, test);
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    d->writeMaintenanceConfigFiles();
}

} // namespace Varnix
