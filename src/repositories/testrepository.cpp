#include "repositories/testrepository.h"

#include "repositories/filedownloader.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/updatesinfo.h"
#include "foundation/xmlguard.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtXml/QDomDocument>

#include <memory>

namespace Varnix {

class TestRepositoryPrivate
{
public:
    Repository repository;
    QPointer<RzUpdater::FileDownloader> downloader; // child of the job while a test runs
};

TestRepository::TestRepository(QObject *parent)
    : RzJob(parent)
    , d(new TestRepositoryPrivate)
{
    setTimeout(DefaultTimeout);
    setAutoDelete(false);
    setCapabilities(Cancelable);
}

TestRepository::~TestRepository()
{
    if (d->downloader)
        disconnect(d->downloader, nullptr, this, nullptr);
}

Repository TestRepository::repository() const
{
    return d->repository;
}

void TestRepository::setRepository(const Repository &repository)
{
    cancel();
    setError(NoError);
    setErrorString(QString());
    d->repository = repository;
}

void TestRepository::releaseDownloader()
{
    if (!d->downloader)
        return;
    // Late signals of a downloader given up must not end a later test.
    disconnect(d->downloader, nullptr, this, nullptr);
    d->downloader->deleteLater(); // its temporary file goes with it
    d->downloader = nullptr;
}

void TestRepository::cancelDownloader()
{
    RzUpdater::FileDownloader *downloader = d->downloader;
    d->downloader = nullptr;
    disconnect(downloader, nullptr, this, nullptr);
    // A downloader whose credentials prompt is open defers the cancel until
    // the prompt closes; freeing it before then would pull the request from
    // under the network layer's callback, so it goes once it has ended.
    auto ended = std::make_shared<bool>(false);
    const auto release = [downloader, ended] {
        *ended = true;
        downloader->deleteLater();
    };
    connect(downloader, &RzUpdater::FileDownloader::downloadCanceled, downloader, release);
    connect(downloader, &RzUpdater::FileDownloader::downloadAborted, downloader, release);
    connect(downloader, &RzUpdater::FileDownloader::downloadCompleted, downloader, release);
    downloader->cancelDownload();
    // An abort whose queued notice has not reached the job yet: ended too.
    if (!*ended && !downloader->errorString().isEmpty())
        downloader->deleteLater();
}

void TestRepository::doStart()
{
    releaseDownloader();

    const QUrl url = d->repository.url();
    if (url.isEmpty()) {
        emitFinishedWithError(InvalidUrl, tr("Empty repository URL."));
        return;
    }

    RzUpdater::FileDownloader *downloader = RzUpdater::FileDownloaderFactory::create(url.scheme(), this);
    if (!downloader) {
        emitFinishedWithError(InvalidUrl, tr("URL scheme not supported: %1 (%2).")
            .arg(url.scheme(), url.toString(QUrl::RemoveUserInfo)));
        return;
    }
    d->downloader = downloader;

    QAuthenticator authenticator;
    authenticator.setUser(d->repository.username());
    authenticator.setPassword(d->repository.password());
    downloader->setAuthenticator(authenticator);

    connect(downloader, &RzUpdater::FileDownloader::downloadCompleted, this, &TestRepository::downloadCompleted);
    connect(downloader, &RzUpdater::FileDownloader::downloadAborted, this, &TestRepository::downloadAborted,
        Qt::QueuedConnection);
    connect(downloader, &RzUpdater::FileDownloader::authenticatorChanged, this,
        &TestRepository::onAuthenticatorChanged);

    downloader->setAutoRemoveDownloadedFile(true);
    downloader->setMaximumSize(RzUpdater::UpdatesInfo::MaxFileSize);
    // Joined as they stand: a URL ending in "/" is asked for with two.
    downloader->setUrl(QUrl(url.toString() + QLatin1String("/Updates.xml"), QUrl::TolerantMode));
    // Already on the event loop: started here, a cancel always finds it
    // running or ended, never about to start.
    downloader->doDownload();
}

void TestRepository::downloadCompleted()
{
    RzUpdater::FileDownloader *downloader = d->downloader;
    if (!downloader || sender() != downloader)
        return;

    int code = NoError;
    QString text;
    if (!downloader->isDownloaded()) {
        code = DownloadError;
        text = tr("Updates.xml could not be found on server!");
    } else {
        QFile file(downloader->downloadedFileName());
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            code = DownloadError;
            text = tr("Updates.xml could not be opened for reading!");
        } else {
            QDomDocument document;
            QString parseError;
            if (!XmlGuard::setContent(&document, &file, &parseError)) {
                code = ParseError;
                text = tr("Could not parse Updates.xml! Error: %1.").arg(parseError);
            }
        }
    }
    releaseDownloader();
    if (code == NoError)
        emitFinished();
    else
        emitFinishedWithError(code, text);
}

void TestRepository::downloadAborted(const QString &reason)
{
    // Queued: the downloader may have been given up since.
    if (!d->downloader || sender() != d->downloader)
        return;
    releaseDownloader();
    emitFinishedWithError(DownloadError, reason);
}

void TestRepository::onAuthenticatorChanged(const QAuthenticator &authenticator)
{
    d->repository.setUsername(authenticator.user());
    d->repository.setPassword(authenticator.password());
}

void TestRepository::doCancel()
{
    if (!d->downloader)
        return;
    QString text = d->downloader->errorString();
    if (text.isEmpty())
        text = tr("Got a timeout while testing: '%1'").arg(d->repository.displayname());
    cancelDownloader();
    emitFinishedWithError(Canceled, text);
}

} // namespace Varnix
