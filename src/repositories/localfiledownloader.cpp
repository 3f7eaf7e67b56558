#include "repositories/localfiledownloader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTimerEvent>

namespace RzUpdater {

static constexpr qint64 CopyChunkSize = 32768;

class LocalFileDownloaderPrivate
{
public:
    std::unique_ptr<QFile> source;
    std::unique_ptr<QFile> destination; // a QTemporaryFile unless a name was set
    QString destFileName;
    bool downloaded = false;
    int timerId = -1; // the copy timer
};

static QString trLocal(const char *text)
{
    return QCoreApplication::translate("RzUpdater::LocalFileDownloader", text);
}

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(parent)
    , d(new LocalFileDownloaderPrivate)
{
}

LocalFileDownloader::~LocalFileDownloader()
{
    if (isAutoRemoveDownloadedFile() && !d->destFileName.isEmpty())
        QFile::remove(d->destFileName);
}

bool LocalFileDownloader::canDownload() const
{
    const QFileInfo info(url().toLocalFile());
    return info.exists() && info.isReadable();
}

bool LocalFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString LocalFileDownloader::downloadedFileName() const
{
    return d->destFileName;
}

void LocalFileDownloader::setDownloadedFileName(const QString &name)
{
    d->destFileName = name;
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::doDownload()
{
    if (d->downloaded || d->timerId != -1)
        return;
    beginDownload();

    d->source.reset(new QFile(url().toLocalFile()));
    if (!d->source->open(QIODevice::ReadOnly)) {
        const QString name = QFileInfo(d->source->fileName()).fileName();
        onError();
        setDownloadAborted(trLocal("Cannot open source file '%1' for reading.").arg(name));
        return;
    }

    if (d->destFileName.isEmpty()) {
        auto *file = new QTemporaryFile;
        d->destination.reset(file);
        file->open();
    } else {
        d->destination.reset(new QFile(d->destFileName));
        d->destination->open(QIODevice::ReadWrite | QIODevice::Truncate);
    }
    if (!d->destination->isOpen()) {
        const QString name = QFileInfo(d->destination->fileName()).fileName();
        onError();
        setDownloadAborted(trLocal("Cannot open destination file '%1' for writing.").arg(name));
        return;
    }

    runDownloadSpeedTimer();
    d->timerId = startTimer(0);
    emit downloadStarted();
    emit downloadProgress(0.0);
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId || d->timerId == -1) {
        FileDownloader::timerEvent(event);
        return;
    }
    const auto stopCopy = [this] {
        killTimer(d->timerId);
        d->timerId = -1;
    };

    char buffer[CopyChunkSize];
    const qint64 read = d->source->read(buffer, CopyChunkSize);
    if (read < 0) {
        // A source that fails in the middle is not a complete file.
        const QString error = trLocal("Reading %1 failed: %2").arg(d->source->fileName(), d->source->errorString());
        stopCopy();
        onError();
        setDownloadAborted(error);
        return;
    }
    if (read == 0) {
        d->destination->flush();
        stopCopy();
        setDownloadCompleted();
        return;
    }
    qint64 written = 0;
    while (written < read) {
        const qint64 n = d->destination->write(buffer + written, read - written);
        if (n <= 0) {
            const QString error = trLocal("Writing to %1 failed: %2")
                .arg(d->destination->fileName(), d->destination->errorString());
            stopCopy();
            onError();
            setDownloadAborted(error);
            return;
        }
        written += n;
    }
    addSample(read);
    addCheckSumData(buffer, read);
    const qint64 size = d->source->size();
    setDownloadedBytes(d->source->pos());
    setDownloadTotalBytes(size);
    emit downloadProgress(size > 0 ? double(d->source->pos()) / double(size) : 0.0);
}

void LocalFileDownloader::cancelDownload()
{
    if (d->timerId == -1)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
    onError();
    setDownloadCanceled();
}

void LocalFileDownloader::onError()
{
    d->downloaded = false;
    d->destFileName.clear();
    d->destination.reset(); // a temporary target goes with it
    d->source.reset();
    stopDownloadSpeedTimer();
}

void LocalFileDownloader::onSuccess()
{
    d->downloaded = true;
    d->destFileName = d->destination->fileName();
    if (auto *file = qobject_cast<QTemporaryFile *>(d->destination.get()))
        file->setAutoRemove(false);
    d->destination->close();
    d->destination.reset();
    d->source.reset();
    stopDownloadSpeedTimer();
}

} // namespace RzUpdater
