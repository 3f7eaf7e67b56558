/*
 * Declares a FileDownloader for network URLs. The public slots start and cancel a transfer, the
 * private slots match the signals of a network reply and its access manager, and the transfer's
 * state sits behind d, so that only the implementation needs its definition.
 */
#ifndef RZUPDATER_HTTPDOWNLOADER_H
#define RZUPDATER_HTTPDOWNLOADER_H

#include "repositories/filedownloader.h"

#include <QtNetwork/QNetworkReply>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace RzUpdater {

class HttpDownloaderPrivate;

// Fetches http, https and ftp URLs through the network access manager.
// Redirects are followed by hand so that each target can be checked first.
class HttpDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpDownloader)

public:
    // Redirects followed for one download at most.
    static constexpr int MaxRedirects = 10;

    explicit HttpDownloader(QObject *parent = nullptr);
    // Defined out of line, because unique_ptr can delete HttpDownloaderPrivate only where that
    // type is complete.
    ~HttpDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    HttpDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;
    void doDownload() override;

private Q_SLOTS:
    void httpReadyRead();
    void httpReadProgress(qint64 done, qint64 total);
    void httpError(QNetworkReply::NetworkError error);
    void httpDone(bool error);
    void httpReqFinished();
    // Qt reads the authenticator as soon as the slot returns, so the credentials must be filled in
    // before that; a queued connection would come too late. The same holds for the proxy slot
    // below.
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private:
    void startDownload(const QUrl &url);
    void shutDown();
    void fail(const QString &error);
    void failWriting();
    bool isCurrentReply() const;
    QUrl redirectTarget() const;
    QString checkRedirect(const QUrl &from, const QUrl &to) const;
    QString replyErrorText() const;

    std::unique_ptr<HttpDownloaderPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_HTTPDOWNLOADER_H
