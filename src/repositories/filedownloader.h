#ifndef RZUPDATER_FILEDOWNLOADER_H
#define RZUPDATER_FILEDOWNLOADER_H

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtNetwork/QAuthenticator>

#include <memory>

namespace RzUpdater {

class FileDownloaderPrivate;
class FileDownloaderProxyFactory;

// Fetches one URL into a local file on the owning thread's event loop.
// Each download ends with exactly one of downloadCompleted, downloadAborted
// or downloadCanceled, however cancel requests and failures mix.
class FileDownloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileDownloader)
    Q_PROPERTY(bool autoRemoveDownloadedFile READ isAutoRemoveDownloadedFile WRITE setAutoRemoveDownloadedFile)
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)

public:
    explicit FileDownloader(QObject *parent = nullptr);
    ~FileDownloader() override;

    QUrl url() const;
    void setUrl(const QUrl &url);
    QString scheme() const;
    void setScheme(const QString &scheme);

    bool isAutoRemoveDownloadedFile() const;
    void setAutoRemoveDownloadedFile(bool val); // true by default
    bool followRedirects() const;
    void setFollowRedirects(bool val);

    QAuthenticator authenticator() const;
    void setAuthenticator(const QAuthenticator &authenticator);

    // Takes ownership and deletes the factory held before.
    void setProxyFactory(FileDownloaderProxyFactory *factory);
    FileDownloaderProxyFactory *proxyFactory() const;

    // Queues doDownload for the next pass of the event loop.
    void download();

    // How a bound on the body's size came about, which its refusal says.
    enum class SizeBound {
        Limit,    // the most this kind of file may have
        Announced // the size the repository states for it
    };
    // The most bytes the body may have; negative: no bound (the default).
    void setMaximumSize(qint64 bytes, SizeBound kind = SizeBound::Limit);
    qint64 maximumSize() const;

    // SHA-1 (20 raw bytes) of every byte written to the target so far.
    QByteArray sha1Sum() const;
    QString errorString() const;

    virtual bool canDownload() const = 0;
    virtual bool isDownloaded() const = 0;
    virtual QString downloadedFileName() const = 0;
    virtual void setDownloadedFileName(const QString &name) = 0;
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

public Q_SLOTS:
    virtual void cancelDownload() = 0;
    virtual void doDownload() = 0;

Q_SIGNALS:
    void downloadStarted();
    void downloadCanceled();
    void downloadProgress(double progress);
    void estimatedDownloadTime(int seconds);
    void downloadSpeed(qint64 bytesPerSecond);
    void downloadStatus(const QString &status);
    void downloadProgress(qint64 bytesReceived, qint64 bytesToReceive);
    void authenticatorChanged(const QAuthenticator &authenticator);
    void downloadCompleted();
    void downloadAborted(const QString &errorMessage);

protected:
    void timerEvent(QTimerEvent *event) override;

    virtual void onError();
    virtual void onSuccess() = 0;

    // A download starts: clears the end state, the error text and the digest.
    void beginDownload();
    bool hasEnded() const;
    // The three ends; only the first of them per download is reported.
    void setDownloadCompleted();
    void setDownloadAborted(const QString &error);
    void setDownloadCanceled();
    // A person refused what the download needs (credentials): it ends
    // aborted with the error and then canceled, which a listener takes as
    // the person's cancel.
    void setDownloadRefused(const QString &error);

    void runDownloadSpeedTimer();
    void stopDownloadSpeedTimer();
    bool isDownloadSpeedTimerRunning() const;
    void addSample(qint64 sample); // bytes fetched this period
    void addCheckSumData(const char *data, qint64 length);
    // Shares the block with the digest, which may run on a thread of its
    // own: its bytes must not be changed through a raw pointer afterwards.
    void addCheckSumData(const QByteArray &block);
    void resetCheckSumData();
    void setDownloadedBytes(qint64 bytes);
    void setDownloadTotalBytes(qint64 bytes);
    qint64 downloadedBytes() const;
    qint64 downloadTotalBytes() const;
    bool isDownloadSpeedTimerEvent(QTimerEvent *event) const;
    // Empty while size stays within the maximum, else the refusal's text.
    QString sizeRefusal(qint64 size) const;
    void emitDownloadSpeedTick();

private:
    std::unique_ptr<FileDownloaderPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_FILEDOWNLOADER_H
