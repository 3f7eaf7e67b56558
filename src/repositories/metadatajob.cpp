#include "repositories/metadatajob.h"

#include "config/filedownloaderproxyfactory.h"
#include "config/settings.h"
#include "foundation/fileutils.h"
#include "foundation/plainfilename.h"
#include "repositories/credentialsprompt.h"
#include "repositories/downloadfiletask.h"
#include "repositories/unziptask.h"
#include "foundation/xmlguard.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtXml/QDomDocument>

namespace Varnix {

MetadataJobCore::~MetadataJobCore() = default;

namespace {


bool isRepositoryScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("ftp") || scheme == QLatin1String("file");
}

// A task may still run after its stage was abandoned: it and its watcher are
// freed, and the folder it writes to removed, only once its body has ended.
template <typename T, typename Task>
void releaseWhenDone(std::unique_ptr<QFutureWatcher<T>> watcher, Task *task,
    const QString &folder = QString())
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
    if (future.isFinished()) {
        delete task;
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
        return;
    }
    auto *grave = new QFutureWatcher<T>;
    QObject::connect(grave, &QFutureWatcherBase::finished, grave, [grave, task, folder] {
        delete task;
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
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
    MetadataJob::UpdatesXmlResult parseOne(const FileTaskResult &result);
    MetadataJob::UpdatesXmlResult applyRepositoryUpdates(const Metadata &metadata,
        const Settings::RepositoryUpdates &updates);
    MetadataJob::UpdatesXmlResult askForCredentials(const AuthenticationRequiredException &e);
    MetadataJob::UpdatesXmlResult restartForRepositoryUpdate();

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

    releaseWhenDone(std::move(xmlWatcher), xmlTask.release());
    releaseWhenDone(std::move(metadataWatcher), metadataTask.release());
    for (auto it = unzipTasks.begin(); it != unzipTasks.end(); ++it) {
        it.key()->disconnect(q);
        releaseWhenDone(std::unique_ptr<QFutureWatcher<void>>(it.key()), it.value(),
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
    MetadataJob::UpdatesXmlResult outcome = MetadataJob::Success;
    for (const FileTaskResult &result : results) {
        outcome = q->error() != RzJob::NoError ? MetadataJob::Failure : parseOne(result);
        if (outcome != MetadataJob::Success)
            break;
    }
    // Files that were not moved into a folder of ours are not wanted.
    for (const FileTaskResult &result : results) {
        if (!result.target().isEmpty())
            QFile::remove(result.target());
    }
    return outcome;
}

MetadataJob::UpdatesXmlResult MetadataJobPrivate::parseOne(const FileTaskResult &result)
{
    QTemporaryDir tmp(QDir::tempPath() + QLatin1String("/remoterepo-XXXXXX"));
    tmp.setAutoRemove(false);
    if (!tmp.isValid()) {
        qDebug() << "Could not create unique temporary directory.";
        return MetadataJob::Failure;
    }
    const QString directory = tmp.path();
    tempDirDeleter.add(directory);

    QFile file(result.target());
    if (result.target().isEmpty() || !file.rename(directory + QLatin1String("/Updates.xml"))) {
        qDebug() << "Could not rename target to Updates.xml. Error:" << file.errorString();
        return MetadataJob::Failure;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Could not open Updates.xml for reading. Error:" << file.errorString();
        return MetadataJob::Failure;
    }

    const FileTaskItem item = result.taskItem();
    const Repository repository = item.value(UserRole).value<Repository>();
    QDomDocument doc;
    QString parseError;
    if (!XmlGuard::setContent(&doc, &file, &parseError)) {
        qDebug().noquote() << QString::fromLatin1("Could not fetch a valid version of Updates.xml "
            "from repository: %1. Error: %2").arg(repository.displayname(), parseError);
        return MetadataJob::Failure;
    }
    file.close();
    // A server's error document (a 200 or an error status with an XML body)
    // is well-formed too; taken as an empty repository it would hide why
    // nothing can be installed.
    if (doc.documentElement().tagName() != QLatin1String("Updates")) {
        qDebug().noquote() << QString::fromLatin1("Could not fetch a valid version of Updates.xml "
            "from repository: %1. Error: root element %2 unexpected, should be Updates.")
            .arg(repository.displayname(), printableFileName(doc.documentElement().tagName()));
        return MetadataJob::Failure;
    }

    const Metadata record{ directory, repository };
    const bool online = !repository.url().scheme().isEmpty();
    const QDomElement root = doc.documentElement();
    const QDomElement checksum = root.firstChildElement(QLatin1String("Checksum"));
    const bool checksums = checksum.isNull() || checksum.text().toLower() == QLatin1String("true");

    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    const QString base = repository.url().toString();

    for (QDomElement package = root.firstChildElement(QLatin1String("PackageUpdate"));
            !package.isNull(); package = package.nextSiblingElement(QLatin1String("PackageUpdate"))) {
        QString name;
        QString version;
        QByteArray sha1;
        for (QDomElement child = package.firstChildElement(); !child.isNull();
                child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("Name"))
                name = child.text();
            else if (child.tagName() == QLatin1String("Version") && online)
                version = child.text();
            else if (child.tagName() == QLatin1String("SHA1") && checksums)
                sha1 = child.text().toLatin1();
        }
        if (!isPlainFileName(name) || (!version.isEmpty() && !isPlainFileName(version))) {
            qDebug().noquote() << QString::fromLatin1("Refusing package '%1' version '%2' of "
                "repository %3: not a plain name.").arg(printableFileName(name), printableFileName(version),
                repository.displayname());
            return MetadataJob::Failure;
        }
        const QString source = QString::fromLatin1("%1/%2/%3").arg(base,
            QString::fromLatin1(QUrl::toPercentEncoding(name)),
            QString::fromLatin1(QUrl::toPercentEncoding(version + QLatin1String("meta.7z"))));
        FileTaskItem metaItem(source, directory
            + QString::fromLatin1("/%1-%2-meta.7z").arg(name, version));
        metaItem.insert(UserRole, directory);
        metaItem.insert(Checksum, sha1);
        metaItem.insert(Authenticator, QVariant::fromValue(authenticator));
        packages.append(metaItem);
    }
    metadata.insert(directory, record);

    const QDomElement update = root.firstChildElement(QLatin1String("RepositoryUpdate"));
    if (update.isNull())
        return MetadataJob::Success;

    // Relative URLs are relative to where this Updates.xml finally came from.
    const QUrl fetchedFrom(item.source(), QUrl::TolerantMode);
    Settings::RepositoryUpdates updates;
    for (QDomElement element = update.firstChildElement(QLatin1String("Repository"));
            !element.isNull(); element = element.nextSiblingElement(QLatin1String("Repository"))) {
        const auto url = [&](const char *attribute) {
            return fetchedFrom.resolved(QUrl(element.attribute(QLatin1String(attribute)),
                QUrl::TolerantMode));
        };
        const QString action = element.attribute(QLatin1String("action"));
        const QString displayName = element.attribute(QLatin1String("displayname"));
        if (action == QLatin1String("add") || action == QLatin1String("replace")) {
            const QUrl target = url(action == QLatin1String("add") ? "url" : "newUrl");
            if (!isRepositoryScheme(target)) {
                qDebug() << "Invalid repository URL in Updates.xml fetched from:"
                    << record.repository.displayname() << "Line:" << element.lineNumber();
                continue;
            }
            Repository repository(target, true);
            repository.setUsername(element.attribute(QLatin1String("username")));
            repository.setPassword(element.attribute(QLatin1String("password")));
            repository.setDisplayName(displayName);
            if (action == QLatin1String("add")) {
                updates.insert(action, qMakePair(repository, Repository()));
                qDebug() << "Repository to add:" << repository.displayname();
            } else {
                const Repository old(url("oldUrl"), true);
                updates.insert(action, qMakePair(old, repository));
                qDebug() << "Replace repository:" << old.displayname() << "with:"
                    << repository.displayname();
            }
        } else if (action == QLatin1String("remove")) {
            Repository repository(url("url"), true);
            repository.setDisplayName(displayName);
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug() << "Repository to remove:" << repository.displayname();
        } else {
            qDebug() << "Invalid additional repositories action set in Updates.xml fetched from:"
                << record.repository.displayname() << "Line:" << element.lineNumber();
        }
    }
    if (updates.isEmpty())
        return MetadataJob::Success;
    return applyRepositoryUpdates(record, updates);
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
            connect(watcher, &QFutureWatcherBase::finished, this, &MetadataJob::unzipTaskFinished);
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
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    if (isFinished() || !d->unzipTasks.contains(watcher))
        return;
    try {
        watcher->future().waitForFinished();
    } catch (const UnzipArchiveException &e) {
        d->finishWithError(ExtractionError, e.message());
        return;
    } catch (...) {
        d->finishWithError(DownloadError, tr("Unknown exception during extracting."));
        return;
    }

    delete d->unzipTasks.take(watcher);
    d->unzipFolders.remove(watcher);
    watcher->deleteLater();
    if (d->unzipTasks.isEmpty()) {
        setProcessedAmount(100);
        emitFinished();
    }
}

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(qMax(progress, 0)));
}

} // namespace Varnix
