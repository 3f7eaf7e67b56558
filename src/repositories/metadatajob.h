#ifndef VARNIX_METADATAJOB_H
#define VARNIX_METADATAJOB_H

#include "config/repository.h"
#include "foundation/rzjob.h"
#include "repositories/filetask.h"

#include <QtCore/QFutureWatcher>

#include <functional>
#include <memory>

namespace RzUpdater {
class FileDownloaderProxyFactory;
}

namespace Varnix {

class Settings;

// What the metadata job needs of the core: its mode, settings, values and
// proxies. The core implements it; tests use doubles. Credentials are asked
// for through CredentialsPrompt::instance().
class MetadataJobCore
{
public:
    virtual ~MetadataJobCore();

    virtual bool isInstaller() const = 0;
    virtual bool isOfflineOnly() const = 0;
    virtual bool isUpdater() const = 0;
    virtual bool isPackageManager() const = 0;

    virtual QString value(const QString &key) const = 0;
    virtual Settings settings() const = 0;
    virtual void updateSettings(const std::function<void(Settings &)> &change) = 0;

    // A fresh factory owned by the caller (may be null).
    virtual RzUpdater::FileDownloaderProxyFactory *proxyFactory() const = 0;
    // Stores the credentials for that proxy in the core's proxy factory.
    virtual void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
        const QString &password) = 0;
    virtual void writeMaintenanceConfigFiles() = 0;
};

// One fetched repository: the temporary folder that holds its Updates.xml
// and unpacked meta archives.
struct Metadata
{
    enum ChecksumElement { NotRead = -1, NoChecksumElement = 0, ChecksumTrue = 1, ChecksumNotTrue = 2 };

    QString directory;
    Repository repository;
    // What the Updates.xml's root says of checksums, as the job read it:
    // the core need not read the whole file again for that alone.
    ChecksumElement checksum = NotRead;
};

class MetadataJobPrivate;

// Fetches every enabled repository's Updates.xml and meta archives into
// temporary folders on the thread pool, applying repository updates and
// credentials by restarting. The folders stay until the next start, a
// cancel, an error or the job's end.
class MetadataJob : public RzJob
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    enum Error {
        DownloadError = 150278,
        ExtractionError = 150281
    };
    enum UpdatesXmlResult { Retry = 0, Failure = 1, Success = 2 };

    // Restarts that repository updates may cause in one run; more means they
    // refer to each other.
    static constexpr int MaxRepositoryUpdateRestarts = 5;

    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    // Not owned.
    void setPackageManagerCore(MetadataJobCore *core);

    QList<Metadata> metadata() const;
    Repository repositoryForDirectory(const QString &directory) const;

private slots:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void unzipTaskFinished();
    void metadataTaskFinished();
    void progressChanged(int progress);

private:
    friend class MetadataJobPrivate;
    std::unique_ptr<MetadataJobPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_METADATAJOB_H
