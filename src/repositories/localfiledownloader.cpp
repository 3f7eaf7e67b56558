/*
 * Supplies the file-specific steps of a copy that DeviceFileDownloader drives: naming the source,
 * opening the target, storing blocks, flushing, and at the end keeping or discarding the result.
 * The steps share one DownloadDestination behind d, and those that can fail return false with a
 * translated text in the error argument.
 */
#include "repositories/localfiledownloader.h"

#include "repositories/downloaddestination.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace RzUpdater {

class LocalFileDownloaderPrivate
{
public:
    DownloadDestination destination;
};

// Names the translation context outright, since a free function has no tr of its own.
static QString trLocal(const char *text)
{
    return QCoreApplication::translate("RzUpdater::LocalFileDownloader", text);
}

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : DeviceFileDownloader(parent)
    , d(new LocalFileDownloaderPrivate)
{
}

LocalFileDownloader::~LocalFileDownloader()
{
    d->destination.close(isAutoRemoveDownloadedFile());
}

QString LocalFileDownloader::downloadedFileName() const
{
    return d->destination.fileName();
}

void LocalFileDownloader::setDownloadedFileName(const QString &name)
{
    d->destination.setFileName(name);
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    // The clone starts blank: neither the URL nor the target name is carried over.
    return new LocalFileDownloader(parent);
}

QString LocalFileDownloader::sourcePath() const
{
    return url().toLocalFile();
}

QString LocalFileDownloader::sourceError(const QFile &source, bool opening) const
{
    // An opening failure names just the file without its folder; a reading failure gives the full
    // path and the system's reason.
    if (opening)
        return trLocal("Cannot open source file '%1' for reading.").arg(QFileInfo(source.fileName()).fileName());
    return trLocal("Reading %1 failed: %2").arg(source.fileName(), source.errorString());
}

bool LocalFileDownloader::openTarget(QString *error)
{
    if (d->destination.open())
        return true;
    *error = trLocal("Cannot open destination file '%1' for writing.")
        .arg(QFileInfo(d->destination.file()->fileName()).fileName());
    return false;
}

QString LocalFileDownloader::writeError() const
{
    const QFile *file = d->destination.file();
    return trLocal("Writing to %1 failed: %2").arg(file->fileName(), file->errorString());
}

bool LocalFileDownloader::storeBlock(const char *data, qint64 size, QString *error)
{
    if (d->destination.write(data, size))
        return true;
    *error = writeError();
    return false;
}

bool LocalFileDownloader::finishTarget(QString *error)
{
    // Flushing brings out write errors that buffering held back until now.
    if (d->destination.flush())
        return true;
    *error = writeError();
    return false;
}

void LocalFileDownloader::releaseTarget(bool completed)
{
    if (completed)
        d->destination.keep();
    else
        d->destination.discard();
}

} // namespace RzUpdater
