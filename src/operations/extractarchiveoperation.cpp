#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"

#include "foundation/fileutils.h"
#include "operations/elevatedextraction.h"
#include "operations/fileoperationutils.h"
#include "platform/linksafe.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <cerrno>
#include <iterator>


namespace Varnix {

using Platform::EntryKind;

static bool identify(const QString &root, const QString &path, quint64 *device, quint64 *inode)
{
    Platform::EntryIdentity identity;
    const EntryKind kind = Platform::entryKindBelow(root, path, &identity);
    if (kind == EntryKind::Missing || kind == EntryKind::Unreachable)
        return false;
    *device = identity.device;
    *inode = identity.inode;
    return true;
}

static bool isThere(EntryKind kind)
{
    return kind != EntryKind::Missing && kind != EntryKind::Unreachable;
}

bool KeptBackup::backupIsOurs() const
{
    quint64 currentDevice = 0;
    quint64 currentInode = 0;
    return identify(root, backup, &currentDevice, &currentInode) && currentDevice == device
        && currentInode == inode;
}

static void warnUnreachable(const QString &path)
{
    qWarning().noquote() << QStringLiteral("Left %1 alone: a link stands on the way to it.")
        .arg(QDir::toNativeSeparators(path));
}

// Removes a file or link (or an empty folder) reached from root; one that
// cannot go now goes at the end of the process.
static void removeNowOrLater(Operation *operation, const QString &root, const QString &path)
{
    int error = 0;
    if (Platform::removeEntryBelow(root, path, &error) || error == ENOENT)
        return;
    if (error == ELOOP || error == ENOTDIR) {
        warnUnreachable(path);
        return;
    }
    operation->deleteFileNowOrLater(path);
}

// -- Callback

// Moves the entry at kept->path to a new name beside it, "<path>.tmpUpdate"
// or, where that is taken, with ".N" added, and notes what the backup is.
// The name is created exclusively and kept until the entry replaces it, so
// nothing else can take it in between. kept->backup gets the name tried also
// on failure.
static bool moveAside(KeptBackup *kept, QString *reason)
{
    const QString &root = kept->root;
    const QString &path = kept->path;
    QString *backup = &kept->backup;
    const EntryKind kind = Platform::entryKindBelow(root, path);
    if (!isThere(kind)) {
        *reason = RzUpdater::errnoText(kind == EntryKind::Missing ? ENOENT : ELOOP);
        return false;
    }
    const bool folder = kind == EntryKind::Folder;
    *backup = path + QLatin1String(".tmpUpdate");
    int error = 0;
    bool created = Platform::createEntryBelow(root, *backup, folder, &error);
    for (int i = 0; !created && error == EEXIST; ++i) {
        *backup = path + QLatin1String(".tmpUpdate") + QStringLiteral(".%1").arg(i);
        created = Platform::createEntryBelow(root, *backup, folder, &error);
    }
    if (!created) {
        *reason = RzUpdater::errnoText(error);
        return false;
    }
    if (!Platform::renameBelow(root, path, *backup, &error)) {
        *reason = RzUpdater::errnoText(error);
        Platform::removeEntryBelow(root, *backup, &error);
        return false;
    }
    if (!identify(root, *backup, &kept->device, &kept->inode)) {
        // Without its identity it would be dropped or restored blindly; it
        // is never taken for ours, so it stays on disk.
        qWarning().noquote() << QStringLiteral("Could not examine the backup %1")
            .arg(QDir::toNativeSeparators(*backup));
        kept->device = kept->inode = 0;
    }
    return true;
}

bool ExtractArchiveOperation::Callback::prepareTarget(const QString &filename)
{
    if (Platform::entryKindBelow(m_root, filename) == EntryKind::Missing)
        return true;

    KeptBackup kept;
    kept.root = m_root;
    kept.path = filename;
    QString reason;
    if (!moveAside(&kept, &reason)) {
        if (Platform::entryKindBelow(m_root, filename) != EntryKind::Missing) {
            qCritical("Could not rename %s to %s: %s", qUtf8Printable(filename),
                qUtf8Printable(kept.backup), qUtf8Printable(reason));
            return false;
        }
        return true; // gone meanwhile: nothing to keep
    }
    m_backupFiles.append(kept);
    const QString cleaned = QDir::cleanPath(filename);
    if (m_reportedPaths.contains(cleaned))
        m_ownBackups.insert(kept.backup);
    // A folder that stood here is gone: what the archive puts in its place
    // is the extraction's own.
    m_existingFolders.remove(cleaned);
    return true;
}

void ExtractArchiveOperation::Callback::setExistingFolders(const QSet<QString> &folders)
{
    m_existingFolders = folders;
}

void ExtractArchiveOperation::Callback::addBackups(const BackupFiles &backups,
    const QSet<QString> &own)
{
    m_backupFiles += backups;
    m_ownBackups += own;
}

void ExtractArchiveOperation::Callback::reportCreatedPath(const QString &path)
{
    // The facade also reports a folder item that was there already; undo
    // must not take it for one of its own.
    const QString cleaned = QDir::cleanPath(path);
    if (m_existingFolders.contains(cleaned))
        return;
    m_reportedPaths.insert(cleaned);
    emit currentFileChanged(QDir::toNativeSeparators(path));
}

Lib7z::HRESULT ExtractArchiveOperation::Callback::reportProgress(quint64 completed, quint64 total)
{
    if (total > 0)
        emit progressChanged(double(completed) / double(total));
    return m_state.loadAcquire();
}

void ExtractArchiveOperation::Callback::statusChanged(PackageManagerCore::Status status)
{
    if (status == PackageManagerCore::Failure)
        m_state.storeRelease(Lib7z::E_FAIL);
    else if (status == PackageManagerCore::Canceled)
        m_state.storeRelease(Lib7z::E_ABORT);
}

QSet<QString> foldersBelow(const QString &directory)
{
    QSet<QString> folders;
    const QString root = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    if (!RzUpdater::isRealFolder(root))
        return folders;
    folders.insert(root);
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        folders.insert(QDir::cleanPath(it.next()));
    return folders;
}

// -- Runnable

void ExtractArchiveOperation::Runnable::run()
{
    QString errorString;
    if (extractInElevatedServer(m_archivePath, m_targetDirectory, m_callback, &errorString)) {
        emit finished(errorString.isEmpty(), errorString);
        return;
    }
    QFile archive(m_archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        emit finished(false, openFailure(archive.errorString()));
        return;
    }
    extract(&archive);
}

QString ExtractArchiveOperation::Runnable::openFailure(const QString &reason) const
{
    return tr("Could not open %1 for reading: %2.").arg(m_archivePath, reason);
}

void ExtractArchiveOperation::Runnable::extract(QIODevice *archive)
{
    try {
        Lib7z::extractArchive(archive, m_archivePath, m_targetDirectory, m_callback);
        emit finished(true, QString());
    } catch (const Lib7z::SevenZipException &e) {
        emit finished(false, tr("Error while extracting '%1': %2").arg(m_archivePath, e.message()));
    } catch (...) {
        emit finished(false, tr("Unknown exception caught while extracting %1.").arg(m_archivePath));
    }
}

// -- the operation

ExtractArchiveOperation::ExtractArchiveOperation()
{
    setName(QStringLiteral("Extract"));
}

// Nothing can restore the backups once the object is gone; a standalone
// perform that succeeded is final. A rollback that could not undo this
// operation has released them first, so they stay.
ExtractArchiveOperation::~ExtractArchiveOperation()
{
    dropRollbackBackups();
}

static void warnReplaced(const KeptBackup &kept)
{
    qWarning().noquote() << QStringLiteral("The backup %1 of %2 was replaced; left alone.")
        .arg(QDir::toNativeSeparators(kept.backup), QDir::toNativeSeparators(kept.path));
}

// A folder that stood where the archive has a file goes with its contents.
// A name that holds something else by now is not ours to delete.
static void dropBackup(Operation *operation, const KeptBackup &kept)
{
    const QString &backup = kept.backup;
    if (!kept.backupIsOurs()) {
        if (isThere(Platform::entryKindBelow(kept.root, backup)))
            warnReplaced(kept);
        return;
    }
    if (Platform::entryKindBelow(kept.root, backup) == EntryKind::Folder) {
        int error = 0;
        if (!Platform::removeTreeBelow(kept.root, backup, true, &error))
            qWarning().noquote() << QStringLiteral("Could not remove the backup %1: %2")
                .arg(QDir::toNativeSeparators(backup), RzUpdater::errnoText(error));
    } else {
        removeNowOrLater(operation, kept.root, backup);
    }
}

static bool liesInside(const QString &path, const QSet<QString> &folders)
{
    QString current = path;
    for (QString up = QFileInfo(current).path(); up != current; up = QFileInfo(up).path()) {
        if (folders.contains(up))
            return true;
        current = up;
    }
    return false;
}

void ExtractArchiveOperation::dropRollbackBackups()
{
    for (const KeptBackup &kept : qAsConst(m_backups))
        dropBackup(this, kept);
    m_backups.clear();

    // An entry inside a folder that was moved aside goes with it; the path
    // of its backup may be taken by now.
    for (const KeptBackup &kept : qAsConst(m_undone)) {
        if (!liesInside(kept.path, m_undoneFolders))
            dropBackup(this, kept);
    }
    m_undone.clear();
    m_undoneFolders.clear();
    m_keepUndone = false;
}

void ExtractArchiveOperation::releaseRollbackBackups()
{
    m_backups.clear();
    m_undone.clear();
    m_undoneFolders.clear();
    m_keepUndone = false;
}

void ExtractArchiveOperation::keepUndoneUntilCommit()
{
    m_keepUndone = true;
}

bool ExtractArchiveOperation::restoreUndone()
{
    const QList<KeptBackup> undone = m_undone;
    m_undone.clear();
    m_undoneFolders.clear();
    m_keepUndone = false;
    // What is missing here is part of the earlier version: it is not back.
    return restoreBackups(undone, nullptr, true);
}

bool ExtractArchiveOperation::restoreBackups(const QList<KeptBackup> &backups,
    QStringList *restored, bool missingFails)
{
    QStringList failed;
    for (int i = backups.size() - 1; i >= 0; --i) {
        const QString &root = backups.at(i).root;
        const QString &target = backups.at(i).path;
        const QString &backup = backups.at(i).backup;
        const bool gone = !isThere(Platform::entryKindBelow(root, backup));
        if (gone || !backups.at(i).backupIsOurs()) {
            if (gone) {
                qWarning().noquote() << QStringLiteral("The backup %1 of %2 is gone.")
                    .arg(QDir::toNativeSeparators(backup), QDir::toNativeSeparators(target));
            } else {
                warnReplaced(backups.at(i));
            }
            if (missingFails) {
                failed.append(tr("Could not restore %1: its backup %2 is gone.").arg(
                    QDir::toNativeSeparators(target), QDir::toNativeSeparators(backup)));
            }
            continue;
        }
        // What the extraction wrote there goes first: a folder cannot be
        // renamed over a file.
        const EntryKind there = Platform::entryKindBelow(root, target);
        int error = 0;
        if (there != EntryKind::Folder && there != EntryKind::Missing)
            Platform::removeEntryBelow(root, target, &error);
        QString reason;
        const bool renamed = Platform::renameBelow(root, backup, target, &error);
        if (!renamed)
            reason = RzUpdater::errnoText(error);
        if (renamed) {
            if (restored)
                restored->append(target);
        } else {
            // The backup stays where it is: it may be the only copy.
            failed.append(tr("Could not restore %1 from %2: %3").arg(
                QDir::toNativeSeparators(target), QDir::toNativeSeparators(backup), reason));
            qWarning().noquote() << failed.constLast();
        }
    }
    if (failed.isEmpty())
        return true;
    setError(UserDefinedError, failed.join(QLatin1Char('\n')));
    return false;
}

void ExtractArchiveOperation::backup()
{
}

bool ExtractArchiveOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    Receiver receiver;
    Callback callback;
    // Direct: the operation object usually lives in the main thread, which is
    // busy waiting for this step; "files" must be complete when the result
    // arrives, and nobody else touches the values meanwhile.
    connect(&callback, &Callback::currentFileChanged, this, &ExtractArchiveOperation::fileFinished,
        Qt::DirectConnection);
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged);
    if (auto *core = value(QStringLiteral("installer")).value<PackageManagerCore *>())
        connect(core, &PackageManagerCore::statusChanged, &callback, &Callback::statusChanged);

    callback.setExistingFolders(foldersBelow(args.at(1)));
    callback.setRoot(linkSafeRoot());
    m_created.clear();
    m_collecting = true;

    auto *runnable = new Runnable(args.at(0), args.at(1), &callback);
    connect(runnable, &Runnable::finished, &receiver, &Receiver::runnableFinished,
        Qt::QueuedConnection);

    QEventLoop loop;
    connect(&receiver, &Receiver::finished, &loop, &QEventLoop::quit);
    if (QThreadPool::globalInstance()->tryStart(runnable)) {
        loop.exec();
    } else {
        // No free pool thread: run here. The result still arrives queued.
        runnable->run();
        delete runnable;
        loop.exec();
    }
    // The extraction has ended: nothing reports a path any more.
    storeCreatedFiles();
    const Callback::BackupFiles backups = callback.backupFiles();
    if (receiver.success()) {
        // Kept for a rollback of the run until it commits.
        for (const KeptBackup &kept : backups) {
            if (callback.isOwnBackup(kept.backup))
                dropBackup(this, kept);
            else
                m_backups.append(kept);
        }
        return true;
    }

    // Put back what the failed extraction overwrote, and keep those paths out
    // of "files" so a later undo does not remove the restored originals.
    QStringList restored;
    restoreBackups(backups, &restored);
    QStringList files = value(QStringLiteral("files")).toStringList();
    for (const QString &path : qAsConst(restored))
        files.removeAll(QDir::toNativeSeparators(path));
    setValue(QStringLiteral("files"), files);
    setError(UserDefinedError, receiver.errorString());
    return false;
}

bool ExtractArchiveOperation::undoOperation()
{
    const QStringList files = value(QStringLiteral("files")).toStringList();
    if (files.isEmpty())
        return undoBackups();

    // Deleted here, not later: this step runs on a pool thread, whose
    // deferred deletions nothing would ever process.
    QList<KeptBackup> movedAside;
    WorkerThread thread(this, linkSafeRoot(), files, m_keepUndone ? &movedAside : nullptr);
    connect(&thread, &WorkerThread::currentFileChanged, this,
        &ExtractArchiveOperation::outputTextChanged);
    connect(&thread, &WorkerThread::progressChanged, this,
        &ExtractArchiveOperation::progressChanged);

    QEventLoop loop;
    connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread.start(QThread::InheritPriority);
    loop.exec();
    thread.wait();
    for (const KeptBackup &kept : qAsConst(movedAside)) {
        if (Platform::entryKindBelow(kept.root, kept.backup) == EntryKind::Folder)
            m_undoneFolders.insert(kept.path);
    }
    m_undone.append(movedAside);
    if (!thread.failures().isEmpty()) {
        setError(UserDefinedError, thread.failures().join(QLatin1Char('\n')));
        return false;
    }
    return undoBackups();
}

bool ExtractArchiveOperation::undoBackups()
{
    const QList<KeptBackup> backups = m_backups;
    m_backups.clear();
    return restoreBackups(backups, nullptr);
}

QString ExtractArchiveOperation::linkSafeRoot() const
{
    const QString directory = arguments().value(1);
    return RzUpdater::Internal::linkSafeRoot(*this, directory, directory);
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

Operation *ExtractArchiveOperation::clone() const
{
    return new ExtractArchiveOperation();
}

void ExtractArchiveOperation::fileFinished(const QString &filename)
{
    if (m_collecting) {
        m_created.append(filename);
    } else {
        QStringList files = value(QStringLiteral("files")).toStringList();
        files.prepend(filename);
        setValue(QStringLiteral("files"), files);
    }
    emit outputTextChanged(filename);
}

void ExtractArchiveOperation::storeCreatedFiles()
{
    m_collecting = false;
    const QStringList earlier = value(QStringLiteral("files")).toStringList();
    QStringList files;
    files.reserve(m_created.size() + earlier.size());
    std::copy(m_created.crbegin(), m_created.crend(), std::back_inserter(files));
    files += earlier;
    m_created.clear();
    setValue(QStringLiteral("files"), files);
}

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *op, const QString &root,
    const QStringList &files, QList<KeptBackup> *movedAside, QObject *parent)
    : QThread(parent)
    , m_root(root)
    , m_files(files)
    , m_op(op)
    , m_movedAside(movedAside)
{
    setObjectName(QStringLiteral("ExtractArchive"));
}

void WorkerThread::run()
{
    const double count = m_files.count();
    for (int i = 0; i < m_files.count(); ++i) {
        const QString &file = m_files.at(i);
        emit currentFileChanged(file);
        emit progressChanged(double(i + 1) / count);

        if (m_movedAside) {
            keepAside(file);
            continue;
        }
        const QString path = QFileInfo(file).absoluteFilePath();
        switch (Platform::entryKindBelow(m_root, path)) {
        case EntryKind::Missing:
            break;
        case EntryKind::Unreachable:
            warnUnreachable(path);
            break;
        case EntryKind::Folder: {
            const QString thumbnails = path + QLatin1String("/Thumbs.db");
            int error = 0;
            if (Platform::entryKindBelow(m_root, thumbnails) == EntryKind::File)
                Platform::removeEntryBelow(m_root, thumbnails, &error);
            Platform::removeEntryBelow(m_root, path, &error);
            break;
        }
        default:
            removeNowOrLater(m_op, m_root, path);
            break;
        }
    }
}

void WorkerThread::keepAside(const QString &file)
{
    const QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const EntryKind kind = Platform::entryKindBelow(m_root, path);
    if (kind == EntryKind::Missing)
        return; // named twice, or gone
    if (kind == EntryKind::Unreachable) {
        warnUnreachable(path);
        return;
    }
    if (kind == EntryKind::Folder) {
        const QStringList entries = QDir(path).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            if (!m_backups.contains(path + QLatin1Char('/') + entry))
                return; // someone else's is in it
        }
    }
    KeptBackup kept;
    kept.root = m_root;
    kept.path = path;
    QString reason;
    if (!moveAside(&kept, &reason)) {
        // Left in place, and the undo fails: the version it was to take
        // away is still there.
        m_failures.append(tr("Could not move %1 aside: %2").arg(QDir::toNativeSeparators(path), reason));
        qWarning().noquote() << m_failures.constLast();
        return;
    }
    m_backups.insert(kept.backup);
    m_movedAside->append(kept);
}

} // namespace Varnix
