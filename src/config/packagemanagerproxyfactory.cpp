/*
 * Answers each proxy query from the current settings and adds the user name and password
 * remembered for the chosen proxy. A query takes a copy of the settings, picks by proxy type and
 * then by URL scheme, and passes the result through the credential lookup. The remembered
 * credentials are matched by host and port, and a clone gets its own copy of them, so entries
 * added later to one factory do not reach the other.
 */
#include "config/packagemanagerproxyfactory.h"

#include "config/settings.h"

#include <utility>

namespace Varnix {

PackageManagerProxyFactory::PackageManagerProxyFactory(SettingsSource settings)
    : m_settings(std::move(settings))
{
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    return new PackageManagerProxyFactory(*this);
}

void PackageManagerProxyFactory::applyCredentials(QNetworkProxy &proxy) const
{
    // Without a matching entry the proxy keeps whatever user and password it came with.
    for (const ProxyCredential &credential : m_proxyCredentials) {
        if (credential.host == proxy.hostName() && credential.port == proxy.port()) {
            proxy.setUser(credential.user);
            proxy.setPassword(credential.password);
            return;
        }
    }
}

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const Settings settings = m_settings();
    const int type = settings.proxyType();

    if (type == Settings::SystemProxy) {
        QList<QNetworkProxy> proxies = systemProxyForQuery(query);
        for (QNetworkProxy &proxy : proxies)
            applyCredentials(proxy);
        return proxies;
    }
    if (type == Settings::NoProxy)
        return { QNetworkProxy(QNetworkProxy::NoProxy) };

    // Only URL requests carry a scheme to choose by; other queries, such as plain TCP sockets, are
    // left to the application-wide proxy.
    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return { QNetworkProxy(QNetworkProxy::DefaultProxy) };

    // Stays a DefaultProxy for schemes not named below; "https" shares the HTTP proxy.
    QNetworkProxy proxy;
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp"))
        proxy = settings.ftpProxy();
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        proxy = settings.httpProxy();
    applyCredentials(proxy);
    return { proxy };
}

void PackageManagerProxyFactory::setProxyCredentials(const QNetworkProxy &proxy,
    const QString &user, const QString &password)
{
    // Overwriting in place keeps one entry per host and port, so the first match in
    // applyCredentials() is the latest one typed.
    for (ProxyCredential &credential : m_proxyCredentials) {
        if (credential.host == proxy.hostName() && credential.port == proxy.port()) {
            credential.user = user;
            credential.password = password;
            return;
        }
    }
    m_proxyCredentials.append({ proxy.hostName(), user, password, proxy.port() });
}

} // namespace Varnix
