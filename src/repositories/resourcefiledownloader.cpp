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
    return QLatin1Char(':') + url().path();
}

void ResourceFileDownloader::setDownloadedFileName(const QString &)
{
}

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    return new ResourceFileDownloader(parent);
}

QString ResourceFileDownloader::sourcePath() const
{
    QUrl fileUrl = url();
    fileUrl.setScheme(QStringLiteral("file"));
    return QLatin1Char(':') + fileUrl.toLocalFile();
}

QString ResourceFileDownloader::sourceError(const QFile &source, bool) const
{
    return QCoreApplication::translate("RzUpdater::ResourceFileDownloader",
        "Could not read resource file \"%1\". Reason:").arg(source.fileName())
        + QLatin1Char(' ') + source.errorString();
}

} // namespace RzUpdater
