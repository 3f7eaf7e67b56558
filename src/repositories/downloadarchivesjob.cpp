/*
 * Works through a list of archives one at a time, as a chain of slots. With checks on, each entry
 * goes from fetchNextArchiveHash() through finishedHashDownload() and fetchNextArchive() to
 * registerFile(), which compares the digests, removes the entry and starts the chain again; with
 * checks off the two hash steps are skipped. The entry stays first in the list until it is
 * registered, so a retry simply restarts the chain. An empty list is what ends the job with
 * success.
 */
#include "repositories/downloadarchivesjob.h"

#include "foundation/binaryformatenginehandler.h"
#include "foundation/plainfilename.h"
#include "foundation/retryquestion.h"
#include "foundation/utils.h"
#include "gui/messageboxhandler.h"
#include "repositories/filedownloader.h"
#include "repositories/filedownloaderfactory.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimerEvent>
#include <QtCore/QUrl>
#include <QtNetwork/QAuthenticator>

namespace Varnix {

DownloadArchivesJobCore::~DownloadArchivesJobCore() = default;

namespace {

// A .sha1 file holds 40 characters; more is never read into memory.
constexpr qint64 MaxDigestFileSize = 4096;

} // namespace

class DownloadArchivesJobPrivate
{
public:
    RzUpdater::FileDownloader *setupDownloader(const QString &suffix, const QString &query);
    void dropDownloader();

    DownloadArchivesJob *q = nullptr;
    DownloadArchivesJobCore *core = nullptr; // not owned
    QPointer<RzUpdater::FileDownloader> downloader; // a child of the job
    int archivesDownloaded = 0;
    int archivesToDownload = 0;
    QList<QPair<QString, QString>> archives; // still to fetch, first is current
    bool canceled = false;
    // The .sha1 file's content as read, compared later with the digest of the archive.
    QByteArray expectedDigest;
    QHash<QString, qint64> componentBytes; // of the archives fetched per component
    double lastFileProgress = 0;
    // 0 while no progress report is pending.
    int progressTimerId = 0;
    // Per archive: a run nobody watches retries one archive a few times,
    // not for ever.
    RetryQuestion downloadQuestion { QStringLiteral("archiveDownloadError") };
    RetryQuestion hashQuestion { QStringLiteral("DownloadError") };
};

void DownloadArchivesJobPrivate::dropDownloader()
{
    if (!downloader)
        return;
    // The downloader may still have code on the stack, so it is only cut off here and deleted from
    // the event loop. Clearing the pointer at once lets the slots see that it is gone.
    downloader->disconnect(q);
    downloader->deleteLater();
    downloader = nullptr;
}

// Builds the downloader for the first entry: the archive itself with an empty suffix, its digest
// file with ".sha1". A null return means that the job has already been finished with an error, so
// callers just return.
RzUpdater::FileDownloader *DownloadArchivesJobPrivate::setupDownloader(const QString &suffix,
    const QString &query)
{
    const QPair<QString, QString> entry = archives.first();
    const QString componentName = entry.first.section(QLatin1Char('/'), -2, -2);
    const QString archiveName = entry.first.section(QLatin1Char('/'), -1);
    if (!isPlainFileName(componentName) || !isPlainFileName(archiveName)) {
        q->finishWithError(DownloadArchivesJob::tr("Invalid archive name: %1")
            .arg(printableFileName(entry.first)));
        return nullptr;
    }

    DownloadArchivesJobCore::Component component;
    if (!core->findComponent(componentName, &component)) {
        const QString text = DownloadArchivesJob::tr("Could not find component for: %1.")
            .arg(componentName);
        emit q->outputTextChanged(text);
        q->finishWithError(text);
        return nullptr;
    }

    // The suffix has to precede the query: it belongs to the path, as in "a.7z.sha1", while a
    // query gives "a.7z?key=1".
    QString url = entry.second + suffix;
    if (!query.isEmpty())
        url += QLatin1Char('?') + query;
    const QUrl source(url, QUrl::TolerantMode);
    RzUpdater::FileDownloader *created
        = RzUpdater::FileDownloaderFactory::create(source.scheme(), q);
    if (!created) {
        const QString text = DownloadArchivesJob::tr("Scheme not supported: %1 (%2)")
            .arg(source.scheme(), displayUrl(source));
        emit q->outputTextChanged(text);
        q->finishWithError(text);
        return nullptr;
    }

    created->setUrl(source);
    // A server cannot fill the disk: a body beyond what is known of it ends
    // the download.
    if (!suffix.isEmpty()) {
        created->setMaximumSize(MaxDigestFileSize);
    } else if (component.compressedSize >= 0) {
        // The stated size covers all archives of the component, so each one may use only what the
        // earlier ones left: with 1000 stated and 600 fetched, 400 remain. The bound never goes
        // below zero.
        created->setMaximumSize(qMax<qint64>(0, component.compressedSize - componentBytes.value(componentName)),
            RzUpdater::FileDownloader::SizeBound::Announced);
    }
    // The installer:// engine serves the file to the extract operations later.
    created->setAutoRemoveDownloadedFile(false);
    QAuthenticator authenticator;
    authenticator.setUser(component.username);
    authenticator.setPassword(component.password);
    created->setAuthenticator(authenticator);
    QObject::connect(created, &RzUpdater::FileDownloader::downloadCanceled,
        q, &DownloadArchivesJob::downloadCanceled);
    // Queued, because downloadFailed() may put a question to the user: the downloader has returned
    // from its own code by then.
    QObject::connect(created, &RzUpdater::FileDownloader::downloadAborted,
        q, &DownloadArchivesJob::downloadFailed, Qt::QueuedConnection);
    QObject::connect(created, &RzUpdater::FileDownloader::downloadStatus,
        q, &DownloadArchivesJob::downloadStatusChanged);
    created->setDownloadedFileName(component.localTempPath + QLatin1Char('/') + componentName
        + QLatin1Char('/') + archiveName + suffix);
    emit q->outputTextChanged(DownloadArchivesJob::tr("Downloading archive '%1' for component: %2")
        .arg(archiveName + suffix, component.displayName));
    return created;
}


DownloadArchivesJob::DownloadArchivesJob(DownloadArchivesJobCore *core, QObject *parent)
    : RzJob(parent)
    , d(new DownloadArchivesJobPrivate)
{
    d->q = this;
    d->core = core;
    setCapabilities(Cancelable);
}

DownloadArchivesJob::~DownloadArchivesJob() = default;

// The count is kept apart from the list, which shrinks as archives are registered, so that
// progress has a fixed total.
void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    d->archives = archives;
    d->archivesToDownload = archives.count();
}

void DownloadArchivesJob::doStart()
{
    d->archivesDownloaded = 0;
    fetchNextArchiveHash();
}

// The flag stops the chain at its next step when no transfer is there to be canceled; a running
// one is told to cancel as well.
void DownloadArchivesJob::doCancel()
{
    d->canceled = true;
    if (d->downloader)
        d->downloader->cancelDownload();
}

void DownloadArchivesJob::fetchNextArchiveHash()
{
    if (isFinished())
        return;
    // fetchNextArchive() repeats the tests for cancel and for an empty list, so skipping them here
    // loses nothing.
    if (!d->core->testChecksum()) {
        QMetaObject::invokeMethod(this, &DownloadArchivesJob::fetchNextArchive, Qt::QueuedConnection);
        return;
    }
    if (d->canceled)
        return finishWithError(tr("Canceled"));
    if (d->archives.isEmpty())
        return emitFinished();

    // The previous downloader is kept until now because finishedHashDownload() and registerFile()
    // still ask it for its file name and digest.
    d->dropDownloader();
    d->downloader = d->setupDownloader(QStringLiteral(".sha1"), QString());
    if (!d->downloader)
        return;
    connect(d->downloader, &RzUpdater::FileDownloader::downloadCompleted,
        this, &DownloadArchivesJob::finishedHashDownload, Qt::QueuedConnection);
    d->downloader->download();
}

void DownloadArchivesJob::finishedHashDownload()
{
    if (isFinished() || !d->downloader)
        return;
    QFile file(d->downloader->downloadedFileName());
    if (!file.open(QIODevice::ReadOnly))
        return finishWithError(tr("Downloading hash signature failed."));
    // Nothing is trimmed: registerFile() compares byte for byte with 40 lower-case hex digits.
    d->expectedDigest = file.read(MaxDigestFileSize);
    fetchNextArchive();
}

void DownloadArchivesJob::fetchNextArchive()
{
    if (isFinished())
        return;
    if (d->canceled)
        return finishWithError(tr("Canceled"));
    if (d->archives.isEmpty())
        return emitFinished();

    d->dropDownloader();
    d->downloader = d->setupDownloader(QString(), d->core->value(QStringLiteral("UrlQueryString")));
    if (!d->downloader)
        return;
    emit progressChanged(double(d->archivesDownloaded) / qMax(1, d->archivesToDownload));
    connect(d->downloader, QOverload<double>::of(&RzUpdater::FileDownloader::downloadProgress),
        this, &DownloadArchivesJob::emitDownloadProgress);
    connect(d->downloader, &RzUpdater::FileDownloader::downloadCompleted,
        this, &DownloadArchivesJob::registerFile, Qt::QueuedConnection);
    d->downloader->download();
}

void DownloadArchivesJob::registerFile()
{
    // The call is queued, so the job may have ended or been canceled since the download completed.
    if (isFinished() || d->canceled || !d->downloader)
        return;

    // On a mismatch the entry has not been taken from the list yet, so a retry fetches both the
    // digest and the archive again.
    if (d->core->testChecksum() && d->expectedDigest != d->downloader->sha1Sum().toHex()) {
        const QMessageBox::StandardButton answer = d->hashQuestion.ask(
            MessageBoxHandler::CriticalType, tr("Download Error"),
            tr("Hash verification while downloading failed. This is a temporary error, please retry."),
            QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel)
            return finishWithError(tr("Could not verify Hash"));
        return fetchNextArchiveHash(); // the same entry again
    }

    ++d->archivesDownloaded;
    // A pending report would add the finished file's fraction to a count that now includes it:
    // with 2 of 4 done and a fraction of 1.0 it would show 0.75 instead of 0.5. It is replaced by
    // the exact value.
    if (d->progressTimerId) {
        killTimer(d->progressTimerId);
        d->progressTimerId = 0;
        emit progressChanged(double(d->archivesDownloaded) / qMax(1, d->archivesToDownload));
    }
    const QPair<QString, QString> entry = d->archives.takeFirst();
    // Counted only once the archive is accepted, so a failed attempt takes nothing from the
    // component's remaining size.
    d->componentBytes[entry.first.section(QLatin1Char('/'), -2, -2)]
        += QFileInfo(d->downloader->downloadedFileName()).size();
    // Fresh questions for the next archive, so that retries spent on this one do not count against
    // it.
    d->downloadQuestion = RetryQuestion(QStringLiteral("archiveDownloadError"));
    d->hashQuestion = RetryQuestion(QStringLiteral("DownloadError"));
    BinaryFormatEngineHandler::instance()->registerFileResource(entry.first,
        d->downloader->downloadedFileName());
    fetchNextArchiveHash();
}

void DownloadArchivesJob::downloadFailed(const QString &error)
{
    // An empty list must be caught here, since the message below reads the first entry.
    if (isFinished() || d->canceled || d->archives.isEmpty())
        return;
    const QMessageBox::StandardButton answer = d->downloadQuestion.ask(
        MessageBoxHandler::CriticalType, tr("Download Error"),
        tr("Could not download archive: %1 : %2")
            .arg(displayUrl(QUrl(d->archives.first().second, QUrl::TolerantMode)), error),
        QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer == QMessageBox::Retry) {
        // A retry begins with the digest, even if it was the archive that failed.
        QMetaObject::invokeMethod(this, &DownloadArchivesJob::fetchNextArchiveHash, Qt::QueuedConnection);
        return;
    }
    // A needed archive is missing: that is a failure of the download, not a
    // cancel by the user, whoever answered.
    finishWithError(error);
}

void DownloadArchivesJob::downloadCanceled()
{
    emitFinishedWithError(Canceled, d->downloader ? d->downloader->errorString() : QString());
}

void DownloadArchivesJob::finishWithError(const QString &error)
{
    // Without a downloader, as when the very first entry is rejected, the message carries an empty
    // URL.
    const QString url = d->downloader ? displayUrl(d->downloader->url()) : QString();
    emitFinishedWithError(DownloadError,
        tr("Could not fetch archives: %1\nError while loading %2").arg(error, url));
}

// Limits how often progress is reported: the first call starts a 5 ms timer, and further calls
// before it fires only replace the fraction.
void DownloadArchivesJob::emitDownloadProgress(double progress)
{
    d->lastFileProgress = progress;
    if (!d->progressTimerId)
        d->progressTimerId = startTimer(5);
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->progressTimerId)
        return RzJob::timerEvent(event);
    // Qt timers repeat, so this one is stopped after a single report; the next progress signal
    // starts another.
    killTimer(d->progressTimerId);
    d->progressTimerId = 0;
    // With 1 of 4 archives done and the current one half loaded this is 1.5 / 4 = 0.375. qMax()
    // keeps an empty job from dividing by zero.
    emit progressChanged((d->archivesDownloaded + d->lastFileProgress)
        / qMax(1, d->archivesToDownload));
}

} // namespace Varnix
