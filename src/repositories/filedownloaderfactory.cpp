/*
 * Keeps one process-wide instance whose settings and scheme list the static functions reach
 * through instance(). Registration adds a scheme to the list, while create() reads the redirect
 * flag and clones the proxy factory at the moment it is called. Settings therefore have to be in
 * place before a downloader is created; later changes here do not reach it.
 */
#include "repositories/filedownloaderfactory.h"

namespace RzUpdater {

class FileDownloaderFactoryPrivate
{
public:
    bool followRedirects = false;
    QStringList supportedSchemes; // in registration order
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory; // owned, may be null
};

FileDownloaderFactory::FileDownloaderFactory()
    : d(new FileDownloaderFactoryPrivate)
{
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory factory;
    return factory;
}

void FileDownloaderFactory::setFollowRedirects(bool val)
{
    instance().d->followRedirects = val;
}

void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    instance().d->proxyFactory.reset(factory);
}

void FileDownloaderFactory::setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
    const QString &password)
{
    // With no proxy factory held, the credentials are dropped without notice.
    if (FileDownloaderProxyFactory *factory = instance().d->proxyFactory.get())
        factory->setProxyCredentials(proxy, user, password);
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    return instance().d->supportedSchemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    return instance().d->supportedSchemes.contains(scheme, Qt::CaseInsensitive);
}

void FileDownloaderFactory::addScheme(const QString &scheme)
{
    // Compared with case, like the key that create() looks up, so registering a scheme again does
    // not list it twice.
    if (!d->supportedSchemes.contains(scheme))
        d->supportedSchemes.append(scheme);
}

bool FileDownloaderFactory::followRedirects() const
{
    return d->followRedirects;
}

const FileDownloaderProxyFactory *FileDownloaderFactory::proxyFactory() const
{
    return d->proxyFactory.get();
}

} // namespace RzUpdater
