#ifndef VARNIX_TRANSFERGUARD_H
#define VARNIX_TRANSFERGUARD_H

#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE
class QNetworkReply;
class QNetworkRequest;
QT_END_NAMESPACE

namespace Varnix {

// What every network transfer keeps to, whatever the server does: a server
// that stops sending, or sends a trickle, ends the transfer instead of
// holding the run for ever, and no body is inflated on its way in. Both
// network paths (the download tasks and the HTTP downloader) use it.
class TransferGuard
{
public:
    // No byte for this long: the server did not answer.
    static constexpr int DefaultIdleTimeoutMs = 30000;
    // Averaging fewer bytes per second than the minimum over this long.
    static constexpr int DefaultSlowWindowMs = 60000;
    static constexpr qint64 MinimumBytesPerSecond = 100;

    // The defaults, unless VNX_TRANSFER_IDLE_TIMEOUT_MS and
    // VNX_TRANSFER_SLOW_WINDOW_MS say otherwise (for tests).
    static int idleTimeoutMs();
    static int slowWindowMs();

    // A request begins (again, after a redirect or a prompt): both clocks
    // start over.
    void start();
    void addBytes(qint64 count);
    // Empty while the transfer keeps to the rules, else why it is given up,
    // naming the URL. Cheap; called from a transfer's periodic timer.
    QString check(const QUrl &url);

    // Asks for the body as stored: the network layer then inflates nothing.
    static void askForStoredBody(QNetworkRequest *request);
    // Empty when the reply's body is as stored, else why it is refused.
    static QString encodingError(const QNetworkReply *reply);

private:
    QElapsedTimer m_clock;
    qint64 m_lastByteAt = 0;
    qint64 m_windowStart = 0;
    qint64 m_windowBytes = 0;
};

} // namespace Varnix

#endif // VARNIX_TRANSFERGUARD_H
