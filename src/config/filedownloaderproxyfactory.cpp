#include "config/filedownloaderproxyfactory.h"

namespace RzUpdater {

// Out of line so that the class has one home for its virtual table.
FileDownloaderProxyFactory::~FileDownloaderProxyFactory() = default;

void FileDownloaderProxyFactory::setProxyCredentials(const QNetworkProxy &, const QString &, const QString &)
{
}

} // namespace RzUpdater
