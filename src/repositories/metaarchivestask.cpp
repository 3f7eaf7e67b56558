#include "repositories/metaarchivestask.h"

#include "foundation/utils.h"
#include "platform/sysutils.h"
#include "repositories/filetask.h"
#include "repositories/unziptask.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QUrl>

#include <atomic>
#include <memory>

namespace Varnix {

namespace {

constexpr qint64 BlockSize = 1024 * 1024;

// A local archive fails with the texts of a download that failed.
QString downloaderText(const char *text)
{
    return QCoreApplication::translate("Varnix::Downloader", text);
}

QString sourceForDisplay(const MetaArchive &meta)
{
    return displayUrl(QUrl(meta.source, QUrl::TolerantMode));
}

// Reads the opened archive whole for its checksum and rewinds it, so that
// what is unpacked is what was tested.
void testChecksum(QFile *archive, const MetaArchive &meta)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(archive) || archive->error() != QFileDevice::NoError) {
        throw TaskException(downloaderText("Network error while downloading '%1': %2.")
            .arg(sourceForDisplay(meta), archive->errorString()));
    }
    if (!meta.checksum.isEmpty() && meta.checksum != hash.result().toHex())
        throw TaskException(downloaderText("Checksum mismatch detected '%1'.").arg(sourceForDisplay(meta)));
    archive->seek(0);
}

void keepCopy(QFile *archive, const MetaArchive &meta)
{
    if (Platform::makeHardLink(meta.archive, meta.keptAs, nullptr))
        return;
    // Another volume, or a file system without links. The folder is the
    // job's own and new: a file there already is not ours.
    QFile copy(meta.keptAs);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw TaskException(downloaderText("Could not open target '%1' for write. Error: %2.")
            .arg(meta.keptAs, copy.errorString()));
    }
    for (QByteArray block; !(block = archive->read(BlockSize)).isEmpty();) {
        if (copy.write(block) != block.size()) {
            throw TaskException(downloaderText("Writing to target '%1' failed. Error: %2.")
                .arg(meta.keptAs, copy.errorString()));
        }
    }
    if (!copy.flush()) {
        throw TaskException(downloaderText("Writing to target '%1' failed. Error: %2.")
            .arg(meta.keptAs, copy.errorString()));
    }
    archive->seek(0);
}

void unpack(const MetaArchive &meta)
{
    QFile archive(meta.archive);
    if (!archive.open(QIODevice::ReadOnly)) {
        if (!meta.keptAs.isEmpty()) {
            throw TaskException(downloaderText("Network error while downloading '%1': %2.")
                .arg(sourceForDisplay(meta), archive.errorString()));
        }
        throw UnzipArchiveException(QCoreApplication::translate("Varnix::MetadataJob",
            "Could not open %1 for reading. Error: %2").arg(meta.archive, archive.errorString()));
    }
    if (!meta.keptAs.isEmpty()) {
        testChecksum(&archive, meta);
        keepCopy(&archive, meta);
    }
    unzipArchive(&archive, meta.folder);
}

// The system makes the entries of one folder one at a time, and each archive
// makes two in its repository's folder: the archives of the folders take
// turns, so that the threads work in different folders side by side instead
// of queueing at one. Within a folder the order stays.
QVector<MetaArchive> takingTurns(const QVector<MetaArchive> &archives)
{
    QHash<QString, int> folderIndex;
    QVector<QVector<int>> byFolder;
    for (int i = 0; i < archives.size(); ++i) {
        const auto found = folderIndex.constFind(archives.at(i).folder);
        if (found != folderIndex.constEnd()) {
            byFolder[*found].append(i);
        } else {
            folderIndex.insert(archives.at(i).folder, byFolder.size());
            byFolder.append(QVector<int>{ i });
        }
    }
    QVector<MetaArchive> ordered;
    ordered.reserve(archives.size());
    for (int turn = 0; ordered.size() < archives.size(); ++turn) {
        for (const QVector<int> &folder : qAsConst(byFolder)) {
            if (turn < folder.size())
                ordered.append(archives.at(folder.at(turn)));
        }
    }
    return ordered;
}

} // namespace

MetaArchivesTask::MetaArchivesTask(const QVector<MetaArchive> &archives)
    : m_archives(takingTurns(archives))
{
}

MetaArchivesTask::~MetaArchivesTask() = default;

void MetaArchivesTask::doTask(QFutureInterface<void> &fi)
{
    fi.setProgressRange(0, 100);
    const qint64 count = m_archives.size();
    std::atomic<qint64> done{0};
    std::atomic<bool> failed{false};
    QMutex mutex;
    std::unique_ptr<QException> firstFailure; // guarded by the mutex
    const auto fail = [&](const QException &e) {
        const QMutexLocker locker(&mutex);
        if (!firstFailure)
            firstFailure.reset(e.clone());
        failed = true;
    };
    // This thread takes part, so the pool's other threads only add speed.
    QtConcurrent::blockingMap(m_archives, [&](const MetaArchive &meta) {
        if (failed || fi.isCanceled())
            return;
        try {
            unpack(meta);
        } catch (const QException &e) {
            return fail(e);
        } catch (...) {
            return fail(UnzipArchiveException(QCoreApplication::translate("Varnix::MetadataJob",
                "Unknown exception caught while extracting %1.").arg(meta.archive)));
        }
        fi.setProgressValue(int(++done * 100 / count));
    });
    if (firstFailure)
        fi.reportException(*firstFailure);
}

} // namespace Varnix
