/*
 * Decides from elapsed time and reported byte counts when a network transfer has stalled or is too
 * slow. start() has to come first: until then bytes are ignored and check() finds nothing wrong.
 * addBytes() feeds both rules, but only check() applies them, the idle rule before the average
 * rate. Two static helpers keep bodies unencoded, one on the request and one on the reply.
 */
#include "repositories/transferguard.h"

#include "foundation/utils.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace Varnix {

static QString tr(const char *text)
{
    return QCoreApplication::translate("Varnix::TransferGuard", text);
}

static int fromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // Unset, unreadable, zero and negative values give the fallback, so a bad setting can't switch
    // a limit off.
    return ok && value > 0 ? value : fallback;
}

int TransferGuard::idleTimeoutMs()
{
    return fromEnvironment("VNX_TRANSFER_IDLE_TIMEOUT_MS", DefaultIdleTimeoutMs);
}

int TransferGuard::slowWindowMs()
{
    return fromEnvironment("VNX_TRANSFER_SLOW_WINDOW_MS", DefaultSlowWindowMs);
}

void TransferGuard::start()
{
    m_clock.start();
    m_lastByteAt = 0;
    m_windowStart = 0;
    m_windowBytes = 0;
}

void TransferGuard::addBytes(qint64 count)
{
    if (count <= 0 || !m_clock.isValid())
        return;
    m_lastByteAt = m_clock.elapsed();
    m_windowBytes += count;
}

QString TransferGuard::check(const QUrl &url)
{
    if (!m_clock.isValid())
        return QString();
    const qint64 now = m_clock.elapsed();
    const int idle = idleTimeoutMs();
    if (now - m_lastByteAt >= idle) {
        return tr("%1 did not answer: no data arrived for %2 seconds.")
            .arg(displayUrl(url)).arg(idle / 1000.0);
    }
    const int window = slowWindowMs();
    if (now - m_windowStart < window)
        return QString();
    // Multiplied out to avoid a division: over 60000 ms, 5999 bytes fail, as 5999000 is below 100
    // * 60000.
    if (m_windowBytes * 1000 < MinimumBytesPerSecond * (now - m_windowStart)) {
        return tr("%1 is too slow: less than %2 bytes per second over %3 seconds.")
            .arg(displayUrl(url)).arg(MinimumBytesPerSecond).arg(window / 1000.0);
    }
    // Each passed window starts a new one, so an early burst can't hide a later trickle.
    m_windowStart = now;
    m_windowBytes = 0;
    return QString();
}

void TransferGuard::askForStoredBody(QNetworkRequest *request)
{
    // Given any other way, the network layer asks for gzip and inflates what
    // comes without a bound: a few megabytes can become gigabytes.
    request->setRawHeader("Accept-Encoding", "identity");
}

QString TransferGuard::encodingError(const QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return QString();
    return tr("%1 came encoded as \"%2\", which was not asked for.")
        .arg(displayUrl(reply->url()), QString::fromLatin1(encoding.left(64)));
}

} // namespace Varnix
