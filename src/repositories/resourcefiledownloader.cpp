#include "repositories/resourcefiledownloader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimerEvent>

namespace RzUpdater {

static constexpr qint64 CopyChunkSize = 32768;

class ResourceFileDownloaderPrivate
{
public:
    int timerId = -1; // the copy timer
    QFile resourceFile;
    bool downloaded = false;
};

static QString resourcePath(const QUrl &url)
{
    QUrl fileUrl = url;
    fileUrl.setScheme(QStringLiteral("file"));
    return QLatin1Char(':') + fileUrl.toLocalFile();
}

ResourceFileDownloader::ResourceFileDownloader(QObject *parent)
    : FileDownloader(parent)
    , d(new ResourceFileDownloaderPrivate)
{
}

ResourceFileDownloader::~ResourceFileDownloader() = default;

bool ResourceFileDownloader::canDownload() const
{
    const QFileInfo info(resourcePath(url()));
    return info.exists() && info.isReadable();
}

bool ResourceFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString ResourceFileDownloader::downloadedFileName() const
{
    return QLatin1Char(':') + url().path();
}

void ResourceFileDownloader::setDownloadedFileName(const QString &)
{
}

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    return new ResourceFileDownloader(parent);
}

void ResourceFileDownloader::doDownload()
{
    if (d->downloaded || d->timerId != -1)
        return;
    beginDownload();
    d->resourceFile.setFileName(resourcePath(url()));
    emit downloadStarted();
    emit downloadProgress(0.0);
    d->resourceFile.open(QIODevice::ReadOnly);
    d->timerId = startTimer(0);
}

void ResourceFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId || d->timerId == -1) {
        FileDownloader::timerEvent(event);
        return;
    }
    const auto stopCopy = [this] {
        killTimer(d->timerId);
        d->timerId = -1;
    };

    if (!d->resourceFile.isOpen()) {
        const QString error = QCoreApplication::translate("RzUpdater::ResourceFileDownloader",
            "Could not read resource file \"%1\". Reason:").arg(d->resourceFile.fileName())
            + QLatin1Char(' ') + d->resourceFile.errorString();
        onError();
        stopCopy();
        emit downloadProgress(1.0);
        setDownloadAborted(error);
        return;
    }

    char buffer[CopyChunkSize];
    const qint64 read = d->resourceFile.read(buffer, CopyChunkSize);
    if (read <= 0) {
        stopCopy();
        setDownloadCompleted();
        return;
    }
    addSample(read);
    addCheckSumData(buffer, read);
    const qint64 size = d->resourceFile.size();
    setDownloadedBytes(d->resourceFile.pos());
    setDownloadTotalBytes(size);
    emit downloadProgress(size > 0 ? double(d->resourceFile.pos()) / double(size) : 0.0);
}

void ResourceFileDownloader::cancelDownload()
{
    if (d->timerId == -1)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
    d->resourceFile.close();
    setDownloadCanceled();
}

void ResourceFileDownloader::onError()
{
    d->resourceFile.close();
    d->downloaded = false;
    stopDownloadSpeedTimer();
    d->resourceFile.setFileName(QString());
}

void ResourceFileDownloader::onSuccess()
{
    d->resourceFile.close();
    d->downloaded = true;
    stopDownloadSpeedTimer();
}

} // namespace RzUpdater
