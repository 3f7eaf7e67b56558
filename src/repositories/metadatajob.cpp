#include "repositories/metadatajob.h"

#include "config/filedownloaderproxyfactory.h"
#include "config/settings.h"
#include "foundation/fileutils.h"
#include "foundation/plainfilename.h"
#include "foundation/utils.h"
#include "foundation/xmlguard.h"
#include "repositories/credentialsprompt.h"
#include "repositories/downloadfiletask.h"
#include "repositories/unziptask.h"
#include "repositories/updatefinder.h"
#include "repositories/updatesinfo.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtXml/QDomDocument>

#include <algorithm>
#include <functional>
#include <memory>

namespace Varnix {

MetadataJobCore::~MetadataJobCore() = default;

namespace {


bool isRepositoryScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("ftp") || scheme == QLatin1String("file");
}

// A repository as a person recognises it: its name when it has one, and the
// URL it is fetched from, never with the account in it.
QString describeRepository(const Repository &repository)
{
    const QString url = displayUrl(repository.url());
    const QString name = repository.displayname();
    if (name == repository.url().toString(QUrl::RemoveUserInfo))
        return url;
    return QStringLiteral("%1 (%2)").arg(name, url);
}

// A canceled task whose body still runs, and what frees it once it ended.
struct AbandonedTask
{
    QFuture<void> future;
    std::shared_ptr<std::function<void()>> release; // empty once done

    void releaseOnce()
    {
        if (*release) {
            (*release)();
            *release = nullptr;
        }
    }
};

// A task may still run after its stage was abandoned: it and its watcher are
// freed, and the folder it writes to removed, only once its body has ended.
template <typename T, typename Task>
void releaseWhenDone(std::unique_ptr<QFutureWatcher<T>> watcher, Task *task,
    QList<AbandonedTask> *abandoned, const QString &folder = QString())
{
    QFuture<T> future = watcher ? watcher->future() : QFuture<T>();
    // Possibly the sender of the signal being handled: never deleted at once.
    if (watcher) {
        watcher->disconnect();
        watcher.release()->deleteLater();
    }
    if (!task)
        return;
    future.cancel();
    AbandonedTask abandon { future, std::make_shared<std::function<void()>>([task, folder] {
        delete task;
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }) };
    if (future.isFinished())
        return abandon.releaseOnce();
    abandoned->append(abandon);
    auto *grave = new QFutureWatcher<T>;
    QObject::connect(grave, &QFutureWatcherBase::finished, grave, [grave, abandon]() mutable {
        abandon.releaseOnce();
        grave->deleteLater();
    });
    grave->setFuture(future);
}

} // namespace

class MetadataJobPrivate
{
public:
    explicit MetadataJobPrivate(MetadataJob *job) : q(job) {}

    void reset();
    void finishWithError(int code, const QString &text);
    void startDownload(const QList<FileTaskItem> &items,
        std::unique_ptr<QFutureWatcher<FileTaskResult>> &watcher,
        std::unique_ptr<DownloadFileTask> &task);
    MetadataJob::UpdatesXmlResult parseUpdatesXml(const QList<FileTaskResult> &results);
    // False with the reason when the file cannot be used; the repository
    // changes it asks for go to updates, applied only when all files are good.
    bool parseOne(const FileTaskResult &result, Metadata *record,
        Settings::RepositoryUpdates *updates, QString *reason);
    MetadataJob::UpdatesXmlResult applyRepositoryUpdates(const Metadata &metadata,
        const Settings::RepositoryUpdates &updates);
    MetadataJob::UpdatesXmlResult askForCredentials(const AuthenticationRequiredException &e);
    MetadataJob::UpdatesXmlResult restartForRepositoryUpdate();
    void unzipFinished(QFutureWatcher<void> *watcher);

    MetadataJob *q;
    MetadataJobCore *core = nullptr; // not owned
    QList<FileTaskItem> packages;
    TempDirDeleter tempDirDeleter;
    QHash<QString, Metadata> metadata;
    std::unique_ptr<QFutureWatcher<FileTaskResult>> xmlWatcher;
    std::unique_ptr<DownloadFileTask> xmlTask;
    std::unique_ptr<QFutureWatcher<FileTaskResult>> metadataWatcher;
    std::unique_ptr<DownloadFileTask> metadataTask;
    QHash<QFutureWatcher<void> *, UnzipArchiveTask *> unzipTasks; // both owned
    QHash<QFutureWatcher<void> *, QString> unzipFolders;
    QList<AbandonedTask> abandoned;
    int repositoryUpdateRestarts = 0;
    bool restarting = false; // the next doStart continues this run
    QString failureText;     // a more precise text for a Failure outcome
};

void MetadataJobPrivate::reset()
{
    packages.clear();
    metadata.clear();
    failureText.clear();
    q->setError(RzJob::NoError);
    q->setErrorString(QString());
    q->setCapabilities(RzJob::Cancelable);

    abandoned.erase(std::remove_if(abandoned.begin(), abandoned.end(),
        [](const AbandonedTask &task) { return !*task.release; }), abandoned.end());
    releaseWhenDone(std::move(xmlWatcher), xmlTask.release(), &abandoned);
    releaseWhenDone(std::move(metadataWatcher), metadataTask.release(), &abandoned);
    for (auto it = unzipTasks.begin(); it != unzipTasks.end(); ++it) {
        it.key()->disconnect(q);
        releaseWhenDone(std::unique_ptr<QFutureWatcher<void>>(it.key()), it.value(), &abandoned,
            unzipFolders.value(it.key()));
    }
    unzipTasks.clear();
    unzipFolders.clear();

    tempDirDeleter.releaseAndDeleteAll();
}

void MetadataJobPrivate::finishWithError(int code, const QString &text)
{
    reset();
    q->emitFinishedWithError(code, text);
}

void MetadataJobPrivate::startDownload(const QList<FileTaskItem> &items,
    std::unique_ptr<QFutureWatcher<FileTaskResult>> &watcher,
    std::unique_ptr<DownloadFileTask> &task)
{
    task.reset(new DownloadFileTask(items));
    task->setProxyFactory(core->proxyFactory());
    watcher.reset(new QFutureWatcher<FileTaskResult>);
    watcher->setFuture(startTask<FileTaskResult>(task.get()));
}

MetadataJob::UpdatesXmlResult MetadataJobPrivate::parseUpdatesXml(
    const QList<FileTaskResult> &results)
{
    // Every repository that failed is named with its reason, not only the
    // first, so that one look at the text tells what to mend; repository
    // changes are applied only when every file could be read.
    QStringList failures;
    QList<QPair<Metadata, Settings::RepositoryUpdates>> pending;
    for (const FileTaskResult &result : results) {
        if (q->error() != RzJob::NoError)
            break;
        Metadata record;
        Settings::RepositoryUpdates updates;
        QString reason;
        if (!parseOne(result, &record, &updates, &reason)) {
            const Repository repository = result.taskItem().value(UserRole).value<Repository>();
            failures.append(MetadataJob::tr("%1: %2").arg(describeRepository(repository), reason));
        } else if (!updates.isEmpty()) {
            pending.append(qMakePair(record, updates));
        }
    }
    // Files that were not moved into a folder of ours are not wanted.
    for (const FileTaskResult &result : results) {
        if (!result.target().isEmpty())
            QFile::remove(result.target());
    }
    if (q->error() != RzJob::NoError)
        return MetadataJob::Failure;
    if (!failures.isEmpty()) {
        failureText = MetadataJob::tr("Failure to fetch repositories.") + QLatin1Char('\n')
            + failures.join(QLatin1Char('\n'));
        return MetadataJob::Failure;
    }
    for (const auto &update : qAsConst(pending)) {
        const MetadataJob::UpdatesXmlResult outcome = applyRepositoryUpdates(update.first,
            update.second);
        if (outcome != MetadataJob::Success)
            return outcome;
    }
    return MetadataJob::Success;
}

bool MetadataJobPrivate::parseOne(const FileTaskResult &result, Metadata *record,
    Settings::RepositoryUpdates *updates, QString *reason)
{
    const FileTaskItem item = result.taskItem();
    const Repository repository = item.value(UserRole).value<Repository>();
    if (result.target().isEmpty()) {
        // The transfer failed; the download task says why.
        *reason = result.value(FailureReason).toString();
        if (reason->isEmpty())
            *reason = MetadataJob::tr("Updates.xml did not arrive.");
        return false;
    }

    QTemporaryDir tmp(QDir::tempPath() + QLatin1String("/remoterepo-XXXXXX"));
    tmp.setAutoRemove(false);
    if (!tmp.isValid()) {
        qDebug() << "Could not create unique temporary directory.";
        *reason = MetadataJob::tr("Could not create a temporary folder: %1").arg(tmp.errorString());
        return false;
    }
    const QString directory = tmp.path();
    tempDirDeleter.add(directory);

    QFile file(result.target());
    if (!file.rename(directory + QLatin1String("/Updates.xml"))) {
        qDebug() << "Could not rename target to Updates.xml. Error:" << file.errorString();
        *reason = MetadataJob::tr("Could not move Updates.xml into %1: %2")
            .arg(QDir::toNativeSeparators(directory), file.errorString());
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Could not open Updates.xml for reading. Error:" << file.errorString();
        *reason = MetadataJob::tr("Could not open Updates.xml for reading: %1")
            .arg(file.errorString());
        return false;
    }

    QDomDocument doc;
    QString parseError;
    int line = 0;
    int column = 0;
    if (!XmlGuard::setContent(&doc, &file, &parseError, &line, &column)) {
        qDebug().noquote() << QString::fromLatin1("Could not fetch a valid version of Updates.xml "
            "from repository: %1. Error: %2").arg(repository.displayname(), parseError);
        *reason = MetadataJob::tr("Updates.xml is not valid XML at line %1, column %2: %3")
            .arg(line).arg(column).arg(parseError);
        return false;
    }
    file.close();
    // A server's error document (a 200 or an error status with an XML body)
    // is well-formed too; taken as an empty repository it would hide why
    // nothing can be installed.
    if (doc.documentElement().tagName() != QLatin1String("Updates")) {
        const QString root = printableFileName(doc.documentElement().tagName());
        qDebug().noquote() << QString::fromLatin1("Could not fetch a valid version of Updates.xml "
            "from repository: %1. Error: root element %2 unexpected, should be Updates.")
            .arg(repository.displayname(), root);
        *reason = MetadataJob::tr("Updates.xml has the root element %1 where Updates "
            "belongs.").arg(root);
        return false;
    }

    *record = Metadata{ directory, repository };
    const bool online = !repository.url().scheme().isEmpty();
    const QDomElement root = doc.documentElement();
    const QDomElement checksum = root.firstChildElement(QLatin1String("Checksum"));
    const bool checksums = checksum.isNull() || checksum.text().toLower() == QLatin1String("true");
    record->checksum = checksum.isNull() ? Metadata::NoChecksumElement
        : checksums ? Metadata::ChecksumTrue : Metadata::ChecksumNotTrue;

    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    const QString base = repository.url().toString();

    // Every meta archive of a name unpacks into the one folder of that name,
    // so only the package that the update finder will choose is fetched:
    // another's script, licences or forms would mix with its own.
    struct Chosen
    {
        QString version;
        FileTaskItem item;
    };
    QVector<Chosen> chosen;
    QHash<QString, int> chosenByName;
    for (QDomElement package = root.firstChildElement(QLatin1String("PackageUpdate"));
            !package.isNull(); package = package.nextSiblingElement(QLatin1String("PackageUpdate"))) {
        QString name;
        QString packageVersion;
        QByteArray sha1;
        for (QDomElement child = package.firstChildElement(); !child.isNull();
                child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("Name"))
                name = child.text();
            else if (child.tagName() == QLatin1String("Version"))
                packageVersion = child.text();
            else if (child.tagName() == QLatin1String("SHA1") && checksums)
                sha1 = child.text().toLatin1();
        }
        const QString version = online ? packageVersion : QString();
        if (!isPlainFileName(name) || (!version.isEmpty() && !isPlainFileName(version))) {
            qDebug().noquote() << QString::fromLatin1("Refusing package '%1' version '%2' of "
                "repository %3: not a plain name.").arg(printableFileName(name), printableFileName(version),
                repository.displayname());
            *reason = MetadataJob::tr("The package '%1' version '%2' on line %3 of Updates.xml "
                "is not a plain name.").arg(printableFileName(name), printableFileName(version))
                .arg(package.lineNumber());
            return false;
        }
        const QString source = QString::fromLatin1("%1/%2/%3").arg(base,
            QString::fromLatin1(QUrl::toPercentEncoding(name)),
            QString::fromLatin1(QUrl::toPercentEncoding(version + QLatin1String("meta.7z"))));
        FileTaskItem metaItem(source, directory
            + QString::fromLatin1("/%1-%2-meta.7z").arg(name, version));
        metaItem.insert(UserRole, directory);
        metaItem.insert(Checksum, sha1);
        metaItem.insert(Authenticator, QVariant::fromValue(authenticator));
        const auto kept = chosenByName.constFind(name);
        if (kept == chosenByName.constEnd()) {
            chosenByName.insert(name, chosen.size());
            chosen.append({ packageVersion, metaItem });
        } else if (RzUpdater::replacesKeptPackage(packageVersion, 0, chosen.at(*kept).version, 0)) {
            chosen[*kept] = { packageVersion, metaItem };
        }
    }
    for (const Chosen &package : qAsConst(chosen))
        packages.append(package.item);
    metadata.insert(directory, *record);

    const QDomElement update = root.firstChildElement(QLatin1String("RepositoryUpdate"));
    if (update.isNull())
        return true;

    // Relative URLs are relative to where this Updates.xml finally came from.
    const QUrl fetchedFrom(item.source(), QUrl::TolerantMode);
    for (QDomElement element = update.firstChildElement(QLatin1String("Repository"));
            !element.isNull(); element = element.nextSiblingElement(QLatin1String("Repository"))) {
        const QString action = element.attribute(QLatin1String("action"));
        // An absent or empty URL would resolve to this very Updates.xml, and
        // a repository made of it would be stored for good: an action
        // without a URL it can use fails the fetch before anything changes.
        const auto url = [&](const char *attribute, QUrl *target) {
            const QString text = element.attribute(QLatin1String(attribute)).trimmed();
            *target = fetchedFrom.resolved(QUrl(text, QUrl::TolerantMode));
            if (!text.isEmpty() && target->isValid() && isRepositoryScheme(*target)
                    && !target->hasQuery() && !target->hasFragment()) {
                return true;
            }
            *reason = MetadataJob::tr("The repository action \"%1\" on line %2 of Updates.xml "
                "has no usable %3 (\"%4\").").arg(action).arg(element.lineNumber())
                .arg(QLatin1String(attribute), printableFileName(text));
            return false;
        };
        const QString displayName = element.attribute(QLatin1String("displayname"));
        if (action == QLatin1String("add") || action == QLatin1String("replace")) {
            QUrl target;
            if (!url(action == QLatin1String("add") ? "url" : "newUrl", &target))
                return false;
            Repository listed(target, true);
            listed.setUsername(element.attribute(QLatin1String("username")));
            listed.setPassword(element.attribute(QLatin1String("password")));
            listed.setDisplayName(displayName);
            if (action == QLatin1String("add")) {
                updates->insert(action, qMakePair(listed, Repository()));
                qDebug() << "Repository to add:" << listed.displayname();
            } else {
                QUrl oldUrl;
                if (!url("oldUrl", &oldUrl))
                    return false;
                const Repository old(oldUrl, true);
                updates->insert(action, qMakePair(old, listed));
                qDebug() << "Replace repository:" << old.displayname() << "with:"
                    << listed.displayname();
            }
        } else if (action == QLatin1String("remove")) {
            QUrl target;
            if (!url("url", &target))
                return false;
            Repository listed(target, true);
            listed.setDisplayName(displayName);
            updates->insert(action, qMakePair(listed, Repository()));
            qDebug() << "Repository to remove:" << listed.displayname();
        } else {
            qDebug() << "Invalid additional repositories action set in Updates.xml fetched from:"
                << record->repository.displayname() << "Line:" << element.lineNumber();
        }
    }
    return true;
}

MetadataJob::UpdatesXmlResult MetadataJobPrivate::applyRepositoryUpdates(const Metadata &record,
    const Settings::RepositoryUpdates &updates)
{
    const QSet<Repository> temporaries = core->settings().temporaryRepositories();
    if (temporaries.contains(record.repository)) {
        QSet<Repository> added;
        for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
            if (it.key() == QLatin1String("add"))
                added.insert(it.value().first);
            else if (it.key() == QLatin1String("replace"))
                added.insert(it.value().second);
        }
        added.subtract(temporaries);
        if (added.isEmpty())
            return MetadataJob::Success;
        core->updateSettings([&](Settings &s) { s.addTemporaryRepositories(added, true); });
        return restartForRepositoryUpdate();
    }

    bool changed = false;
    core->updateSettings([&](Settings &s) {
        changed = s.updateDefaultRepositories(updates) == Settings::UpdatesApplied;
    });
    if (!changed)
        return MetadataJob::Success;
    if (core->isUpdater() || core->isPackageManager())
        core->writeMaintenanceConfigFiles();
    return restartForRepositoryUpdate();
}

MetadataJob::UpdatesXmlResult MetadataJobPrivate::restartForRepositoryUpdate()
{
    if (++repositoryUpdateRestarts > MetadataJob::MaxRepositoryUpdateRestarts) {
        failureText = MetadataJob::tr("The repositories keep updating each other; stopped "
            "after %1 restarts.").arg(MetadataJob::MaxRepositoryUpdateRestarts);
        return MetadataJob::Failure;
    }
    return MetadataJob::Retry;
}

MetadataJob::UpdatesXmlResult MetadataJobPrivate::askForCredentials(
    const AuthenticationRequiredException &e)
{
    qDebug().noquote() << e.message();
    if (e.type() == AuthenticationRequiredException::Type::Proxy) {
        const QNetworkProxy proxy = e.proxy();
        QString user = proxy.user();
        QString password = proxy.password();
        if (!CredentialsPrompt::instance()->askProxyCredentials(proxy, &user, &password)) {
            finishWithError(MetadataJob::DownloadError, MetadataJob::tr("Missing proxy credentials."));
            return MetadataJob::Failure;
        }
        qDebug() << "Retrying with new credentials ...";
        core->setProxyCredentials(proxy, user, password);
        return MetadataJob::Retry;
    }

    const FileTaskItem item = e.taskItem();
    const QAuthenticator asked = item.value(Authenticator).value<QAuthenticator>();
    QString user = asked.user();
    QString password = asked.password();
    if (!CredentialsPrompt::instance()->askServerCredentials(CredentialsPrompt::Form::Server,
            e.message(), &user, &password)) {
        finishWithError(MetadataJob::DownloadError, MetadataJob::tr("Authentication failed."));
        return MetadataJob::Failure;
    }

    const Repository original = item.value(UserRole).value<Repository>();
    Repository replacement = original;
    replacement.setUsername(user);
    replacement.setPassword(password);

    QSet<Repository> temporaries = core->settings().temporaryRepositories();
    if (temporaries.contains(original)) {
        // Set, not added to: the record with the old credentials must go, or
        // it is fetched, and asked for, again.
        temporaries.remove(original);
        temporaries.insert(replacement);
        core->updateSettings([&](Settings &s) { s.setTemporaryRepositories(temporaries, true); });
        return MetadataJob::Retry;
    }

    Settings::RepositoryUpdates updates;
    updates.insert(QStringLiteral("replace"), qMakePair(original, replacement));
    bool changed = false;
    core->updateSettings([&](Settings &s) {
        changed = s.updateDefaultRepositories(updates) == Settings::UpdatesApplied
            || s.updateUserRepositories(updates) == Settings::UpdatesApplied;
    });
    if (changed && (core->isUpdater() || core->isPackageManager()))
        core->writeMaintenanceConfigFiles();
    return MetadataJob::Retry;
}


MetadataJob::MetadataJob(QObject *parent)
    : RzJob(parent)
    , d(new MetadataJobPrivate(this))
{
    setCapabilities(Cancelable);
    registerFileTaskMetaTypes();
    Repository::registerMetaType();
}

MetadataJob::~MetadataJob()
{
    d->reset();
    // A download task notices its cancel through its own thread's events,
    // which stop once the application object goes, and nothing frees what
    // it leaves after the event loop has ended: both happen here.
    for (AbandonedTask &task : d->abandoned) {
        try {
            task.future.waitForFinished();
        } catch (...) {
            // What an abandoned task reported is no one's concern now.
        }
        task.releaseOnce();
    }
}

void MetadataJob::setPackageManagerCore(MetadataJobCore *core)
{
    d->core = core;
}

QList<Metadata> MetadataJob::metadata() const
{
    return d->metadata.values();
}

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    return d->metadata.value(directory).repository;
}

void MetadataJob::doStart()
{
    if (!d->restarting)
        d->repositoryUpdateRestarts = 0;
    d->restarting = false;
    d->reset();
    if (!d->core) {
        emitFinishedWithError(Canceled, tr("Missing package manager core engine."));
        return;
    }

    emit infoMessage(this, tr("Preparing meta information download..."));
    const bool fetch = (d->core->isInstaller() && !d->core->isOfflineOnly())
        || d->core->isUpdater() || d->core->isPackageManager();
    if (!fetch) {
        emitFinished();
        return;
    }

    QList<FileTaskItem> items;
    const QString query = d->core->value(QStringLiteral("UrlQueryString"));
    const QSet<Repository> repositories = d->core->settings().repositories();
    for (const Repository &repository : repositories) {
        if (!repository.isEnabled())
            continue;
        QString url = repository.url().toString() + QLatin1String("/Updates.xml?");
        if (!query.isEmpty())
            url += query + QLatin1Char('&');
        // So that no cache answers with an old file.
        QRandomGenerator *random = QRandomGenerator::global();
        url += QString::number(quint64(random->bounded(32768)) * quint64(random->bounded(32768)));

        FileTaskItem item(url);
        item.insert(UserRole, QVariant::fromValue(repository));
        item.insert(MaximumSize, RzUpdater::UpdatesInfo::MaxFileSize);
        QAuthenticator authenticator;
        authenticator.setUser(repository.username());
        authenticator.setPassword(repository.password());
        item.insert(Authenticator, QVariant::fromValue(authenticator));
        items.append(item);
    }
    d->startDownload(items, d->xmlWatcher, d->xmlTask);
    connect(d->xmlWatcher.get(), &QFutureWatcherBase::finished, this, &MetadataJob::xmlTaskFinished);
}

void MetadataJob::doCancel()
{
    d->reset();
    emitFinishedWithError(Canceled, tr("Meta data download canceled."));
}

void MetadataJob::xmlTaskFinished()
{
    if (isFinished() || !d->xmlWatcher || sender() != d->xmlWatcher.get())
        return;

    UpdatesXmlResult outcome = Failure;
    try {
        QFuture<FileTaskResult> future = d->xmlWatcher->future();
        future.waitForFinished();
        outcome = d->parseUpdatesXml(future.results());
    } catch (const AuthenticationRequiredException &e) {
        outcome = d->askForCredentials(e);
    } catch (const TaskException &e) {
        d->finishWithError(DownloadError, e.message());
    } catch (...) {
        d->finishWithError(DownloadError, tr("Unknown exception during download."));
    }
    if (isFinished())
        return;

    switch (outcome) {
    case Success:
        setProcessedAmount(0);
        d->startDownload(d->packages, d->metadataWatcher, d->metadataTask);
        connect(d->metadataWatcher.get(), &QFutureWatcherBase::finished,
            this, &MetadataJob::metadataTaskFinished);
        connect(d->metadataWatcher.get(), &QFutureWatcherBase::progressValueChanged,
            this, &MetadataJob::progressChanged);
        emit infoMessage(this, tr("Retrieving meta information from remote repository..."));
        break;
    case Retry:
        // Through the event loop, never from inside this slot; a cancel in
        // between ends the job for good.
        d->restarting = true;
        QTimer::singleShot(0, this, [this] {
            if (!isFinished())
                doStart();
        });
        break;
    case Failure: {
        const QString text = d->failureText.isEmpty()
            ? tr("Failure to fetch repositories.") : d->failureText;
        d->finishWithError(DownloadError, text);
        break;
    }
    }
}

void MetadataJob::metadataTaskFinished()
{
    if (isFinished() || !d->metadataWatcher || sender() != d->metadataWatcher.get())
        return;
    try {
        QFuture<FileTaskResult> future = d->metadataWatcher->future();
        future.waitForFinished();
        const QList<FileTaskResult> results = future.results();
        if (results.isEmpty()) {
            emitFinished();
            return;
        }
        emit infoMessage(this, tr("Extracting meta information..."));
        for (const FileTaskResult &result : results) {
            const QString folder = result.taskItem().value(UserRole).toString();
            auto *task = new UnzipArchiveTask(result.target(), folder);
            auto *watcher = new QFutureWatcher<void>;
            // Bound here: with thousands of watchers, looking the sender up
            // would walk all of their connections for each one.
            connect(watcher, &QFutureWatcherBase::finished, this,
                [this, watcher] { d->unzipFinished(watcher); });
            d->unzipTasks.insert(watcher, task);
            d->unzipFolders.insert(watcher, folder);
            watcher->setFuture(startTask<void>(task));
        }
    } catch (const TaskException &e) {
        d->finishWithError(DownloadError, e.message());
    } catch (...) {
        d->finishWithError(DownloadError, tr("Unknown exception during download."));
    }
}

void MetadataJob::unzipTaskFinished()
{
    d->unzipFinished(static_cast<QFutureWatcher<void> *>(sender()));
}

void MetadataJobPrivate::unzipFinished(QFutureWatcher<void> *watcher)
{
    if (q->isFinished() || !unzipTasks.contains(watcher))
        return;
    try {
        watcher->future().waitForFinished();
    } catch (const UnzipArchiveException &e) {
        finishWithError(MetadataJob::ExtractionError, e.message());
        return;
    } catch (...) {
        finishWithError(MetadataJob::DownloadError,
            MetadataJob::tr("Unknown exception during extracting."));
        return;
    }

    delete unzipTasks.take(watcher);
    unzipFolders.remove(watcher);
    watcher->deleteLater();
    if (unzipTasks.isEmpty()) {
        q->setProcessedAmount(100);
        q->emitFinished();
    }
}

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(qMax(progress, 0)));
}

} // namespace Varnix
