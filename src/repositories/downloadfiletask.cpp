#include "repositories/downloadfiletask.h"
#include "repositories/downloadfiletask_p.h"
#include "repositories/credentialsprompt.h"
#include "config/filedownloaderproxyfactory.h"
#include "foundation/fileutils.h"
#include "foundation/utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>
#include <QtNetwork/QSslError>

namespace Varnix {

static QString tt(const char *text)
{
    return QCoreApplication::translate("Varnix::Downloader", text);
}

// The network layer's texts quote the URL as it stands, credentials included;
// a failed handshake says only that it failed, so the reasons are added.
static QString errorText(const QNetworkReply *reply, const QStringList &sslErrors)
{
    QString text = reply->errorString();
    const QUrl url = reply->url();
    if (!url.userInfo().isEmpty()) {
        text.replace(url.toString(), displayUrl(url));
        text.replace(url.toString(QUrl::FullyEncoded), displayUrl(url));
    }
    if (!sslErrors.isEmpty())
        text += QLatin1String(" (") + sslErrors.join(QLatin1String("; ")) + QLatin1Char(')');
    return text;
}

// A server's refusal by its status, which the network layer's text buries
// behind the full URL; everything else in that layer's words.
static QString failureReason(const QNetworkReply *reply, const QStringList &sslErrors)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        const QString phrase =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return phrase.isEmpty() ? tt("HTTP status %1").arg(status)
                                : tt("HTTP status %1 (%2)").arg(status).arg(phrase);
    }
    return errorText(reply, sslErrors);
}

DownloadFileTask::DownloadFileTask(const QList<FileTaskItem> &items)
{
    setTaskItems(items);
}

DownloadFileTask::~DownloadFileTask() = default;

void DownloadFileTask::setProxyFactory(RzUpdater::FileDownloaderProxyFactory *factory)
{
    if (factory != m_proxyFactory.get())
        m_proxyFactory.reset(factory);
}

void DownloadFileTask::doTask(QFutureInterface<FileTaskResult> &fi)
{
    QEventLoop loop;
    Downloader downloader;
    connect(&downloader, &Downloader::finished, &loop, &QEventLoop::quit);
    downloader.download(fi, taskItems(), m_proxyFactory ? m_proxyFactory->clone() : nullptr);
    loop.exec();
}


Downloader::Data::Data(const FileTaskItem &item)
    : taskItem(item)
    , observer(new FileTaskObserver(QCryptographicHash::Sha1))
{
}

Downloader::Data::~Data() = default;

Downloader::Downloader()
{
    connect(&m_nam, &QNetworkAccessManager::finished, this, &Downloader::onFinished);
}

Downloader::~Downloader()
{
    if (m_cancelTimer >= 0)
        killTimer(m_cancelTimer);
    m_nam.disconnect(this);
    for (auto &download : m_downloads) {
        QNetworkReply *reply = download.first;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        // A temporary file that no result names would only be left behind.
        Data &data = *download.second;
        if (data.file && data.taskItem.target().isEmpty())
            data.file->remove();
    }
}

void Downloader::download(QFutureInterface<FileTaskResult> &fi, const QList<FileTaskItem> &items,
    RzUpdater::FileDownloaderProxyFactory *proxyFactory)
{
    m_items = items;
    m_futureInterface = &fi;
    fi.reportStarted();
    fi.setExpectedResultCount(items.count());
    if (proxyFactory)
        m_nam.setProxyFactory(proxyFactory);
    connect(&m_nam, &QNetworkAccessManager::authenticationRequired,
        this, &Downloader::onAuthenticationRequired);
    connect(&m_nam, &QNetworkAccessManager::proxyAuthenticationRequired,
        this, &Downloader::onProxyAuthenticationRequired);
    // A stalled transfer sends nothing, so a cancel is also looked for here.
    m_cancelTimer = startTimer(100);
    QTimer::singleShot(0, this, &Downloader::doDownload);
}

void Downloader::doDownload()
{
    startPending();
    finishWhenDone();
}

void Downloader::startPending()
{
    // A bounded number at a time: thousands of replies started at once cost
    // the network layer and every signal more than they gain, and each
    // holds a file open.
    while (m_next < m_items.count() && m_downloads.size() < MaxOpenRequests
            && !m_futureInterface->isCanceled()) {
        if (!startDownload(m_items.at(m_next++))) {
            m_next = m_items.count();
            break;
        }
    }
}

void Downloader::finishWhenDone()
{
    if ((m_downloads.empty() && m_next >= m_items.count()) || m_futureInterface->isCanceled())
        finish();
}

QNetworkReply *Downloader::startDownload(const FileTaskItem &item)
{
    QUrl source(item.source(), QUrl::TolerantMode);
    if (!source.isValid()) {
        reportError(tt("Invalid source '%1'. Error: %2.").arg(item.source(), source.errorString()));
        return nullptr;
    }
    source = withStoredFtpAccount(source, item.value(Authenticator).value<QAuthenticator>());

    QNetworkRequest request(source);
    TransferGuard::askForStoredBody(&request);
    // Redirects are followed here, with our own limits and checks.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_nam.get(request);
    // Without a bound the network layer reads ahead of the disk into memory,
    // as much as the file is large.
    reply->setReadBufferSize(ReplyBufferSize);
    auto data = std::make_unique<Data>(item);
    data->guard.start();
    m_downloads.emplace(reply, std::move(data));
    // The reply is bound here: looking the sender up costs a walk over every
    // connection made to this object.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::errorOccurred, this,
        [this, reply](QNetworkReply::NetworkError error) { onError(reply, error); });
    connect(reply, &QNetworkReply::downloadProgress, this,
        [this, reply](qint64, qint64 bytesTotal) { onDownloadProgress(reply, bytesTotal); });
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &errors) {
        const auto it = m_downloads.find(reply);
        if (it == m_downloads.end())
            return;
        // Never ignored: the reasons only go into the error text.
        for (const QSslError &error : errors)
            it->second->sslErrors.append(error.errorString());
    });
    return reply;
}

bool Downloader::testCanceled()
{
    if (m_futureInterface->isPaused()) {
        m_futureInterface->setPaused(false);
        reportError(tt("Pause and resume not supported by network transfers."));
    }
    return m_futureInterface->isCanceled();
}

void Downloader::finish()
{
    // The runnable reports the future finished once the task body has
    // returned, so a finished future always means the body is over.
    if (m_done)
        return;
    m_done = true;
    emit finished();
}

void Downloader::reportError(const QString &message)
{
    m_futureInterface->reportException(TaskException(message));
}

bool Downloader::isErrorStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
}

bool Downloader::isUpdatesXml(const FileTaskItem &item)
{
    return item.source().contains(QLatin1String("Updates.xml"), Qt::CaseInsensitive);
}

bool Downloader::openTarget(Data &data)
{
    const QString target = data.taskItem.target();
    if (target.isEmpty()) {
        auto file = std::make_unique<QTemporaryFile>();
        file->setAutoRemove(false);
        if (!file->open()) {
            // A file that could not be made has no name yet: the template
            // says where it was to be (a missing or read-only TMPDIR).
            reportError(tt("Could not open target '%1' for write. Error: %2.")
                .arg(QDir::toNativeSeparators(file->fileTemplate()), file->errorString()));
            return false;
        }
        data.file = std::move(file);
        return true;
    }

    auto file = std::make_unique<QFile>(target);
    const QFileInfo info(target);
    if (info.exists() && !info.isFile()) {
        reportError(tt("Target file '%1' already exists but is not a file.").arg(target));
        return false;
    }
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reportError(tt("Could not open target '%1' for write. Error: %2.")
            .arg(target, file->errorString()));
        return false;
    }
    data.file = std::move(file);
    return true;
}

bool Downloader::writeData(Data &data, const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 count = data.file->write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            reportError(tt("Writing to target '%1' failed. Error: %2.")
                .arg(data.file->fileName(), data.file->errorString()));
            return false;
        }
        written += count;
    }
    return true;
}

void Downloader::feedObserver(Data &data, const QByteArray &bytes)
{
    data.observer->addSample(bytes.size());
    data.observer->addBytesTransferred(bytes.size());
    data.observer->addChecksumData(bytes);
}

void Downloader::reportProgress(QNetworkReply *reply, const Data &data)
{
    if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    qint64 progress = qint64(m_finished) * 100;
    for (const auto &download : m_downloads)
        progress += download.second->observer->progressValue();
    progress /= qMax(1, m_items.count());
    // The future drops a value that does not grow, so the text is built only
    // for one it keeps; the first call always goes through, as it also
    // tells the future that progress is reported by hand.
    if (m_progressReported && progress <= m_futureInterface->progressValue())
        return;
    m_progressReported = true;
    m_futureInterface->setProgressValueAndText(int(progress), data.observer->progressText());
}

void Downloader::onReadyRead(QNetworkReply *reply)
{
    if (testCanceled())
        return finish();

    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data &data = *it->second;

    // A redirect's or an error's body is never taken for the file.
    if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()
            || isErrorStatus(reply)) {
        data.discard = true;
        const qint64 dropped = reply->readAll().size();
        data.guard.addBytes(dropped);
        data.discarded += dropped;
        if (data.discarded > MaxDiscardedSize)
            reply->abort(); // an endless error page ends as a failure
        return;
    }
    const QString encodingError = TransferGuard::encodingError(reply);
    if (!encodingError.isEmpty()) {
        reportError(encodingError);
        return finish();
    }

    if (!data.file && !openTarget(data))
        return;
    if (!data.file->isOpen()) {
        reportError(tt("Target '%1' not open for write. Error: %2.")
            .arg(data.file->fileName(), data.file->errorString()));
        return;
    }

    // Large blocks written straight through: the file's own buffer would
    // only copy them once more. Asked for all it holds, the reply hands over
    // the block it received without copying it when that is all it holds.
    for (qint64 available; (available = reply->bytesAvailable()) > 0;) {
        if (testCanceled())
            return finish();
        const QByteArray block = reply->read(qMin(available, BlockSize));
        if (block.isEmpty())
            break;
        data.guard.addBytes(block.size());
        if (refuseBeyondBound(data, data.received + block.size()))
            return finish();
        if (!writeData(data, block))
            return;
        data.received += block.size();
        feedObserver(data, block);
        reportProgress(reply, data);
    }
}

void Downloader::onDownloadProgress(QNetworkReply *reply, qint64 bytesTotal)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    it->second->observer->setBytesToTransfer(bytesTotal);
    // Announced too large: refused before the body is read.
    if (!it->second->discard && !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()
            && !isErrorStatus(reply) && refuseBeyondBound(*it->second, bytesTotal)) {
        finish();
    }
}

bool Downloader::refuseBeyondBound(Data &data, qint64 size)
{
    bool bounded = false;
    const qint64 bound = data.taskItem.value(MaximumSize).toLongLong(&bounded);
    if (!bounded || size <= bound)
        return false;
    reportError(tt("Refusing '%1': it is larger than %2.")
        .arg(displayUrl(QUrl(data.taskItem.source(), QUrl::TolerantMode)), formatByteSize(quint64(bound))));
    return true;
}

void Downloader::onError(QNetworkReply *reply, QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::ProxyAuthenticationRequiredError
            || error == QNetworkReply::AuthenticationRequiredError) {
        return; // the authentication slots decide
    }

    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;

    const QString url = displayUrl(reply->url());
    if (isUpdatesXml(it->second->taskItem)) {
        // The metadata job fails on the missing file with its own text.
        qDebug().noquote() << QString::fromLatin1("Network error while downloading '%1': %2.")
            .arg(url, errorText(reply, it->second->sslErrors));
    } else {
        reportError(tt("Network error while downloading '%1': %2.")
            .arg(url, errorText(reply, it->second->sslErrors)));
    }
}

void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!reply || !authenticator)
        return;
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;

    FileTaskItem &item = it->second->taskItem;
    const QAuthenticator stored = item.value(Authenticator).value<QAuthenticator>();
    if (!stored.user().isEmpty()) {
        authenticator->setUser(stored.user());
        authenticator->setPassword(stored.password());
        // Asked again for this transfer, the user is asked instead.
        item.insert(Authenticator, QVariant());
        return;
    }

    AuthenticationRequiredException e(AuthenticationRequiredException::Type::Server,
        QCoreApplication::translate("AuthenticationRequiredException", "%1 at %2")
            .arg(authenticator->realm(), reply->url().host()));
    item.insert(Authenticator, QVariant::fromValue(*authenticator));
    e.setFileTaskItem(item);
    m_futureInterface->reportException(e);
}

void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy,
    QAuthenticator * /*authenticator*/)
{
    AuthenticationRequiredException e(AuthenticationRequiredException::Type::Proxy,
        QCoreApplication::translate("AuthenticationRequiredException",
            "Proxy requires authentication."));
    e.setProxy(proxy);
    m_futureInterface->reportException(e);
}

void Downloader::dropReply(QNetworkReply *reply)
{
    m_redirects.remove(reply);
    m_downloads.erase(reply);
    reply->disconnect(this);
    reply->deleteLater();
}

bool Downloader::followRedirect(QNetworkReply *reply, Data &data)
{
    const QUrl from = reply->url();
    const QUrl target = from.resolved(reply->attribute(
        QNetworkRequest::RedirectionTargetAttribute).toUrl());
    const QList<QUrl> chain = m_redirects.values(reply);

    const QString scheme = target.scheme().toLower();
    if (chain.contains(target)) {
        reportError(tt("Redirect loop detected '%1'.").arg(displayUrl(target)));
        return false;
    }
    if (chain.count() >= MaxRedirects) {
        reportError(tt("Too many redirects while downloading '%1'.")
            .arg(displayUrl(data.taskItem.source())));
        return false;
    }
    const bool allowed = scheme == QLatin1String("https") || scheme == QLatin1String("ftp")
        || (scheme == QLatin1String("http") && from.scheme().toLower() != QLatin1String("https"));
    if (!allowed) {
        reportError(tt("Redirect from '%1' to '%2' refused.")
            .arg(displayUrl(from), displayUrl(target)));
        return false;
    }

    if (data.file) {
        data.file->close();
        data.file->remove();
    }
    FileTaskItem item = data.taskItem;
    item.insert(SourceFile, target.toString());
    // Credentials meant for one server never go to another.
    if (target.scheme().compare(from.scheme(), Qt::CaseInsensitive) != 0
            || target.host().compare(from.host(), Qt::CaseInsensitive) != 0
            || target.port() != from.port()) {
        item.insert(Authenticator, QVariant());
    }

    QNetworkReply *next = startDownload(item);
    if (next) {
        for (const QUrl &url : chain)
            m_redirects.insert(next, url);
        m_redirects.insert(next, target);
    }
    dropReply(reply);
    return next != nullptr;
}

void Downloader::onFinished(QNetworkReply *reply)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return; // already dropped
    Data &data = *it->second;

    if (!m_futureInterface->isCanceled()
            && reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        if (!followRedirect(reply, data))
            dropReply(reply);
        startPending();
        finishWhenDone();
        return;
    }

    const bool failed = reply->error() != QNetworkReply::NoError || isErrorStatus(reply);
    // Written as well as counted, so that the checksum covers exactly the
    // bytes in the file.
    const QByteArray rest = reply->readAll();
    if (!failed && !data.discard && !rest.isEmpty() && !m_futureInterface->isCanceled()) {
        if ((data.file || openTarget(data)) && data.file->isOpen())
            writeData(data, rest);
        feedObserver(data, rest);
    }

    QString fileName;
    if (data.file) {
        if (data.file->isOpen() && !data.file->flush()) {
            reportError(tt("Writing to target '%1' failed. Error: %2.")
                .arg(data.file->fileName(), data.file->errorString()));
        }
        data.file->close();
        fileName = data.file->fileName();
        if (failed || (m_futureInterface->isCanceled() && data.taskItem.target().isEmpty())) {
            // What arrived is not the file that was asked for, or nobody
            // receives the result that names it.
            data.file->remove();
            fileName.clear();
        }
    }

    const QByteArray expected = data.taskItem.value(Checksum).toByteArray();
    if (!failed && !expected.isEmpty() && expected != data.observer->checksum().toHex())
        reportError(tt("Checksum mismatch detected '%1'.").arg(displayUrl(reply->url())));

    FileTaskResult result(fileName, data.observer->checksum(), data.taskItem);
    if (failed)
        result.insert(FailureReason, failureReason(reply, data.sslErrors));
    m_futureInterface->reportResult(result);

    dropReply(reply);
    ++m_finished;
    startPending();
    finishWhenDone();
}

void Downloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_cancelTimer)
        return QObject::timerEvent(event);
    if (testCanceled())
        return finish();
    for (const auto &download : m_downloads) {
        const QString stalled = download.second->guard.check(download.first->url());
        if (!stalled.isEmpty()) {
            reportError(stalled);
            return finish();
        }
    }
}

} // namespace Varnix
