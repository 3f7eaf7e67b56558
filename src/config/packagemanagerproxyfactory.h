#ifndef VARNIX_PACKAGEMANAGERPROXYFACTORY_H
#define VARNIX_PACKAGEMANAGERPROXYFACTORY_H

#include "repositories/filedownloaderproxyfactory.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace Varnix {

class PackageManagerCore;

struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    quint16 port = 0;
};

// Proxies from the core's settings, read anew for every query, with the
// credentials typed during this run applied per host and port. Credentials
// live in memory only.
class PackageManagerProxyFactory : public RzUpdater::FileDownloaderProxyFactory
{
public:
    // The core is not owned and must outlive the factory.
    explicit PackageManagerProxyFactory(const PackageManagerCore *core);
    ~PackageManagerProxyFactory() override;

    PackageManagerProxyFactory *clone() const override;
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;

    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
        const QString &password);

private:
    PackageManagerProxyFactory(const PackageManagerProxyFactory &other) = default;
    void applyCredentials(QNetworkProxy &proxy) const;

    QList<ProxyCredential> m_proxyCredentials;
    const PackageManagerCore *m_core;
};

} // namespace Varnix

#endif // VARNIX_PACKAGEMANAGERPROXYFACTORY_H
