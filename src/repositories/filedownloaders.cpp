/*
 * Ties each URL scheme to the class that serves it, and has to run before
 * FileDownloaderFactory::create(), which returns null for an unregistered scheme.
 */
#include "repositories/filedownloaders.h"

#include "repositories/filedownloaderfactory.h"
#include "repositories/httpdownloader.h"
#include "repositories/localfiledownloader.h"
#include "repositories/resourcefiledownloader.h"

namespace RzUpdater {

void registerFileDownloaders()
{
    FileDownloaderFactory::registerFileDownloader<LocalFileDownloader>(QStringLiteral("file"));
    // HttpDownloader serves ftp too, as its network access manager picks the protocol from the
    // URL.
    FileDownloaderFactory::registerFileDownloader<HttpDownloader>(QStringLiteral("ftp"));
    FileDownloaderFactory::registerFileDownloader<HttpDownloader>(QStringLiteral("http"));
    FileDownloaderFactory::registerFileDownloader<HttpDownloader>(QStringLiteral("https"));
    FileDownloaderFactory::registerFileDownloader<ResourceFileDownloader>(QStringLiteral("resource"));
}

} // namespace RzUpdater
