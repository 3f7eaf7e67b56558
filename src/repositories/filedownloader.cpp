/*
 * Keeps a download's settings, byte counts, checksum and outcome, and turns them into signals.
 * download() queues doDownload(); the code that moves the bytes has to call beginDownload() first,
 * feed the counters and the digest as blocks arrive, and close with one of the calls that set the
 * outcome. The ended flag lets only the first outcome through until beginDownload() clears it.
 * While the speed timer runs, each tick turns the same counters into speed, status text, progress
 * and time left.
 */
#include "repositories/filedownloader.h"
#include "repositories/filedownloader_p.h"
#include "config/filedownloaderproxyfactory.h"

#include "repositories/backgroundsha1.h"

#include "foundation/fileutils.h"
#include "foundation/utils.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimerEvent>

#include <numeric>

namespace RzUpdater {

// Averages the latest periods in a ring: once SampleCount slots are filled, the oldest is
// overwritten. Until then only the filled slots count, so the empty ones do not pull the speed
// down. After periods of 300 and 500 bytes the mean is 400, scaled by 1000 / PeriodMs to bytes per
// second.
qint64 DownloadSpeedMeter::addPeriod(qint64 bytes)
{
    m_samples[m_sampleCount % SampleCount] = bytes;
    ++m_sampleCount;
    const quint32 n = qMin<quint32>(m_sampleCount, SampleCount);
    const qint64 sum = std::accumulate(m_samples.begin(), m_samples.begin() + n, qint64(0));
    m_speed = qint64((1000.0 / PeriodMs) * (sum / qint64(n)));
    return m_speed;
}

// Gives -1 when the total or the speed is unknown, which also avoids dividing by zero. With 400 of
// 1000 bytes received at 200 per second it gives 3.
int estimatedSecondsLeft(qint64 received, qint64 total, qint64 speed)
{
    if (total <= 0 || speed <= 0)
        return -1;
    return int((total - received) / speed);
}

// The context is fixed so that the free functions here share the class's translations; an n of 0
// or more fills %n and picks the plural form, -1 means no count.
static QString trDownloader(const char *text, int n = -1)
{
    return QCoreApplication::translate("RzUpdater::FileDownloader", text, nullptr, n);
}

QString downloadStatusLine(qint64 received, qint64 total, qint64 speed)
{
    using Varnix::formatByteSize;
    QString line;
    if (total > 0) {
        QString r = formatByteSize(quint64(received));
        const QString t = formatByteSize(quint64(total));
        // A unit common to both sizes is shown once: "3 MB" and "10 MB" become "3 of 10 MB". With
        // different units both stay.
        const int space = t.indexOf(QLatin1Char(' '));
        if (space != -1 && r.endsWith(t.mid(space)))
            r.chop(t.size() - space);
        line = trDownloader("%1 of %2").arg(r, t);
    } else if (received > 0) {
        line = trDownloader("%1 downloaded.").arg(formatByteSize(quint64(received)));
    }
    line += QLatin1Char(' ') + trDownloader("(%1/sec)").arg(formatByteSize(quint64(qMax<qint64>(speed, 0))));

    if (total <= 0 || speed <= 0)
        return line + trDownloader(" - unknown time remaining.");

    // Each unit is what remains after the larger ones: 93784 seconds split into 1 day, 2 hours, 3
    // minutes and 4 seconds.
    const qint64 s = (total - received) / speed;
    const qint64 days = s / 86400;
    const qint64 hours = s / 3600 - days * 24;
    const qint64 minutes = s / 60 - (s / 3600) * 60;
    const qint64 seconds = s - (s / 60) * 60;
    const QString dayText = days > 0 ? trDownloader("%n day(s), ", int(days)) : QString();
    const QString hourText = hours > 0 ? trDownloader("%n hour(s), ", int(hours)) : QString();
    const QString minuteText = minutes > 0 ? trDownloader("%n minute(s)", int(minutes)) : QString();
    QString secondText;
    // Seconds appear only when there are no minutes to show, and at least 1 is given, so a
    // download about to end does not read "0 seconds".
    if (minuteText.isEmpty() && seconds >= 0)
        secondText = trDownloader("%n second(s)", int(qMax<qint64>(seconds, 1)));
    return line + trDownloader(" - %1%2%3%4 remaining.").arg(dayText, hourText, minuteText, secondText);
}

class FileDownloaderPrivate
{
public:
    QUrl url;
    QString scheme;
    Varnix::BackgroundSha1 digest;
    QString errorString;
    bool autoRemove = true;
    bool followRedirects = false;
    bool ended = false; // the current download has reported its end
    qint64 maximumSize = -1;
    FileDownloader::SizeBound sizeBound = FileDownloader::SizeBound::Limit;

    QBasicTimer speedTimer;
    qint64 bytesReceived = 0;
    qint64 bytesToReceive = 0;
    qint64 bytesThisPeriod = 0;
    DownloadSpeedMeter meter;

    QAuthenticator authenticator;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory; // owned, may be null
};

FileDownloader::FileDownloader(QObject *parent)
    : QObject(parent)
    , d(new FileDownloaderPrivate)
{
}

FileDownloader::~FileDownloader()
{
    d->speedTimer.stop();
}

QUrl FileDownloader::url() const { return d->url; }
void FileDownloader::setUrl(const QUrl &url) { d->url = url; }
QString FileDownloader::scheme() const { return d->scheme; }
void FileDownloader::setScheme(const QString &scheme) { d->scheme = scheme; }
bool FileDownloader::isAutoRemoveDownloadedFile() const { return d->autoRemove; }
void FileDownloader::setAutoRemoveDownloadedFile(bool val) { d->autoRemove = val; }
bool FileDownloader::followRedirects() const { return d->followRedirects; }
void FileDownloader::setFollowRedirects(bool val) { d->followRedirects = val; }
QAuthenticator FileDownloader::authenticator() const { return d->authenticator; }

void FileDownloader::setAuthenticator(const QAuthenticator &authenticator)
{
    // Setting an equal authenticator again emits nothing, unless the one held is still null.
    if (d->authenticator.isNull() || d->authenticator != authenticator) {
        d->authenticator = authenticator;
        emit authenticatorChanged(authenticator);
    }
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    d->proxyFactory.reset(factory);
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    return d->proxyFactory.get();
}

void FileDownloader::download()
{
    // Queued, so download() returns before any work starts, and the object's thread needs a
    // running event loop for it to start at all.
    QMetaObject::invokeMethod(this, &FileDownloader::doDownload, Qt::QueuedConnection);
}

void FileDownloader::setMaximumSize(qint64 bytes, SizeBound kind)
{
    d->maximumSize = bytes;
    d->sizeBound = kind;
}

qint64 FileDownloader::maximumSize() const
{
    return d->maximumSize;
}

QString FileDownloader::sizeRefusal(qint64 size) const
{
    // An empty result means the size is accepted. A negative maximum sets no bound, and the bound
    // itself still passes: with 100, a size of 100 is accepted and 101 refused.
    if (d->maximumSize < 0 || size <= d->maximumSize)
        return QString();
    const QString bound = Varnix::formatByteSize(quint64(d->maximumSize));
    const QString url = Varnix::displayUrl(d->url);
    // The kind of bound changes only the wording, not the comparison above.
    if (d->sizeBound == SizeBound::Announced) {
        return trDownloader("Cannot download %1: the server sent more than the %2 announced for it.")
            .arg(url, bound);
    }
    return trDownloader("Cannot download %1: it is larger than %2.").arg(url, bound);
}

QByteArray FileDownloader::sha1Sum() const
{
    return d->digest.result();
}

QString FileDownloader::errorString() const
{
    return d->errorString;
}

void FileDownloader::onError()
{
}

void FileDownloader::beginDownload()
{
    // Without this, the outcome of an earlier download would silence that of the new one. Settings
    // such as the URL, the size bound and the authenticator are kept.
    d->ended = false;
    d->errorString.clear();
    d->digest.reset();
    d->bytesReceived = 0;
    d->bytesToReceive = 0;
    d->bytesThisPeriod = 0;
}

bool FileDownloader::hasEnded() const
{
    return d->ended;
}

void FileDownloader::setDownloadCompleted()
{
    if (d->ended)
        return;
    // Set before anything is called or emitted, so a slot that reports another outcome in response
    // has no effect.
    d->ended = true;
    // Runs ahead of the signal, so its work is done by the time receivers hear of the completion.
    onSuccess();
    emit downloadCompleted();
    emit downloadStatus(trDownloader("Download finished."));
}

void FileDownloader::setDownloadAborted(const QString &error)
{
    if (d->ended)
        return;
    d->ended = true;
    // Stored before the signals, so that slots can already read errorString().
    d->errorString = error;
    emit downloadStatus(error);
    emit downloadAborted(error);
}

void FileDownloader::setDownloadCanceled()
{
    if (d->ended)
        return;
    d->ended = true;
    emit downloadCanceled();
    emit downloadStatus(trDownloader("Download canceled."));
}

void FileDownloader::setDownloadRefused(const QString &error)
{
    // Tested here as well, since the signals below do not go through the guard in
    // setDownloadAborted().
    if (d->ended)
        return;
    setDownloadAborted(error);
    // Emitted directly: setDownloadCanceled() would return at once, as the abort has already set
    // the ended flag.
    emit downloadCanceled();
    emit downloadStatus(trDownloader("Download canceled."));
}

void FileDownloader::runDownloadSpeedTimer()
{
    // Starting an active timer again would restart its period, and frequent calls could then keep
    // it from ever firing.
    if (!d->speedTimer.isActive())
        d->speedTimer.start(DownloadSpeedMeter::PeriodMs, this);
}

void FileDownloader::stopDownloadSpeedTimer()
{
    d->speedTimer.stop();
}

bool FileDownloader::isDownloadSpeedTimerRunning() const
{
    return d->speedTimer.isActive();
}

// Adds to the current period for the speed only; the running total is separate and is replaced,
// not increased, by setDownloadedBytes().
void FileDownloader::addSample(qint64 sample) { d->bytesThisPeriod += sample; }
// Blocks have to be added in file order and once each, or the SHA-1 will not match the file.
void FileDownloader::addCheckSumData(const char *data, qint64 length) { d->digest.addData(data, length); }
void FileDownloader::addCheckSumData(const QByteArray &block) { d->digest.addData(block); }
void FileDownloader::resetCheckSumData() { d->digest.reset(); }
void FileDownloader::setDownloadedBytes(qint64 bytes) { d->bytesReceived = bytes; }
void FileDownloader::setDownloadTotalBytes(qint64 bytes) { d->bytesToReceive = bytes; }
qint64 FileDownloader::downloadedBytes() const { return d->bytesReceived; }
qint64 FileDownloader::downloadTotalBytes() const { return d->bytesToReceive; }

bool FileDownloader::isDownloadSpeedTimerEvent(QTimerEvent *event) const
{
    return event->timerId() == d->speedTimer.timerId();
}

void FileDownloader::emitDownloadSpeedTick()
{
    const qint64 speed = d->meter.addPeriod(d->bytesThisPeriod);
    // Cleared before the signals, so bytes that a slot causes to be counted go to the next period.
    d->bytesThisPeriod = 0;
    emit downloadSpeed(speed);
    emit downloadStatus(downloadStatusLine(d->bytesReceived, d->bytesToReceive, speed));
    emit downloadProgress(d->bytesReceived, d->bytesToReceive);
    emit estimatedDownloadTime(estimatedSecondsLeft(d->bytesReceived, d->bytesToReceive, speed));
}

void FileDownloader::timerEvent(QTimerEvent *event)
{
    if (isDownloadSpeedTimerEvent(event))
        emitDownloadSpeedTick();
    else
        QObject::timerEvent(event);
}

} // namespace RzUpdater
