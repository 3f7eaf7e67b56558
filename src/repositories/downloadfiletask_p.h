#ifndef VARNIX_DOWNLOADFILETASK_P_H
#define VARNIX_DOWNLOADFILETASK_P_H

#include "repositories/filetask.h"
#include "repositories/filetaskobserver.h"
#include "repositories/transferguard.h"

#include <QtCore/QFile>
#include <QtCore/QMultiHash>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <memory>
#include <unordered_map>

namespace RzUpdater {
class FileDownloaderProxyFactory;
}

namespace Varnix {

// The network side of a download task. Lives on the task's pool thread and
// exists only while the task body runs.
class Downloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Downloader)

public:
    // Most redirects one item may follow before it fails.
    static constexpr int MaxRedirects = 10;
    // What the network layer may hold for one reply, and the most read and
    // written at once.
    static constexpr qint64 ReplyBufferSize = 4 * 1024 * 1024;
    static constexpr qint64 BlockSize = 1024 * 1024;
    // Most transfers open at once; the others wait their turn.
    static constexpr std::size_t MaxOpenRequests = 32;
    // The most of a redirect's or an error's body that is read and dropped.
    static constexpr qint64 MaxDiscardedSize = 1024 * 1024;

    Downloader();
    ~Downloader() override;

    // Takes ownership of the proxy factory (may be null).
    void download(QFutureInterface<FileTaskResult> &fi, const QList<FileTaskItem> &items,
        RzUpdater::FileDownloaderProxyFactory *proxyFactory);

signals:
    void finished();

private slots:
    void doDownload();
    void onFinished(QNetworkReply *reply);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Data
    {
        explicit Data(const FileTaskItem &item);
        ~Data();

        FileTaskItem taskItem;
        std::unique_ptr<QFile> file; // created on the first data
        std::unique_ptr<FileTaskObserver> observer;
        bool discard = false; // redirect or error body: never written
        qint64 discarded = 0;
        qint64 received = 0; // body bytes kept as the file
        QStringList sslErrors; // why the peer was not trusted
        TransferGuard guard;
    };

    void onReadyRead(QNetworkReply *reply);
    void onError(QNetworkReply *reply, QNetworkReply::NetworkError error);
    void onDownloadProgress(QNetworkReply *reply, qint64 bytesTotal);
    void startPending();
    void finishWhenDone();
    QNetworkReply *startDownload(const FileTaskItem &item);
    bool testCanceled();
    void finish();
    bool openTarget(Data &data);
    bool writeData(Data &data, const QByteArray &bytes);
    void feedObserver(Data &data, const QByteArray &bytes);
    void reportProgress(QNetworkReply *reply, const Data &data);
    void reportError(const QString &message);
    void dropReply(QNetworkReply *reply);
    bool refuseBeyondBound(Data &data, qint64 size);
    bool followRedirect(QNetworkReply *reply, Data &data);
    static bool isErrorStatus(const QNetworkReply *reply);
    static bool isUpdatesXml(const FileTaskItem &item);

    QFutureInterface<FileTaskResult> *m_futureInterface = nullptr;
    int m_finished = 0;
    int m_next = 0; // the first item not started yet
    QNetworkAccessManager m_nam;
    QList<FileTaskItem> m_items;
    QMultiHash<QNetworkReply *, QUrl> m_redirects;
    std::unordered_map<QNetworkReply *, std::unique_ptr<Data>> m_downloads;
    int m_cancelTimer = -1; // notices a cancel while no data arrives
    bool m_done = false;
    bool m_progressReported = false; // set by hand at least once
};

} // namespace Varnix

#endif // VARNIX_DOWNLOADFILETASK_P_H
