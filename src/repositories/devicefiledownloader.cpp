/*
 * Reads a local file in chunks driven by a zero-interval timer. doDownload() opens source and
 * target and starts the timer; each tick reads one chunk, passes it to storeBlock() and then to
 * the checksum and the progress, until a read returns nothing. Failure, cancel and completion all
 * stop the timer before they report. A timer id of -1 means that no copy is running.
 */
#include "repositories/devicefiledownloader.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimerEvent>

namespace RzUpdater {

static constexpr qint64 CopyChunkSize = 32768;

class DeviceFileDownloaderPrivate
{
public:
    std::unique_ptr<QFile> source; // open while a download runs
    bool downloaded = false;
    int timerId = -1; // the copy timer
};

DeviceFileDownloader::DeviceFileDownloader(QObject *parent)
    : FileDownloader(parent)
    , d(new DeviceFileDownloaderPrivate)
{
}

DeviceFileDownloader::~DeviceFileDownloader() = default;

bool DeviceFileDownloader::canDownload() const
{
    const QFileInfo info(sourcePath());
    return info.exists() && info.isReadable();
}

bool DeviceFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

bool DeviceFileDownloader::openTarget(QString *)
{
    return true;
}

bool DeviceFileDownloader::storeBlock(const char *, qint64, QString *)
{
    return true;
}

bool DeviceFileDownloader::finishTarget(QString *)
{
    return true;
}

void DeviceFileDownloader::releaseTarget(bool)
{
}

void DeviceFileDownloader::doDownload()
{
    // Ignored while a copy runs and after a completed one; a failed or canceled run resets both
    // values, so it can be started again.
    if (d->downloaded || d->timerId != -1)
        return;
    beginDownload();

    d->source.reset(new QFile(sourcePath()));
    if (!d->source->open(QIODevice::ReadOnly)) {
        // onError() runs on this path too, so releaseTarget(false) must cope with a target that
        // was never opened.
        fail(sourceError(*d->source, true));
        return;
    }
    QString error;
    if (!openTarget(&error)) {
        fail(error);
        return;
    }

    runDownloadSpeedTimer();
    d->timerId = startTimer(0);
    emit downloadStarted();
    emit downloadProgress(0.0);
}

void DeviceFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId || d->timerId == -1) {
        FileDownloader::timerEvent(event);
        return;
    }

    char buffer[CopyChunkSize];
    QFile &source = *d->source;
    const qint64 read = source.read(buffer, CopyChunkSize);
    if (read < 0) {
        // A source that fails in the middle is not a complete file.
        fail(sourceError(source, false));
        return;
    }
    QString error;
    // Zero is the end of the file, a negative value an error. An empty source gets here on its
    // first tick, without any storeBlock() call.
    if (read == 0) {
        if (!finishTarget(&error)) {
            fail(error);
            return;
        }
        stopCopy();
        setDownloadCompleted();
        return;
    }
    if (!storeBlock(buffer, read, &error)) {
        fail(error);
        return;
    }
    addSample(read);
    addCheckSumData(buffer, read);
    const qint64 size = source.size();
    setDownloadedBytes(source.pos());
    setDownloadTotalBytes(size);
    // A source of 131072 bytes reports 0.25 after its first chunk of 32768; one that states no
    // size reports 0 instead of dividing by zero.
    emit downloadProgress(size > 0 ? double(source.pos()) / double(size) : 0.0);
}

void DeviceFileDownloader::stopCopy()
{
    if (d->timerId == -1)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
}

void DeviceFileDownloader::fail(const QString &error)
{
    stopCopy();
    onError();
    setDownloadAborted(error);
}

void DeviceFileDownloader::cancelDownload()
{
    if (d->timerId == -1)
        return;
    stopCopy();
    onError();
    setDownloadCanceled();
}

void DeviceFileDownloader::onError()
{
    d->downloaded = false;
    releaseTarget(false);
    // Callers build their error text from the source before this point, as the file object is gone
    // afterwards.
    d->source.reset();
    stopDownloadSpeedTimer();
}

void DeviceFileDownloader::onSuccess()
{
    d->downloaded = true;
    releaseTarget(true);
    d->source.reset();
    stopDownloadSpeedTimer();
}

} // namespace RzUpdater
