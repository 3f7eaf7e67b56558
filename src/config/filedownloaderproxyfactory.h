#ifndef RZUPDATER_FILEDOWNLOADERPROXYFACTORY_H
#define RZUPDATER_FILEDOWNLOADERPROXYFACTORY_H

#include <QtNetwork/QNetworkProxyFactory>

namespace RzUpdater {

// The proxy factory that downloads ask for their proxies. Each downloader
// owns a clone of its own, so a factory in use is never changed under it.
class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
public:
    FileDownloaderProxyFactory() = default;
    ~FileDownloaderProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override = 0;

    // A new factory of the same kind and settings, owned by the caller.
    virtual FileDownloaderProxyFactory *clone() const = 0;

    // Credentials a person gave for a proxy during this run; requests through
    // that proxy carry them from then on. Kinds that keep none ignore them.
    virtual void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
        const QString &password);

protected:
    FileDownloaderProxyFactory(const FileDownloaderProxyFactory &) = default;
    FileDownloaderProxyFactory &operator=(const FileDownloaderProxyFactory &) = default;
};

} // namespace RzUpdater

#endif // RZUPDATER_FILEDOWNLOADERPROXYFACTORY_H
