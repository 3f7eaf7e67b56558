/*
 * Maps a resource URL to a Qt resource path, which is both the file read and the file reported, so
 * naming a target has no effect.
 */
#include "repositories/resourcefiledownloader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

namespace RzUpdater {

ResourceFileDownloader::ResourceFileDownloader(QObject *parent)
    : DeviceFileDownloader(parent)
{
}

ResourceFileDownloader::~ResourceFileDownloader() = default;

QString ResourceFileDownloader::downloadedFileName() const
{
    return sourcePath();
}

void ResourceFileDownloader::setDownloadedFileName(const QString &)
{
}

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    // The clone takes over nothing but the type; its URL has to be set again.
    return new ResourceFileDownloader(parent);
}

// resource:///metadata/x and resource://metadata/x both name :/metadata/x,
// the file that is read and the one that is reported alike.
QString ResourceFileDownloader::sourcePath() const
{
    const QUrl source = url();
    const QString host = source.host();
    return QLatin1Char(':') + (host.isEmpty() ? QString() : QLatin1Char('/') + host)
        + source.path();
}

QString ResourceFileDownloader::sourceError(const QFile &source, bool) const
{
    return QCoreApplication::translate("RzUpdater::ResourceFileDownloader",
        "Could not read resource file \"%1\". Reason:").arg(source.fileName())
        + QLatin1Char(' ') + source.errorString();
}

} // namespace RzUpdater
