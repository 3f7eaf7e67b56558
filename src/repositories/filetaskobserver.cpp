/*
 * Turns the byte counts of one transfer into a percentage, a status text and a checksum. The
 * feeding code makes separate calls for a block: addBytesTransferred() moves the progress,
 * addSample() fills the current speed period and addChecksumData() feeds the digest, and none
 * implies another. A timer closes each period and recomputes the speed that progressText() reads.
 */
#include "repositories/filetaskobserver.h"
#include "repositories/backgroundsha1.h"

#include "foundation/fileutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimerEvent>

namespace Varnix {

Observer::~Observer() = default;

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm)
    : m_hash(algorithm)
    , m_sha1(algorithm == QCryptographicHash::Sha1 ? new BackgroundSha1 : nullptr)
{
    m_hash.reset();
    m_timerId = startTimer(m_timerInterval, Qt::CoarseTimer);
}

FileTaskObserver::~FileTaskObserver()
{
    if (m_timerId >= 0)
        killTimer(m_timerId);
}

int FileTaskObserver::progressValue() const
{
    // An unknown total, or more bytes than announced, gives 0 rather than a value above 100.
    if (m_bytesToTransfer <= 0 || m_bytesTransferred > m_bytesToTransfer)
        return 0;
    return int(m_bytesTransferred * 100 / m_bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    return progressText(m_bytesTransferred, m_bytesToTransfer, m_currentSpeed);
}

static QString tt(const char *text, int n = -1)
{
    return QCoreApplication::translate("Varnix::FileTaskObserver", text, nullptr, n);
}

QString FileTaskObserver::progressText(qint64 transferred, qint64 toTransfer, qint64 speed)
{
    QString text;
    if (toTransfer > 0) {
        QString done = formatByteSize(quint64(qMax<qint64>(transferred, 0)));
        const QString total = formatByteSize(quint64(toTransfer));
        // The unit keeps its leading space, so a shared unit is named once: "1.50 MiB" and "3.00
        // MiB" give "1.50 of 3.00 MiB".
        const QString unit = total.mid(total.indexOf(QLatin1Char(' ')));
        if (done.endsWith(unit))
            done.chop(unit.size());
        text = tt("%1 of %2").arg(done, total);
    } else if (transferred > 0) {
        text = tt("%1 received.").arg(formatByteSize(quint64(transferred)));
    }
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += tt("(%1/sec)").arg(formatByteSize(quint64(qMax<qint64>(speed, 0))));

    if (toTransfer > 0 && speed > 0)
        text += remainingTimeText((toTransfer - transferred) / speed);
    else
        text += tt(" - unknown time remaining.");
    return text;
}

QString FileTaskObserver::remainingTimeText(qint64 t)
{
    // For t = 93784: d = 1, h = 26 - 24 = 2, m = 1563 - 60 * 26 = 3 and s = 4.
    qint64 s = t % 60;
    const qint64 d = t / 86400;
    const qint64 h = t / 3600 - 24 * d;
    const qint64 m = t / 60 - 60 * (t / 3600);

    const QString days = d > 0 ? tt("%n day(s), ", int(d)) : QString();
    const QString hours = h > 0 ? tt("%n hour(s), ", int(h)) : QString();
    const QString minutes = m > 0 ? tt("%n minute(s)", int(m)) : QString();
    QString seconds;
    // Seconds appear only when there is no minutes part, and 0 is raised to 1 so that t = 0 still
    // names a time.
    if (s >= 0 && minutes.isEmpty()) {
        if (s < 1)
            s = 1;
        seconds = tt("%n second(s)", int(s));
    }
    return tt(" - %1%2%3%4 remaining.").arg(days, hours, minutes, seconds);
}

QByteArray FileTaskObserver::checksum() const
{
    return m_sha1 ? m_sha1->result() : m_hash.result();
}

void FileTaskObserver::addChecksumData(const QByteArray &data)
{
    // SHA-1 data goes to the background digest alone and m_hash stays empty, so checksum() has to
    // make the same choice.
    if (m_sha1)
        m_sha1->addData(data);
    else
        m_hash.addData(data);
}

void FileTaskObserver::setBytesToTransfer(qint64 bytes)
{
    m_bytesToTransfer = bytes;
}

void FileTaskObserver::addBytesTransferred(qint64 bytes)
{
    m_bytesTransferred += bytes;
}

void FileTaskObserver::addSample(qint64 sample)
{
    m_currentSpeedBin += sample;
}

void FileTaskObserver::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return Observer::timerEvent(event);

    // The array is a ring: the 51st period overwrites the first.
    m_samples[m_sampleIndex % SampleCount] = m_currentSpeedBin;
    ++m_sampleIndex;
    m_currentSpeedBin = 0;
    m_currentSpeed = 0;

    // Until the ring is full, the average covers only the filled slots: 1000, 2000 and 3000 bytes
    // give 2000 per period, hence 20000 bytes/s.
    const quint32 n = qMin<quint32>(m_sampleIndex, SampleCount);
    qint64 sum = 0;
    for (quint32 i = 0; i < n; ++i)
        sum += m_samples[i];
    m_currentSpeed = qint64((1000.0 / m_timerInterval) * double(sum / qint64(n)));
}

} // namespace Varnix
