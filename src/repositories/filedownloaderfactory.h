#ifndef RZUPDATER_FILEDOWNLOADERFACTORY_H
#define RZUPDATER_FILEDOWNLOADERFACTORY_H

#include "config/filedownloaderproxyfactory.h"
#include "foundation/rzgenericfactory.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>

namespace RzUpdater {

class FileDownloader;
class FileDownloaderFactoryPrivate;

// The process-wide factory of downloaders, keyed by URL scheme. The downloads
// code registers one kind per scheme, in the order file, ftp, http, https,
// resource; supportedSchemes() reports them in that order. Every downloader
// created gets the scheme, the redirect flag and a clone of the proxy factory.
//
// Products are kept as QObject so that this factory builds without the
// downloader classes; create() casts to the kind the caller asks for.
class FileDownloaderFactory : public RzGenericFactory<QObject, QString, QObject *>
{
public:
    ~FileDownloaderFactory() override;

    static FileDownloaderFactory &instance();

    // T is built as T(parent) and offers setScheme(QString),
    // setFollowRedirects(bool) and setProxyFactory(FileDownloaderProxyFactory *),
    // taking ownership of the proxy factory. Registering a scheme again
    // replaces its creator and keeps its place in the list.
    template <typename T>
    static void registerFileDownloader(const QString &scheme)
    {
        FileDownloaderFactory &factory = instance();
        factory.registerCreatorWithArgument<T>(scheme);
        factory.addScheme(scheme);
    }

    // A new downloader owned by the caller, or null when no kind is registered
    // under exactly this text (case-sensitive) or it is not a T.
    template <typename T = FileDownloader>
    static T *create(const QString &scheme, QObject *parent = nullptr)
    {
        const FileDownloaderFactory &factory = instance();
        QObject *object = factory.RzGenericFactory::create(scheme, parent);
        T *downloader = qobject_cast<T *>(object);
        if (!downloader) {
            delete object;
            return nullptr;
        }
        downloader->setScheme(scheme);
        downloader->setFollowRedirects(factory.followRedirects());
        if (const FileDownloaderProxyFactory *proxyFactory = factory.proxyFactory())
            downloader->setProxyFactory(proxyFactory->clone());
        return downloader;
    }

    // For downloaders created afterwards.
    static void setFollowRedirects(bool val);
    // Takes ownership and deletes the factory held before; null clears it.
    static void setProxyFactory(FileDownloaderProxyFactory *factory);
    // Hands proxy credentials to the held proxy factory, so that downloaders
    // created afterwards carry them.
    static void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
        const QString &password);

    static QStringList supportedSchemes();
    // Unlike create(), compares without regard to case.
    static bool isSupportedScheme(const QString &scheme);

private:
    FileDownloaderFactory();
    Q_DISABLE_COPY(FileDownloaderFactory)

    void addScheme(const QString &scheme);
    bool followRedirects() const;
    const FileDownloaderProxyFactory *proxyFactory() const;

    std::unique_ptr<FileDownloaderFactoryPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_FILEDOWNLOADERFACTORY_H
