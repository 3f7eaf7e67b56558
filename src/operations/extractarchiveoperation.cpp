#include "operations/extractarchiveoperation.h"
#include "operations/extractarchiveoperation_p.h"

#include "foundation/fileutils.h"
#include "operations/fileoperationutils.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>

#include <cerrno>

namespace Varnix {

// -- Callback

bool ExtractArchiveOperation::Callback::prepareTarget(const QString &filename)
{
    QFileInfo info(filename);
    if (!info.exists() && !info.isSymLink())
        return true;

    // The backup name is created exclusively and kept until the file replaces
    // it, so nothing else can take it in between.
    const bool folder = RzUpdater::isRealFolder(filename);
    QString backup = filename + QLatin1String(".tmpUpdate");
    bool created = RzUpdater::createBackupEntryAt(backup, folder);
    for (int i = 0; !created && (QFileInfo::exists(backup) || QFileInfo(backup).isSymLink()); ++i) {
        backup = filename + QLatin1String(".tmpUpdate") + QStringLiteral(".%1").arg(i);
        created = RzUpdater::createBackupEntryAt(backup, folder);
    }

    QString reason;
    if (!created || !RzUpdater::renameOver(filename, backup, &reason)) {
        if (!created)
            reason = RzUpdater::errnoText(errno);
        else if (!QDir().rmdir(backup))
            QFile::remove(backup);
        if (QFileInfo::exists(filename) || QFileInfo(filename).isSymLink()) {
            qCritical("Could not rename %s to %s: %s", qUtf8Printable(filename),
                qUtf8Printable(backup), qUtf8Printable(reason));
            return false;
        }
        return true; // gone meanwhile: nothing to keep
    }
    m_backupFiles.append(qMakePair(filename, backup));
    return true;
}

void ExtractArchiveOperation::Callback::setExistingFolders(const QSet<QString> &folders)
{
    m_existingFolders = folders;
}

void ExtractArchiveOperation::Callback::reportCreatedPath(const QString &path)
{
    // The facade also reports a folder item that was there already; undo
    // must not take it for one of its own.
    if (m_existingFolders.contains(QDir::cleanPath(path)))
        return;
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

// Every folder at or below directory as it is now, links not followed.
static QSet<QString> foldersBelow(const QString &directory)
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
    QFile archive(m_archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        emit finished(false, tr("Could not open %1 for reading: %2.")
            .arg(m_archivePath, archive.errorString()));
        return;
    }
    try {
        Lib7z::extractArchive(&archive, m_targetDirectory, m_callback);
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

ExtractArchiveOperation::~ExtractArchiveOperation() = default;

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
    const Callback::BackupFiles backups = callback.backupFiles();
    if (receiver.success()) {
        for (const auto &pair : backups)
            deleteFileNowOrLater(pair.second);
        return true;
    }

    // Put back what the failed extraction overwrote, and keep those paths out
    // of "files" so a later undo does not remove the restored originals.
    QStringList files = value(QStringLiteral("files")).toStringList();
    for (int i = backups.size() - 1; i >= 0; --i) {
        const QString &target = backups.at(i).first;
        const QString &backup = backups.at(i).second;
        QFile::remove(target);
        if (QFile::rename(backup, target)) {
            files.removeAll(QDir::toNativeSeparators(target));
        } else {
            qWarning().noquote() << QStringLiteral("Could not restore %1 from %2.")
                .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(backup));
        }
    }
    setValue(QStringLiteral("files"), files);
    setError(UserDefinedError, receiver.errorString());
    return false;
}

bool ExtractArchiveOperation::undoOperation()
{
    const QStringList files = value(QStringLiteral("files")).toStringList();
    if (files.isEmpty())
        return true;

    // Deleted here, not later: this step runs on a pool thread, whose
    // deferred deletions nothing would ever process.
    WorkerThread thread(this, files);
    connect(&thread, &WorkerThread::currentFileChanged, this,
        &ExtractArchiveOperation::outputTextChanged);
    connect(&thread, &WorkerThread::progressChanged, this,
        &ExtractArchiveOperation::progressChanged);

    QEventLoop loop;
    connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread.start(QThread::InheritPriority);
    loop.exec();
    thread.wait();
    return true;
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
    QStringList files = value(QStringLiteral("files")).toStringList();
    files.prepend(filename);
    setValue(QStringLiteral("files"), files);
    emit outputTextChanged(filename);
}

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *op, const QStringList &files, QObject *parent)
    : QThread(parent)
    , m_files(files)
    , m_op(op)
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

        const QFileInfo info(file);
        if (info.isSymLink() || info.isFile()) {
            m_op->deleteFileNowOrLater(info.absoluteFilePath());
        } else if (info.isDir()) {
            removeSystemThumbnailFile(file);
            QDir().rmdir(file);
        }
    }
}

} // namespace Varnix
