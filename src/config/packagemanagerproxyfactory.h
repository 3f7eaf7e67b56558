#ifndef VARNIX_PACKAGEMANAGERPROXYFACTORY_H
#define VARNIX_PACKAGEMANAGERPROXYFACTORY_H

#include "config/filedownloaderproxyfactory.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

namespace Varnix {

class Settings;

struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    quint16 port = 0;
};

// Proxies from the settings, read anew for every query, with the credentials
// typed during this run applied per host and port. Credentials live in memory
// only.
class PackageManagerProxyFactory : public RzUpdater::FileDownloaderProxyFactory
{
public:
    // Called on the network threads for every query: it hands out a copy of
    // the current settings. Whatever it reaches must outlive the factory.
    using SettingsSource = std::function<Settings()>;

    explicit PackageManagerProxyFactory(SettingsSource settings);
    ~PackageManagerProxyFactory() override;

    PackageManagerProxyFactory *clone() const override;
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;

    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
        const QString &password) override;

private:
    PackageManagerProxyFactory(const PackageManagerProxyFactory &other) = default;
    void applyCredentials(QNetworkProxy &proxy) const;

    QList<ProxyCredential> m_proxyCredentials;
    SettingsSource m_settings;
};

} // namespace Varnix

#endif // VARNIX_PACKAGEMANAGERPROXYFACTORY_H
