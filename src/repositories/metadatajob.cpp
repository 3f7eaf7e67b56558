/*
 * Fetches the Updates.xml of each enabled repository, picks the meta archives they list, downloads
 * the remote ones and unpacks them all into one temporary folder per repository. The job runs as
 * three asynchronous stages, each a task with a watcher whose finished signal leads to the next.
 * New credentials or repository changes found in the first stage alter the settings and send the
 * job back to doStart. The state lives in MetadataJobPrivate, whose reset runs before each start,
 * on failure and on cancel, and hands tasks still running to a list that frees them once they end.
 */
#include "repositories/metadatajob.h"
#include "repositories/metadatajob_p.h"

#include "config/filedownloaderproxyfactory.h"
#include "config/settings.h"
#include "foundation/fileutils.h"
#include "foundation/plainfilename.h"
#include "foundation/utils.h"
#include "foundation/xmlguard.h"
#include "repositories/credentialsprompt.h"
#include "repositories/downloadfiletask.h"
#include "repositories/metaarchivestask.h"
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

#include <algorithm>
#include <functional>
#include <memory>

namespace Varnix {

MetadataJobCore::~MetadataJobCore() = default;

namespace {


// The URLs in an Updates.xml are free text, so a scheme has to be one of these four to be
// accepted.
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
    // A name that merely repeats the URL would read as "url (url)".
    if (name == repository.url().toString(QUrl::RemoveUserInfo))
        return url;
    return QStringLiteral("%1 (%2)").arg(name, url);
}

// A canceled task whose body still runs, and what frees it once it ended.
struct AbandonedTask
{
    // Typed void so that tasks with different result types fit into one list.
    QFuture<void> future;
    // Shared between the entry in the abandoned list and the copy in the finished handler:
    // whichever comes first frees the task, and the other finds the function empty.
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
// freed, and the folders it writes to removed, only once its body has ended.
template <typename T, typename Task>
void releaseWhenDone(std::unique_ptr<QFutureWatcher<T>> watcher, Task *task,
    QList<AbandonedTask> *abandoned, const QStringList &folders = QStringList())
{
    // Taken before the watcher goes, because the future is still needed for canceling and for
    // waiting.
    QFuture<T> future = watcher ? watcher->future() : QFuture<T>();
    // Possibly the sender of the signal being handled: never deleted at once.
    if (watcher) {
        // With its connections cut, the watcher can no longer call the job's slots for a stage
        // that was given up.
        watcher->disconnect();
        watcher.release()->deleteLater();
    }
    // Without a task nothing is running: the stage never started or was already cleaned up. The
    // folders are then left alone.
    if (!task)
        return;
    // This only asks the task to stop; its body runs on until it notices, which is why the
    // deletion has to wait.
    future.cancel();
    // The function takes over ownership of the task, and it holds its own copy of the folder list,
    // since the caller clears the original.
    AbandonedTask abandon { future, std::make_shared<std::function<void()>>([task, folders] {
        delete task;
        for (const QString &folder : folders)
            QDir(folder).removeRecursively();
    }) };
    if (future.isFinished())
        return abandon.releaseOnce();
    abandoned->append(abandon);
    // This watcher has no parent and deletes itself, so it does not depend on the job living until
    // the task ends.
    auto *grave = new QFutureWatcher<T>;
    QObject::connect(grave, &QFutureWatcherBase::finished, grave, [grave, abandon]() mutable {
        abandon.releaseOnce();
        grave->deleteLater();
    });
    // Set after connecting, as Qt advises, or a task that ends in between could go unnoticed.
    grave->setFuture(future);
}

// Expects the reader on the PackageUpdate start tag and leaves it at the matching end tag. A
// missing child leaves its field empty, a repeated one overwrites the earlier value, and unknown
// children are skipped with all they contain.
UpdatesXml::Package readPackage(XmlGuard::Reader &reader)
{
    UpdatesXml::Package package;
    package.line = reader.stream().lineNumber();
    while (reader.readNextStartElement()) {
        // Refers to the reader's own buffer, so it is compared before the reader moves on and not
        // used afterwards.
        const QStringRef tag = reader.name();
        if (tag == QLatin1String("Name"))
            package.name = reader.readElementText();
        else if (tag == QLatin1String("Version"))
            package.version = reader.readElementText();
        else if (tag == QLatin1String("SHA1"))
            package.sha1 = reader.readElementText().toLatin1();
        else
            reader.skipCurrentElement();
    }
    return package;
}

// Gathers the attributes without judging them; repositoryUpdates checks them later and uses the
// line for its messages.
QVector<UpdatesXml::RepositoryAction> readRepositoryActions(XmlGuard::Reader &reader)
{
    QVector<UpdatesXml::RepositoryAction> actions;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Repository")) {
            UpdatesXml::RepositoryAction action;
            action.line = reader.stream().lineNumber();
            const QXmlStreamAttributes attributes = reader.stream().attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                action.attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
            actions.append(action);
        }
        // Needed for a Repository element too: only its attributes count, and without the skip the
        // next loop step would descend into its children.
        reader.skipCurrentElement();
    }
    return actions;
}

} // namespace

namespace UpdatesXml {

// Fills content while reading, so after a failure it may hold part of the file and must not be
// used. The three error arguments are set only when the result is false.
bool read(QIODevice *device, Content *content, QString *error, qint64 *line, qint64 *column)
{
    XmlGuard::Reader reader(device);
    if (reader.readNextStartElement()) {
        // Copied, because the reader's reference does not outlast the next read.
        content->rootName = reader.name().toString();
        // The first Checksum and the first RepositoryUpdate count and later ones are skipped,
        // whereas PackageUpdate elements add up.
        bool checksumRead = false;
        bool repositoryUpdateRead = false;
        while (reader.readNextStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("Checksum") && !checksumRead) {
                checksumRead = true;
                // Upper and lower case are alike but spaces are not trimmed: "True" gives
                // ChecksumTrue, while "1" and " true" give ChecksumNotTrue. Without the element
                // the field keeps its initial value.
                content->checksum = reader.readElementText().toLower() == QLatin1String("true")
                    ? Metadata::ChecksumTrue : Metadata::ChecksumNotTrue;
            } else if (tag == QLatin1String("PackageUpdate")) {
                content->packages.append(readPackage(reader));
            } else if (tag == QLatin1String("RepositoryUpdate") && !repositoryUpdateRead) {
                repositoryUpdateRead = true;
                content->repositoryActions = readRepositoryActions(reader);
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // Reads on to the end of the document, so that an error behind the last wanted element, such
    // as a file cut short, is found as well.
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return true;
    *error = reader.errorString();
    *line = reader.errorLine();
    *column = reader.errorColumn();
    return false;
}

// Turns the listed packages into file items, one per name, in the order in which the names first
// appear. Returns an empty string on success. Otherwise it returns the reason, and items is
// untouched, because the result is gathered in chosen first.
QString packageItems(const Content &content, const Repository &repository,
    const QString &directory, QList<FileTaskItem> *items)
{
    const bool online = !repository.url().scheme().isEmpty();
    // Checksums apply unless the file has a Checksum element with something other than true.
    const bool checksums = content.checksum != Metadata::ChecksumNotTrue;
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    // One value that every item shares.
    const QVariant authenticatorValue = QVariant::fromValue(authenticator);
    const QVariant directoryValue(directory);
    const QString base = repository.url().toString();

    struct Chosen
    {
        QString version;
        FileTaskItem item;
    };
    QVector<Chosen> chosen;
    QHash<QString, int> chosenByName;
    for (const Package &package : content.packages) {
        const QString version = online ? package.version : QString();
        // Both strings become part of a path below directory, hence the demand for plain file
        // names. An empty version is allowed. One refused package fails the whole file instead of
        // being left out.
        if (!isPlainFileName(package.name) || (!version.isEmpty() && !isPlainFileName(version))) {
            qDebug().noquote() << QString::fromLatin1("Refusing package '%1' version '%2' of "
                "repository %3: not a plain name.").arg(printableFileName(package.name),
                printableFileName(version), repository.displayname());
            return MetadataJob::tr("The package '%1' version '%2' on line %3 of Updates.xml "
                "is not a plain name.").arg(printableFileName(package.name), printableFileName(version))
                .arg(package.line);
        }
        // The three-argument arg fills all places at once. Chained calls would take the %20 of an
        // encoded name for a place marker.
        const QString source = QString::fromLatin1("%1/%2/%3").arg(base,
            QString::fromLatin1(QUrl::toPercentEncoding(package.name)),
            QString::fromLatin1(QUrl::toPercentEncoding(version + QLatin1String("meta.7z"))));
        FileTaskItem item(source, directory
            + QString::fromLatin1("/%1-%2-meta.7z").arg(package.name, version));
        // In these items UserRole holds the target folder, while in the Updates.xml items of
        // doStart it holds the Repository.
        item.insert(UserRole, directoryValue);
        // For a local archive an empty checksum means that testChecksum compares nothing.
        item.insert(Checksum, checksums ? package.sha1 : QByteArray());
        item.insert(Authenticator, authenticatorValue);
        // The hash maps a name to its index in chosen, so that a later entry of the same name
        // competes with the one kept so far.
        const auto kept = chosenByName.constFind(package.name);
        if (kept == chosenByName.constEnd()) {
            chosenByName.insert(package.name, chosen.size());
            // Stores package.version and not the local version, which is empty without a scheme
            // and would leave nothing to compare.
            chosen.append({ package.version, item });
        } else if (RzUpdater::replacesKeptPackage(package.version, 0, chosen.at(*kept).version, 0)) {
            // Replaced in place, so the index in chosenByName and the order of the items stay
            // valid.
            chosen[*kept] = { package.version, item };
        }
    }
    for (const Chosen &package : qAsConst(chosen))
        items->append(package.item);
    return QString();
}

// Turns the actions into changes for the settings, keyed by the action's name. It is all or
// nothing: updates is written only when no action was refused, otherwise the reason is returned.
QString repositoryUpdates(const QVector<RepositoryAction> &actions, const QUrl &fetchedFrom,
    const Repository &listedBy, Settings::RepositoryUpdates *updates)
{
    Settings::RepositoryUpdates found;
    for (const RepositoryAction &element : actions) {
        const QString action = element.attribute("action");
        // An absent or empty URL would resolve to this very Updates.xml, and
        // a repository made of it would be stored for good: an action
        // without a URL it can use fails the fetch before anything changes.
        QString reason;
        const auto url = [&](const char *attribute, QUrl *target) {
            const QString text = element.attribute(attribute).trimmed();
            *target = fetchedFrom.resolved(QUrl(text, QUrl::TolerantMode));
            // A query or fragment is refused because doStart appends "/Updates.xml?" to the URL as
            // text, which would then land inside that query or fragment.
            if (!text.isEmpty() && target->isValid() && isRepositoryScheme(*target)
                    && !target->hasQuery() && !target->hasFragment()) {
                return true;
            }
            reason = MetadataJob::tr("The repository action \"%1\" on line %2 of Updates.xml "
                "has no usable %3 (\"%4\").").arg(action).arg(element.line)
                .arg(QLatin1String(attribute), printableFileName(text));
            return false;
        };
        const QString displayName = element.attribute("displayname");
        if (action == QLatin1String("add") || action == QLatin1String("replace")) {
            QUrl target;
            // The new repository is named by url in an add, but by newUrl in a replace.
            if (!url(action == QLatin1String("add") ? "url" : "newUrl", &target))
                return reason;
            Repository listed(target, true);
            listed.setUsername(element.attribute("username"));
            listed.setPassword(element.attribute("password"));
            listed.setDisplayName(displayName);
            if (action == QLatin1String("add")) {
                // For add and remove the pair's first member is the repository meant and the
                // second is a blank one.
                found.insert(action, qMakePair(listed, Repository()));
                qDebug() << "Repository to add:" << listed.displayname();
            } else {
                QUrl oldUrl;
                if (!url("oldUrl", &oldUrl))
                    return reason;
                const Repository old(oldUrl, true);
                // For replace the old repository comes first and the new one second;
                // applyRepositoryUpdates relies on this order.
                found.insert(action, qMakePair(old, listed));
                qDebug() << "Replace repository:" << old.displayname() << "with:"
                    << listed.displayname();
            }
        } else if (action == QLatin1String("remove")) {
            QUrl target;
            if (!url("url", &target))
                return reason;
            Repository listed(target, true);
            listed.setDisplayName(displayName);
            found.insert(action, qMakePair(listed, Repository()));
            qDebug() << "Repository to remove:" << listed.displayname();
        } else {
            // An unknown action is logged and passed over, and the other actions still count.
            qDebug() << "Invalid additional repositories action set in Updates.xml fetched from:"
                << listedBy.displayname() << "Line:" << element.line;
        }
    }
    *updates = found;
    return QString();
}

} // namespace UpdatesXml

// Holds what a run gathers and the tasks it has under way. A reset clears it except for core, the
// restart counter, the restarting flag and those abandoned tasks that have not been freed yet.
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
    bool placeUpdatesXml(const QString &downloaded, QString *directory, QFile *file,
        QString *reason);
    bool readUpdatesXml(QFile *file, const Repository &repository, UpdatesXml::Content *content,
        QString *reason);
    MetadataJob::UpdatesXmlResult applyRepositoryUpdates(const Metadata &metadata,
        const Settings::RepositoryUpdates &updates);
    MetadataJob::UpdatesXmlResult askForCredentials(const AuthenticationRequiredException &e);
    MetadataJob::UpdatesXmlResult restartForRepositoryUpdate();
    void fetchMetaArchives();
    void startUnpack(const QVector<MetaArchive> &archives);

    MetadataJob *q;
    MetadataJobCore *core = nullptr; // not owned
    // Filled by parseOne for all repositories, local and remote alike; fetchMetaArchives separates
    // the two.
    QList<FileTaskItem> packages;
    // The meta archives of local repositories: read where they lie, with
    // no download before they are unpacked.
    QVector<MetaArchive> localArchives;
    // Takes charge of the folders that metadata points to, so the paths given out by metadata()
    // hold only until the next reset.
    TempDirDeleter tempDirDeleter;
    // Keyed by the temporary folder that placeUpdatesXml made for the repository.
    QHash<QString, Metadata> metadata;
    std::unique_ptr<QFutureWatcher<FileTaskResult>> xmlWatcher;
    std::unique_ptr<DownloadFileTask> xmlTask;
    std::unique_ptr<QFutureWatcher<FileTaskResult>> metadataWatcher;
    std::unique_ptr<DownloadFileTask> metadataTask;
    std::unique_ptr<QFutureWatcher<void>> unpackWatcher;
    std::unique_ptr<MetaArchivesTask> unpackTask;
    // The folders the unpack task writes to, kept so that an abandoned task can have them removed
    // after its end.
    QStringList unpackFolders;
    QList<AbandonedTask> abandoned;
    // Counts restarts caused by repository changes. Retries with new credentials do not add to it.
    int repositoryUpdateRestarts = 0;
    bool restarting = false; // the next doStart continues this run
    QString failureText;     // a more precise text for a Failure outcome
};

// Brings the job back to a blank state without waiting for running tasks. Results are lost as
// well, since the temporary folders go.
void MetadataJobPrivate::reset()
{
    packages.clear();
    localArchives.clear();
    metadata.clear();
    failureText.clear();
    q->setError(RzJob::NoError);
    q->setErrorString(QString());
    q->setCapabilities(RzJob::Cancelable);

    // Drops the entries whose task has already been freed; the others stay so that the destructor
    // can wait for them.
    abandoned.erase(std::remove_if(abandoned.begin(), abandoned.end(),
        [](const AbandonedTask &task) { return !*task.release; }), abandoned.end());
    releaseWhenDone(std::move(xmlWatcher), xmlTask.release(), &abandoned);
    releaseWhenDone(std::move(metadataWatcher), metadataTask.release(), &abandoned);
    // The folders go along with the task, because an unpacking still under way may write into them
    // after the deletion below.
    releaseWhenDone(std::move(unpackWatcher), unpackTask.release(), &abandoned, unpackFolders);
    unpackFolders.clear();

    tempDirDeleter.releaseAndDeleteAll();
}

// Resets first and reports afterwards, as reset also clears the job's error and its text. The text
// must not refer to failureText, which is emptied on the way.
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
    // The task may be running as soon as startTask returns, so its proxy factory has to be in
    // place before.
    task->setProxyFactory(core->proxyFactory());
    watcher.reset(new QFutureWatcher<FileTaskResult>);
    watcher->setFuture(startTask<FileTaskResult>(task.get()));
}

// Success means that the packages can be fetched, Retry that the settings changed and the job must
// start over, and Failure that failureText tells why, unless the job itself already carries an
// error.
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
        // A file that placeUpdatesXml renamed no longer exists under this name, so the call finds
        // nothing to remove.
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
        // The first change that calls for a restart ends the loop. The remaining ones turn up
        // again when the next run reads the files anew.
        if (outcome != MetadataJob::Success)
            return outcome;
    }
    return MetadataJob::Success;
}

// Moves the file, reads it, chooses its packages and last collects its repository changes. When
// that last step fails, packages and metadata already hold entries of this file; the job then ends
// in a failure, whose reset clears them.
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

    QString directory;
    QFile file;
    UpdatesXml::Content content;
    // The order matters: the first call opens the file that the second one reads.
    if (!placeUpdatesXml(result.target(), &directory, &file, reason)
            || !readUpdatesXml(&file, repository, &content, reason)) {
        return false;
    }
    *record = Metadata{ directory, repository, content.checksum };

    *reason = UpdatesXml::packageItems(content, repository, directory, &packages);
    if (!reason->isEmpty())
        return false;
    metadata.insert(directory, *record);

    // Relative URLs are relative to where this Updates.xml finally came from.
    *reason = UpdatesXml::repositoryUpdates(content.repositoryActions,
        QUrl(item.source(), QUrl::TolerantMode), repository, updates);
    return reason->isEmpty();
}

// Moves the downloaded file into a new temporary folder of its own and
// opens it there.
bool MetadataJobPrivate::placeUpdatesXml(const QString &downloaded, QString *directory,
    QFile *file, QString *reason)
{
    QTemporaryDir tmp(QDir::tempPath() + QLatin1String("/remoterepo-XXXXXX"));
    // The folder has to outlive tmp, so its removal is left to tempDirDeleter.
    tmp.setAutoRemove(false);
    if (!tmp.isValid()) {
        qDebug() << "Could not create unique temporary directory.";
        *reason = MetadataJob::tr("Could not create a temporary folder: %1").arg(tmp.errorString());
        return false;
    }
    *directory = tmp.path();
    // Registered before the move, so that the folder is cleared away even if a later step fails.
    tempDirDeleter.add(*directory);

    file->setFileName(downloaded);
    // When a plain rename is impossible, for instance between volumes, QFile copies the file and
    // removes the old one.
    if (!file->rename(*directory + QLatin1String("/Updates.xml"))) {
        qDebug() << "Could not rename target to Updates.xml. Error:" << file->errorString();
        *reason = MetadataJob::tr("Could not move Updates.xml into %1: %2")
            .arg(QDir::toNativeSeparators(*directory), file->errorString());
        return false;
    }
    // After the rename the QFile stands for the new path, so it can be opened without setting the
    // name again.
    if (!file->open(QIODevice::ReadOnly)) {
        qDebug() << "Could not open Updates.xml for reading. Error:" << file->errorString();
        *reason = MetadataJob::tr("Could not open Updates.xml for reading: %1")
            .arg(file->errorString());
        return false;
    }
    return true;
}

// Expects an open file. On false, content may be partly filled and reason holds the text for the
// user.
bool MetadataJobPrivate::readUpdatesXml(QFile *file, const Repository &repository,
    UpdatesXml::Content *content, QString *reason)
{
    QString parseError;
    qint64 line = 0;
    qint64 column = 0;
    if (!UpdatesXml::read(file, content, &parseError, &line, &column)) {
        qDebug().noquote() << QString::fromLatin1("Could not fetch a valid version of Updates.xml "
            "from repository: %1. Error: %2").arg(repository.displayname(), parseError);
        *reason = MetadataJob::tr("Updates.xml is not valid XML at line %1, column %2: %3")
            .arg(line).arg(column).arg(parseError);
        return false;
    }
    // A server's error document (a 200 or an error status with an XML body)
    // is well-formed too; taken as an empty repository it would hide why
    // nothing can be installed.
    if (content->rootName != QLatin1String("Updates")) {
        const QString root = printableFileName(content->rootName);
        qDebug().noquote() << QString::fromLatin1("Could not fetch a valid version of Updates.xml "
            "from repository: %1. Error: root element %2 unexpected, should be Updates.")
            .arg(repository.displayname(), root);
        *reason = MetadataJob::tr("Updates.xml has the root element %1 where Updates "
            "belongs.").arg(root);
        return false;
    }
    return true;
}

// Returns Success when the changes altered nothing, so that the run can go on with what it
// fetched. After an alteration the job has to start over with the new set of repositories.
MetadataJob::UpdatesXmlResult MetadataJobPrivate::applyRepositoryUpdates(const Metadata &record,
    const Settings::RepositoryUpdates &updates)
{
    const QSet<Repository> temporaries = core->settings().temporaryRepositories();
    // A temporary repository affects only the temporary ones. Its add and replace both add the new
    // repository, the one to be replaced stays, and a remove has no effect.
    if (temporaries.contains(record.repository)) {
        QSet<Repository> added;
        for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
            if (it.key() == QLatin1String("add"))
                added.insert(it.value().first);
            else if (it.key() == QLatin1String("replace"))
                added.insert(it.value().second);
        }
        // Repositories already known must not count as new, or each run would find the same
        // additions and restart again.
        added.subtract(temporaries);
        if (added.isEmpty())
            return MetadataJob::Success;
        core->updateSettings([&](Settings &s) { s.addTemporaryRepositories(added, true); });
        return restartForRepositoryUpdate();
    }

    // Set inside the function passed to updateSettings, because the outcome is known only there.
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
    // Counted before comparing: with a limit of 3 the third restart still passes, and the fourth
    // request fails.
    if (++repositoryUpdateRestarts > MetadataJob::MaxRepositoryUpdateRestarts) {
        failureText = MetadataJob::tr("The repositories keep updating each other; stopped "
            "after %1 restarts.").arg(MetadataJob::MaxRepositoryUpdateRestarts);
        return MetadataJob::Failure;
    }
    return MetadataJob::Retry;
}

// Stores the credentials entered and returns Retry. If the prompt is declined, it ends the job
// itself before returning Failure, which xmlTaskFinished notices by isFinished.
MetadataJob::UpdatesXmlResult MetadataJobPrivate::askForCredentials(
    const AuthenticationRequiredException &e)
{
    qDebug().noquote() << e.message();
    if (e.type() == AuthenticationRequiredException::Type::Proxy) {
        const QNetworkProxy proxy = e.proxy();
        // The prompt starts from the values used so far and overwrites them through the pointers.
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
    // A copy, so that everything but the account stays as it was.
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
    // The user repositories are tried only if updating the default ones applied nothing.
    core->updateSettings([&](Settings &s) {
        changed = s.updateDefaultRepositories(updates) == Settings::UpdatesApplied
            || s.updateUserRepositories(updates) == Settings::UpdatesApplied;
    });
    if (changed && (core->isUpdater() || core->isPackageManager()))
        core->writeMaintenanceConfigFiles();
    // Not counted against the restart limit, since each such retry needs a fresh answer to the
    // prompt.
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

// Blocks until the abandoned tasks have ended, which can take as long as a task needs to notice
// its cancel.
MetadataJob::~MetadataJob()
{
    d->reset();
    // A download task notices its cancel through its own thread's events,
    // which stop once the application object goes, and nothing frees what
    // it leaves after the event loop has ended: both happen here.
    for (AbandonedTask &task : d->abandoned) {
        // Waiting rethrows what the task reported, and an exception leaving a destructor would end
        // the program.
        try {
            task.future.waitForFinished();
        } catch (...) {
            // What an abandoned task reported is no one's concern now.
        }
        // Does nothing if the finished handler came first, and keeps that handler from freeing the
        // task a second time.
        task.releaseOnce();
    }
}

void MetadataJob::setPackageManagerCore(MetadataJobCore *core)
{
    // The core is not owned and must outlive its use here. Without one, doStart ends with an
    // error.
    d->core = core;
}

// The order is arbitrary, as the records come from a hash.
QList<Metadata> MetadataJob::metadata() const
{
    return d->metadata.values();
}

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    // An unknown folder yields a default-constructed Repository.
    return d->metadata.value(directory).repository;
}

void MetadataJob::doStart()
{
    // A start from outside begins a new count, while a restart from xmlTaskFinished keeps it, so
    // that the limit spans all runs that follow from one start.
    if (!d->restarting)
        d->repositoryUpdateRestarts = 0;
    // Cleared before the early returns below, or a later start from outside would inherit the old
    // count.
    d->restarting = false;
    d->reset();
    if (!d->core) {
        emitFinishedWithError(Canceled, tr("Missing package manager core engine."));
        return;
    }

    emit infoMessage(this, tr("Preparing meta information download..."));
    const bool fetch = (d->core->isInstaller() && !d->core->isOfflineOnly())
        || d->core->isUpdater() || d->core->isPackageManager();
    // With nothing to fetch the job succeeds with empty metadata.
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
        // With the query a=1 the URL ends in /Updates.xml?a=1& followed by the random number,
        // without a query in /Updates.xml? and the number.
        QString url = repository.url().toString() + QLatin1String("/Updates.xml?");
        if (!query.isEmpty())
            url += query + QLatin1Char('&');
        // So that no cache answers with an old file.
        QRandomGenerator *random = QRandomGenerator::global();
        // Two draws from 0 to 32767 are multiplied, which gives a number from 0 to 1073676289.
        url += QString::number(quint64(random->bounded(32768)) * quint64(random->bounded(32768)));

        FileTaskItem item(url);
        // Lets parseOne and askForCredentials tell which repository a result or a refused login
        // belongs to.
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
    // Disconnects the watchers before the job is reported as finished, so no stage can go on after
    // the cancel.
    d->reset();
    emitFinishedWithError(Canceled, tr("Meta data download canceled."));
}

void MetadataJob::xmlTaskFinished()
{
    // Only the watcher of the current stage counts; a signal from an earlier run or after the
    // job's end is ignored.
    if (isFinished() || !d->xmlWatcher || sender() != d->xmlWatcher.get())
        return;

    UpdatesXmlResult outcome = Failure;
    try {
        QFuture<FileTaskResult> future = d->xmlWatcher->future();
        // The task has ended already, so this does not block; it rethrows an exception the task
        // reported.
        future.waitForFinished();
        outcome = d->parseUpdatesXml(future.results());
    } catch (const AuthenticationRequiredException &e) {
        outcome = d->askForCredentials(e);
    } catch (const TaskException &e) {
        d->finishWithError(DownloadError, e.message());
    } catch (...) {
        d->finishWithError(DownloadError, tr("Unknown exception during download."));
    }
    // The handlers above, and a declined prompt, may have ended the job already, and it must not
    // finish twice.
    if (isFinished())
        return;

    switch (outcome) {
    case Success:
        // Progress starts again from zero for the archives.
        setProcessedAmount(0);
        d->fetchMetaArchives();
        break;
    case Retry:
        // Through the event loop, never from inside this slot; a cancel in
        // between ends the job for good.
        d->restarting = true;
        // Having the job as context object drops the call if the job is deleted first.
        QTimer::singleShot(0, this, [this] {
            if (!isFinished())
                doStart();
        });
        break;
    case Failure: {
        // Has to be a copy: finishWithError takes a reference, and its reset clears failureText
        // before the text is sent.
        const QString text = d->failureText.isEmpty()
            ? tr("Failure to fetch repositories.") : d->failureText;
        d->finishWithError(DownloadError, text);
        break;
    }
    }
}

// Splits the packages into local and remote archives. Local ones wait in localArchives until the
// downloads are done, so that a single unpack task handles both.
void MetadataJobPrivate::fetchMetaArchives()
{
    // A local repository's archive needs no copy to be read: it is tested,
    // kept and unpacked where it lies, on all pool threads at once, where a
    // download would copy each in turn through the network layer.
    QList<FileTaskItem> downloads;
    for (const FileTaskItem &item : qAsConst(packages)) {
        const QUrl source(item.source(), QUrl::TolerantMode);
        if (!source.isLocalFile()) {
            downloads.append(item);
            continue;
        }
        MetaArchive local;
        local.archive = source.toLocalFile();
        local.folder = item.value(UserRole).toString();
        // The same name a download would have been given, so the folder ends up with the archive
        // under that name either way.
        local.keptAs = item.target();
        local.checksum = item.value(Checksum).toByteArray();
        local.source = item.source();
        localArchives.append(local);
    }
    // Also taken when there are no packages at all. The metadataWatcher stays null on this path,
    // which startUnpack takes as the sign to report progress itself.
    if (downloads.isEmpty()) {
        emit q->infoMessage(q, MetadataJob::tr("Retrieving meta information from remote repository..."));
        startUnpack(localArchives);
        return;
    }
    startDownload(downloads, metadataWatcher, metadataTask);
    QObject::connect(metadataWatcher.get(), &QFutureWatcherBase::finished,
        q, &MetadataJob::metadataTaskFinished);
    QObject::connect(metadataWatcher.get(), &QFutureWatcherBase::progressValueChanged,
        q, &MetadataJob::progressChanged);
    emit q->infoMessage(q, MetadataJob::tr("Retrieving meta information from remote repository..."));
}

void MetadataJob::metadataTaskFinished()
{
    if (isFinished() || !d->metadataWatcher || sender() != d->metadataWatcher.get())
        return;
    try {
        QFuture<FileTaskResult> future = d->metadataWatcher->future();
        future.waitForFinished();
        const QList<FileTaskResult> results = future.results();
        QVector<MetaArchive> archives = d->localArchives;
        for (const FileTaskResult &result : results) {
            // Leaves keptAs and checksum empty, which makes the unpack task skip the checksum test
            // and the copy.
            MetaArchive downloaded;
            downloaded.archive = result.target();
            downloaded.folder = result.taskItem().value(UserRole).toString();
            archives.append(downloaded);
        }
        d->startUnpack(archives);
    } catch (const TaskException &e) {
        d->finishWithError(DownloadError, e.message());
    } catch (...) {
        d->finishWithError(DownloadError, tr("Unknown exception during download."));
    }
}

void MetadataJobPrivate::startUnpack(const QVector<MetaArchive> &archives)
{
    // An update without archives is a success, not an error.
    if (archives.isEmpty()) {
        q->emitFinished();
        return;
    }
    emit q->infoMessage(q, MetadataJob::tr("Extracting meta information..."));
    for (const MetaArchive &archive : archives)
        unpackFolders.append(archive.folder);
    // Archives of one repository share a folder, which needs to be listed only once for removal.
    unpackFolders.removeDuplicates();
    unpackTask.reset(new MetaArchivesTask(archives));
    unpackWatcher.reset(new QFutureWatcher<void>);
    QObject::connect(unpackWatcher.get(), &QFutureWatcherBase::finished,
        q, &MetadataJob::unzipTaskFinished);
    // Without downloads, unpacking is the stage that takes the time.
    if (!metadataWatcher) {
        QObject::connect(unpackWatcher.get(), &QFutureWatcherBase::progressValueChanged,
            q, &MetadataJob::progressChanged);
    }
    // Comes after the connections, so that neither progress nor the end of the task is missed.
    unpackWatcher->setFuture(startTask<void>(unpackTask.get()));
}

void MetadataJob::unzipTaskFinished()
{
    if (isFinished() || !d->unpackWatcher || sender() != d->unpackWatcher.get())
        return;
    // The kind of exception decides the error code: an archive that cannot be unpacked gives
    // ExtractionError, the other cases DownloadError.
    try {
        d->unpackWatcher->future().waitForFinished();
    } catch (const UnzipArchiveException &e) {
        d->finishWithError(ExtractionError, e.message());
        return;
    } catch (const TaskException &e) {
        // A local archive that could not be read or was not the one listed.
        d->finishWithError(DownloadError, e.message());
        return;
    } catch (...) {
        d->finishWithError(DownloadError, tr("Unknown exception during extracting."));
        return;
    }
    // The watcher is the sender of the signal being handled, so it is deleted later, whereas the
    // ended task can go at once.
    d->unpackWatcher.release()->deleteLater();
    d->unpackTask.reset();
    // From here on the folders hold the result. They stay until the next reset lets tempDirDeleter
    // remove them.
    d->unpackFolders.clear();
    setProcessedAmount(100);
    emitFinished();
}

void MetadataJob::progressChanged(int progress)
{
    // Raised to zero first, because a progress of -1 would turn into 18446744073709551615 as a
    // quint64.
    setProcessedAmount(quint64(qMax(progress, 0)));
}

} // namespace Varnix
