#include "repositories/httpdownloader.h"

#include "repositories/credentialsprompt.h"
#include "repositories/downloaddestination.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/transferguard.h"
#include "config/filedownloaderproxyfactory.h"
#include "foundation/utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslError>

namespace RzUpdater {

// The most read and written at once: large blocks go straight through to
// the file, whose own buffer would only copy them once more.
static constexpr qint64 ReadBlockSize = 1024 * 1024;
// Bounds what the network layer holds for us when the disk is slower than
// the network, so memory does not grow with the file's size.
static constexpr qint64 ReplyBufferSize = 4 * 1024 * 1024;

class HttpDownloaderPrivate
{
public:
    // Owned, except after an FTP login was refused: the network layer's FTP
    // connection cache is then left inconsistent and destroying the manager
    // crashes inside it, so that one manager is let go of instead.
    QNetworkAccessManager *manager = new QNetworkAccessManager;
    bool ftpLoginRefused = false;
    QPointer<QNetworkReply> reply; // the running request, or null
    DownloadDestination destination;
    bool downloaded = false;
    bool aborted = false;
    int authenticationCount = 0;
    bool proxyAsked = false;

    int redirectCount = 0;
    QSet<QUrl> visited; // every URL of this download's redirect chain
    QStringList sslErrors; // of the running request
    bool inDialog = false; // a credentials prompt is open
    bool cancelPending = false; // a cancel that arrived while it was
    QString pendingAbort; // the end chosen inside a callback, reported after it
    qint64 received = 0; // body bytes of the running request kept as the file
    qint64 discarded = 0; // of a redirect's or an error's body
    Varnix::TransferGuard guard; // of the running request
};

// The most of a redirect's or an error's body that is read and dropped.
static constexpr qint64 MaxDiscardedSize = 1024 * 1024;

static QString trHttp(const char *text)
{
    return QCoreApplication::translate("RzUpdater::HttpDownloader", text);
}

static int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return 80;
}

// Credentials belong to one scheme, host and port.
static bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const QString schemeA = a.scheme().toLower();
    const QString schemeB = b.scheme().toLower();
    return schemeA == schemeB && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(schemeA)) == b.port(defaultPort(schemeB));
}

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(parent)
    , d(new HttpDownloaderPrivate)
{
    connect(d->manager, &QNetworkAccessManager::authenticationRequired,
        this, &HttpDownloader::onAuthenticationRequired);
    connect(d->manager, &QNetworkAccessManager::proxyAuthenticationRequired,
        this, &HttpDownloader::onProxyAuthenticationRequired);
}

HttpDownloader::~HttpDownloader()
{
    if (d->reply) {
        disconnect(d->reply, nullptr, this, nullptr);
        if (d->reply->isRunning() && d->reply->error() == QNetworkReply::NoError)
            d->reply->abort();
        delete d->reply;
    }
    d->destination.close(isAutoRemoveDownloadedFile());
    disconnect(d->manager, nullptr, this, nullptr);
    if (!d->ftpLoginRefused)
        delete d->manager;
}

bool HttpDownloader::canDownload() const
{
    return true;
}

bool HttpDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString HttpDownloader::downloadedFileName() const
{
    return d->destination.fileName();
}

void HttpDownloader::setDownloadedFileName(const QString &name)
{
    d->destination.setFileName(name);
}

HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    return new HttpDownloader(parent);
}

void HttpDownloader::doDownload()
{
    if (d->downloaded || d->reply)
        return;
    beginDownload();
    d->aborted = false;
    d->cancelPending = false;
    d->pendingAbort.clear();
    d->proxyAsked = false;
    d->redirectCount = 0;
    d->visited = { url() };
    startDownload(Varnix::withStoredFtpAccount(url(), authenticator()));
    if (!hasEnded())
        runDownloadSpeedTimer();
}

void HttpDownloader::startDownload(const QUrl &target)
{
    d->authenticationCount = 0;
    d->sslErrors.clear();
    d->received = 0;
    d->discarded = 0;
    d->guard.start();
    d->manager->setProxyFactory(proxyFactory() ? proxyFactory()->clone() : nullptr);

    QNetworkRequest request(target);
    Varnix::TransferGuard::askForStoredBody(&request);
    // Redirects are checked and followed here, never by the network layer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = d->manager->get(request);
    d->reply = reply;
    reply->setReadBufferSize(ReplyBufferSize);
    connect(reply, &QIODevice::readyRead, this, &HttpDownloader::httpReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpDownloader::httpReadProgress);
    connect(reply, &QNetworkReply::finished, this, &HttpDownloader::httpReqFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &HttpDownloader::httpError);
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        // Never ignored: the reasons only go into the error text.
        for (const QSslError &error : errors)
            d->sslErrors.append(error.errorString());
    });

    if (!d->destination.open()) {
        const QFile *file = d->destination.file();
        const QString error = trHttp("Cannot download %1: Could not create %2: %3")
            .arg(Varnix::displayUrl(target), file->fileName(), file->errorString());
        shutDown();
        setDownloadAborted(error);
    }
}

void HttpDownloader::shutDown()
{
    if (d->reply) {
        disconnect(d->reply, nullptr, this, nullptr);
        if (d->reply->isRunning() && d->reply->error() == QNetworkReply::NoError)
            d->reply->abort();
        d->reply->deleteLater();
        d->reply = nullptr;
    }
    d->destination.close(false);
    resetCheckSumData();
}

bool HttpDownloader::isCurrentReply() const
{
    // Signals of a reply given up already are not this download's.
    QObject *from = sender();
    return d->reply && (!from || from == d->reply || from == d->manager);
}

QUrl HttpDownloader::redirectTarget() const
{
    if (!followRedirects() || !d->reply)
        return QUrl();
    const QUrl target = d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    return target.isValid() ? target : QUrl();
}

void HttpDownloader::httpReadyRead()
{
    if (!isCurrentReply())
        return;
    // A redirect's body or an error page is never the file.
    const int status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool discard = redirectTarget().isValid() || status >= 400;
    if (!discard) {
        const QString refused = Varnix::TransferGuard::encodingError(d->reply);
        if (!refused.isEmpty())
            return fail(refused);
    }
    for (qint64 available; d->reply && (available = d->reply->bytesAvailable()) > 0;) {
        // Asked for all it holds, the reply hands over the block it received
        // without copying it when that is all it holds.
        const QByteArray block = d->reply->read(qMin(available, ReadBlockSize));
        const qint64 read = block.size();
        if (read <= 0)
            break;
        d->guard.addBytes(read);
        if (discard) {
            d->discarded += read;
            if (d->discarded > MaxDiscardedSize && d->reply)
                d->reply->abort(); // an endless error page ends as a failure
            continue;
        }
        const QString tooLarge = sizeRefusal(d->received + read);
        if (!tooLarge.isEmpty())
            return fail(tooLarge);
        if (!d->destination.write(block.constData(), read)) {
            failWriting();
            return;
        }
        d->received += read;
        addSample(read);
        addCheckSumData(block);
    }
}

void HttpDownloader::fail(const QString &error)
{
    shutDown();
    onError();
    setDownloadAborted(error);
}

void HttpDownloader::failWriting()
{
    const QFile *file = d->destination.file();
    const QString error = trHttp("Cannot download %1: Writing to file '%2' failed: %3")
        .arg(Varnix::displayUrl(url()), file->fileName(), file->errorString());
    shutDown();
    onError();
    setDownloadAborted(error);
}

void HttpDownloader::httpReadProgress(qint64 done, qint64 total)
{
    if (!isCurrentReply() || redirectTarget().isValid())
        return;
    setDownloadedBytes(done);
    setDownloadTotalBytes(total);
    // Announced too large: refused before the body is read.
    const int status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString tooLarge = status < 400 ? sizeRefusal(total) : QString();
    if (!tooLarge.isEmpty())
        return fail(tooLarge);
    emit downloadProgress(total > 0 ? double(done) / double(total) : 0.0);
}

QString HttpDownloader::checkRedirect(const QUrl &from, const QUrl &to) const
{
    const QString scheme = to.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp"))
        return trHttp("Cannot download %1: Redirect to %2 refused: only http, https and ftp targets are followed.")
            .arg(Varnix::displayUrl(url()), Varnix::displayUrl(to));
    if (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))
        return trHttp("Cannot download %1: Redirect from %2 to %3 refused: it leaves a secure connection.")
            .arg(Varnix::displayUrl(url()), Varnix::displayUrl(from), Varnix::displayUrl(to));
    if (d->visited.contains(to))
        return trHttp("Cannot download %1: Redirect loop at %2.").arg(Varnix::displayUrl(url()), Varnix::displayUrl(to));
    if (d->redirectCount >= MaxRedirects)
        return trHttp("Cannot download %1: More than %2 redirects.").arg(Varnix::displayUrl(url())).arg(MaxRedirects);
    return QString();
}

void HttpDownloader::httpReqFinished()
{
    if (!isCurrentReply())
        return;
    const QUrl target = redirectTarget();
    if (target.isValid() && d->reply->error() == QNetworkReply::NoError) {
        const QUrl from = d->reply->url();
        QUrl next = from.resolved(target);
        if (!sameOrigin(from, next))
            next.setUserInfo(QString()); // credentials stay with their own server
        const QString refused = checkRedirect(from, next);
        shutDown();
        if (!refused.isEmpty()) {
            onError();
            setDownloadAborted(refused);
            return;
        }
        ++d->redirectCount;
        d->visited.insert(next);
        startDownload(next);
        return;
    }
    if (d->aborted)
        return;
    if (d->reply->error() != QNetworkReply::NoError) {
        httpDone(true);
        return;
    }
    httpReadyRead();
    if (hasEnded() || !d->destination.file())
        return;
    // The network layer may end a body that a dying server cut short as if
    // it were whole: what the server announced must have come.
    bool announced = false;
    const qint64 length = d->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    const QByteArray encoding = d->reply->rawHeader("Content-Encoding").toLower();
    if (announced && (encoding.isEmpty() || encoding == "identity") && d->received < length) {
        const QString error = trHttp("Cannot download %1: The connection ended after %2 of %3 bytes.")
            .arg(Varnix::displayUrl(url())).arg(d->received).arg(length);
        shutDown();
        onError();
        setDownloadAborted(error);
        return;
    }
    if (!d->destination.flush()) {
        failWriting();
        return;
    }
    QNetworkReply *reply = d->reply;
    d->reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    setDownloadCompleted();
}

void HttpDownloader::httpError(QNetworkReply::NetworkError)
{
    if (d->aborted || !isCurrentReply())
        return;
    httpDone(true);
}

QString HttpDownloader::replyErrorText() const
{
    if (!d->reply)
        return QString();
    QString text = d->reply->errorString();
    // The network layer names the URL as it was given, user info included.
    const QUrl replyUrl = d->reply->url();
    if (!replyUrl.userInfo().isEmpty()) {
        for (QUrl::FormattingOptions options : { QUrl::FormattingOptions(QUrl::PrettyDecoded),
                 QUrl::FormattingOptions(QUrl::FullyEncoded), QUrl::FormattingOptions(QUrl::RemovePassword) }) {
            text.replace(replyUrl.toString(options), Varnix::displayUrl(replyUrl));
        }
        if (!replyUrl.password().isEmpty())
            text.replace(replyUrl.password(), QStringLiteral("***"));
    }
    if (!d->sslErrors.isEmpty())
        text += QLatin1String(" (") + d->sslErrors.join(QLatin1String("; ")) + QLatin1Char(')');
    return text;
}

void HttpDownloader::httpDone(bool error)
{
    if (hasEnded())
        return;
    QString errorText = d->pendingAbort;
    if (error) {
        if (errorText.isEmpty())
            errorText = replyErrorText();
        if (d->reply) {
            shutDown();
            onError();
        }
    }
    if (d->aborted) {
        d->aborted = false;
        setDownloadCanceled();
    } else {
        setDownloadAborted(errorText);
    }
}

void HttpDownloader::cancelDownload()
{
    if (d->inDialog) {
        // The prompt runs inside the network layer's callback; ending the
        // reply now would free what that callback still uses.
        d->cancelPending = true;
        return;
    }
    if (!d->reply || hasEnded())
        return;
    d->aborted = true;
    httpDone(true);
}

void HttpDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (reply != d->reply || d->inDialog)
        return;
    const QAuthenticator stored = FileDownloader::authenticator();
    // Stored credentials go only to the server they were given for.
    const bool ownServer = sameOrigin(reply->url(), url());
    const bool haveStored = ownServer && !stored.user().isEmpty();

    if (d->authenticationCount == 0 && haveStored) {
        d->authenticationCount = 1;
        authenticator->setUser(stored.user());
        authenticator->setPassword(stored.password());
        return;
    }
    if (d->authenticationCount >= 2) {
        d->ftpLoginRefused = reply->url().scheme() == QLatin1String("ftp");
        return; // the server's refusal ends the download
    }

    d->authenticationCount = 2;
    QString user = ownServer ? stored.user() : QString();
    QString password = ownServer ? stored.password() : QString();
    const QString site = trHttp("%1 at %2").arg(authenticator->realm(), reply->url().host());

    QPointer<QNetworkReply> guard(reply);
    QPointer<HttpDownloader> self(this);
    d->inDialog = true;
    const bool accepted = Varnix::CredentialsPrompt::instance()->askServerCredentials(
        Varnix::CredentialsPrompt::Form::Download, site, &user, &password);
    if (!self)
        return;
    d->inDialog = false;
    if (!guard || guard != d->reply)
        return; // the request went while the prompt was open

    if (d->cancelPending) {
        d->cancelPending = false;
        QMetaObject::invokeMethod(this, &HttpDownloader::cancelDownload, Qt::QueuedConnection);
        return;
    }
    if (!accepted) {
        d->ftpLoginRefused = reply->url().scheme() == QLatin1String("ftp");
        // Tearing the reply down inside the network layer's callback would
        // pull it from under that layer; end the download right after.
        d->pendingAbort = trHttp("Authentication request canceled.");
        // A person who closes the dialog cancels the download; a refusal
        // because nobody is there only ends it.
        const bool byPerson = Varnix::CredentialsPrompt::instance()->refusedByPerson();
        QMetaObject::invokeMethod(this, [this, byPerson] {
            if (hasEnded() || d->pendingAbort.isEmpty())
                return;
            shutDown();
            onError();
            if (byPerson)
                setDownloadRefused(d->pendingAbort);
            else
                setDownloadAborted(d->pendingAbort);
        }, Qt::QueuedConnection);
        return;
    }
    authenticator->setUser(user);
    authenticator->setPassword(password);
    QAuthenticator entered;
    entered.setUser(user);
    entered.setPassword(password);
    emit authenticatorChanged(entered);
}

void HttpDownloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!d->reply || d->inDialog || d->proxyAsked)
        return; // asked once per download; the proxy's refusal ends it
    d->proxyAsked = true;
    QString user = proxy.user();
    QString password = proxy.password();

    QPointer<QNetworkReply> guard(d->reply);
    QPointer<HttpDownloader> self(this);
    d->inDialog = true;
    const bool accepted = Varnix::CredentialsPrompt::instance()->askProxyCredentials(proxy, &user, &password);
    if (!self)
        return;
    d->inDialog = false;
    if (!guard || guard != d->reply)
        return;
    if (d->cancelPending) {
        d->cancelPending = false;
        QMetaObject::invokeMethod(this, &HttpDownloader::cancelDownload, Qt::QueuedConnection);
        return;
    }
    if (!accepted)
        return; // the 407 then fails the download with the network layer's text
    authenticator->setUser(user);
    authenticator->setPassword(password);
    // Later downloads through this proxy carry them without asking.
    if (FileDownloaderProxyFactory *factory = proxyFactory())
        factory->setProxyCredentials(proxy, user, password);
    FileDownloaderFactory::setProxyCredentials(proxy, user, password);
}

void HttpDownloader::timerEvent(QTimerEvent *event)
{
    if (!isDownloadSpeedTimerEvent(event))
        return FileDownloader::timerEvent(event);
    emitDownloadSpeedTick();
    if (!d->reply || hasEnded())
        return;
    if (d->inDialog) {
        d->guard.start(); // a person is typing; the server waits for them
        return;
    }
    const QString stalled = d->guard.check(d->reply->url());
    if (!stalled.isEmpty())
        fail(stalled);
}

void HttpDownloader::onError()
{
    d->downloaded = false;
    d->destination.discard();
    stopDownloadSpeedTimer();
}

void HttpDownloader::onSuccess()
{
    d->downloaded = true;
    d->destination.keep();
    stopDownloadSpeedTimer();
}

} // namespace RzUpdater
