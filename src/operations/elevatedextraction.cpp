/*
 * Extracts an archive in the elevated server on behalf of the client process. The client names a
 * file and the segment of it that holds the archive, then waits for the reply while notices with
 * paths and progress arrive, which it re-emits from its own callback. The server runs the normal
 * extraction with a callback of its own, batches the notices and polls for a cancel whenever it
 * sends them. The reply carries the result and the files moved aside, which the client adds to its
 * callback. The server command has to be registered before a client can use it.
 */
#include "operations/elevatedextraction.h"
#include "operations/extractarchiveoperation_p.h"

#include "foundation/binaryformatenginehandler.h"
#include "foundation/errors.h"
#include "foundation/resource.h"
#include "remote/remoteclient.h"
#include "remote/remoteobject.h"
#include "remote/servercommand.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

namespace Varnix {

// Found by the list streams through the type's namespace.
static QDataStream &operator<<(QDataStream &stream, const KeptBackup &kept)
{
    // The order of the fields is the wire format: the reading operator must take them in the same
    // order, or the backups in the reply are garbled.
    return stream << kept.root << kept.path << kept.backup << kept.device << kept.inode;
}

static QDataStream &operator>>(QDataStream &stream, KeptBackup &kept)
{
    return stream >> kept.root >> kept.path >> kept.backup >> kept.device >> kept.inode;
}

namespace {

// Serves both as the name the client asks for and as the key under which the server registers the
// handler, so the two cannot drift apart.
const char ExtractCommand[] = "ExtractArchive";
// Notices of the server during one extraction, and the client's cancel.
const char PathsNotice[] = "ExtractArchive::paths";
const char ProgressNotice[] = "ExtractArchive::progress";
const char CancelCommand[] = "ExtractArchive::cancel";

// Paths go in batches, so that an archive of many small files costs few
// packets; a batch waits no longer than this.
constexpr int NoticeInterval = 50; // ms
// If 2000 paths arrive within one interval, they go out as three packets of 512 and one of 464
// instead of 2000 packets.
constexpr int MaxBatch = 512;
// How often the waiting client looks at the core's status.
constexpr int CancelCheckInterval = 100; // ms

// A file the server can open by name, and the range of it that is the archive. For a plain archive
// file the range runs from 0 to the file's size.
struct ArchiveSource
{
    QString fileName;
    Segment segment;
};

// The file and the part of it that hold the archive, for the server to
// read; an archive that is no such part of a file is first copied into a
// temporary file of this user's.
bool locateArchive(const QString &archivePath, ArchiveSource *source,
    std::unique_ptr<QTemporaryFile> *copy, QString *reason)
{
    // An installer path that cannot be located falls through and is opened like other paths. As it
    // contains "://", it then ends up being copied.
    if (archivePath.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive)
        && BinaryFormatEngineHandler::instance()->locate(archivePath, &source->fileName,
            &source->segment)) {
        return true;
    }
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        *reason = archive.errorString();
        return false;
    }
    // Only a plain file path means the same in the server. Paths with a scheme and Qt resource
    // paths, which start with a colon, are resolved inside this process and need the copy below.
    if (!archivePath.contains(QLatin1String("://")) && !archivePath.startsWith(QLatin1Char(':'))) {
        source->fileName = QFileInfo(archivePath).absoluteFilePath();
        source->segment = Segment(0, archive.size());
        return true;
    }
    // The caller owns the copy, because QTemporaryFile deletes its file on destruction and the
    // server reads it after this function has returned.
    copy->reset(new QTemporaryFile);
    QTemporaryFile &file = **copy;
    if (!file.open()) {
        *reason = file.errorString();
        return false;
    }
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    // A read of 0 bytes is the end and a negative one an error. A short write, as on a full disk,
    // also fails, so a truncated copy is not handed on.
    for (qint64 read; (read = archive.read(buffer.data(), buffer.size())) != 0;) {
        if (read < 0 || file.write(buffer.constData(), read) != read) {
            *reason = read < 0 ? archive.errorString() : file.errorString();
            return false;
        }
    }
    // The server opens the file by name and would miss data still held in this process's buffer.
    if (!file.flush()) {
        *reason = file.errorString();
        return false;
    }
    source->fileName = file.fileName();
    source->segment = Segment(0, file.size());
    return true;
}

// The client's end of one extraction.
class ExtractionClient : public RemoteObject
{
public:
    ExtractionClient() : RemoteObject(QLatin1String(ExtractCommand)) {}

    bool reach() { return connectToServer(); }

    // The reply: success, the failure text, what was moved aside.
    QByteArray extract(const ArchiveSource &source, const QString &archivePath,
        const QString &target, ExtractArchiveOperation::Callback *callback)
    {
        // The cancel goes out once. The client still waits for the reply after it, since only the
        // reply tells what was moved aside.
        bool cancelSent = false;
        const auto checkCancel = [&]() {
            const Lib7z::HRESULT state = callback->state();
            if (state != Lib7z::S_OK && !cancelSent) {
                sendCommand(QLatin1String(CancelCommand), qint32(state));
                cancelSent = true;
            }
        };
        // Turns a notice back into the signal a local extraction would emit; other commands are
        // ignored. The cancel check here reacts to a slot that has just changed the callback's
        // state.
        const auto onNotice = [&](const QByteArray &command, const QByteArray &data) {
            QDataStream stream(data);
            prepareStream(stream);
            if (command == PathsNotice) {
                QStringList paths;
                stream >> paths;
                for (const QString &path : qAsConst(paths))
                    emit callback->currentFileChanged(path);
            } else if (command == ProgressNotice) {
                double progress = 0;
                stream >> progress;
                emit callback->progressChanged(progress);
            }
            checkCancel();
        };
        return callWithNotices(QLatin1String(ExtractCommand),
            encodeValues(source.fileName, source.segment.start(), source.segment.end(), archivePath,
                target, callback->root()),
            onNotice, checkCancel, CancelCheckInterval);
    }
};

// The server's end: the extraction of the Extract operation, here.
void serveExtraction(ServerExchange &exchange)
{
    QString fileName;
    qint64 start = 0;
    qint64 end = 0;
    QString archivePath;
    QString target;
    QString root;
    // Read in the order in which the client's extract() encodes them; a change on one side needs
    // the same change on the other.
    exchange.arguments() >> fileName >> start >> end >> archivePath >> target >> root;

    Lib7z::initSevenZ();
    ExtractArchiveOperation::Callback callback;
    // Listed before anything is extracted, as afterwards the folders already there could not be
    // told from new ones.
    callback.setExistingFolders(foldersBelow(target));
    callback.setRoot(root);

    QStringList batch;
    double progress = -1;
    // Starts as true so that the initial -1 is not sent; the first progress step clears it.
    bool progressSent = true;
    QElapsedTimer sinceNotice;
    sinceNotice.start();
    // Sends the collected paths, then the latest progress if it is new, and restarts the interval.
    // Being called from the extraction's signals, it is also the point where the server looks for
    // a cancel.
    const auto sendNotices = [&]() {
        if (!batch.isEmpty())
            exchange.notify(PathsNotice, encodeValues(batch));
        batch.clear();
        if (!progressSent)
            exchange.notify(ProgressNotice, encodeValues(progress));
        progressSent = true;
        sinceNotice.restart();
        // The client's cancel stops the extraction at its next progress step.
        QByteArray command;
        QByteArray data;
        // Takes everything that is waiting without blocking the extraction; commands other than
        // the cancel are dropped.
        while (exchange.poll(&command, &data)) {
            if (command != CancelCommand)
                continue;
            QDataStream stream(data);
            prepareStream(stream);
            qint32 code = 0;
            stream >> code;
            // The client sent its callback's state as a number. E_ABORT becomes Canceled here and
            // other codes Failure, so the server's callback stops for the same kind of reason.
            callback.statusChanged(code == Lib7z::E_ABORT ? PackageManagerCore::Canceled
                                                          : PackageManagerCore::Failure);
        }
    };
    QObject::connect(&callback, &ExtractArchiveOperation::Callback::currentFileChanged,
        [&](const QString &path) {
            batch.append(path);
            if (batch.size() >= MaxBatch || sinceNotice.elapsed() >= NoticeInterval)
                sendNotices();
        });
    QObject::connect(&callback, &ExtractArchiveOperation::Callback::progressChanged,
        [&](double value) {
            // Overwrites a value not yet sent: with steps 0.1, 0.2 and 0.3 inside one interval,
            // only 0.3 reaches the client.
            progress = value;
            progressSent = false;
            if (sinceNotice.elapsed() >= NoticeInterval)
                sendNotices();
        });

    bool success = false;
    QString errorString;
    // The result comes through the finished signal, not a return value. If the archive cannot be
    // opened, extract() is not called and success keeps its initial false.
    ExtractArchiveOperation::Runnable runnable(archivePath, target, &callback);
    QObject::connect(&runnable, &ExtractArchiveOperation::Runnable::finished,
        [&](bool ok, const QString &text) {
            success = ok;
            errorString = text;
        });
    Resource archive(fileName, Segment(start, end));
    if (archive.open(QIODevice::ReadOnly))
        runnable.extract(&archive);
    else
        errorString = runnable.openFailure(archive.errorString());
    // Flushes paths and progress still held back by the interval, so that they reach the client
    // before the reply.
    sendNotices();

    const ExtractArchiveOperation::Callback::BackupFiles backups = callback.backupFiles();
    // Runs parallel to backups: entry i tells whether backup i is the callback's own. The client
    // pairs the two lists by index.
    QList<bool> own;
    for (const KeptBackup &kept : backups)
        own.append(callback.isOwnBackup(kept.backup));
    exchange.reply(encodeValues(success, errorString, backups, own));
}

} // namespace

// False means that the server is inactive or unreachable and nothing was tried, so the caller
// still has to extract. True means the attempt was made here, even if it failed; errorString is
// then empty on success and holds the reason otherwise.
bool extractInElevatedServer(const QString &archivePath, const QString &targetDirectory,
    ExtractArchiveOperation::Callback *callback, QString *errorString)
{
    if (!RemoteClient::instance().isActive())
        return false;
    ExtractionClient client;
    if (!client.reach())
        return false;

    ArchiveSource source;
    // Has to live until the reply is in, as its destructor removes the file the server reads from.
    std::unique_ptr<QTemporaryFile> copy;
    QString reason;
    if (!locateArchive(archivePath, &source, &copy, &reason)) {
        *errorString = ExtractArchiveOperation::Runnable(archivePath, targetDirectory, callback)
            .openFailure(reason);
        return true;
    }
    // The server knows nothing of this process's working directory.
    const QString target = QFileInfo(targetDirectory).absoluteFilePath();
    try {
        const QByteArray reply = client.extract(source, archivePath, target, callback);
        QDataStream stream(reply);
        prepareStream(stream);
        bool success = false;
        ExtractArchiveOperation::Callback::BackupFiles backups;
        QList<bool> own;
        stream >> success >> *errorString >> backups >> own;
        // Checked before any of the values is used; the error goes to the handler below and
        // becomes the message for this archive.
        if (stream.status() != QDataStream::Ok)
            throw Error(QStringLiteral("the elevated server's reply is damaged"));
        // With backups A and B and the flags true and false, only A's backup path enters the set.
        QSet<QString> ownBackups;
        for (int i = 0; i < backups.size() && i < own.size(); ++i) {
            if (own.at(i))
                ownBackups.insert(backups.at(i).backup);
        }
        // Done for a failed extraction too: files moved aside before the failure must be known
        // here to be put back.
        callback->addBackups(backups, ownBackups);
        if (success)
            errorString->clear();
        else if (errorString->isEmpty())
            *errorString = QStringLiteral("Error while extracting '%1'").arg(archivePath);
    } catch (const Error &error) {
        *errorString = QCoreApplication::translate("Varnix::ExtractArchiveOperation::Runnable",
            "Error while extracting '%1': %2").arg(archivePath, error.message());
    }
    return true;
}

// Makes the command known in the process that calls it, so it belongs in the server's start-up,
// before requests are handled.
void registerServerExtraction()
{
    registerServerCommand(QByteArray(ExtractCommand), &serveExtraction);
}

} // namespace Varnix
