#ifndef VARNIX_REMOTESERVER_P_H
#define VARNIX_REMOTESERVER_P_H

#include "remote/listeningsocket.h"
#include "remote/protocol.h"

#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QVariantList>
#include <QtCore/QSocketNotifier>

QT_BEGIN_NAMESPACE
class QLocalSocket;
QT_END_NAMESPACE

namespace Varnix {

// Limits on connections that have not authorised yet; each costs one
// descriptor and no thread until it has.
struct PendingLimits
{
    int authorizationTimeout = 5000; // ms from accepting to the right key
    int maxPending = 32;             // connections beyond are closed at once
};

// Listens in the server thread. A new connection first has to present the
// key here; only then does it get a thread of its own.
class LocalServer : public QObject
{
    Q_OBJECT

public:
    // Peers of any other user than allowedUid are dropped unread.
    LocalServer(const QString &socketName, const QString &key, qint64 allowedUid,
        const PendingLimits &limits);
    ~LocalServer() override;

    bool isListening() const;

signals:
    void shutdownRequested();
    void newIncomingConnection();

public slots:
    void shutdown();

protected:
    virtual void incomingConnection(quintptr socketDescriptor);

private:
    void acceptConnections();
    void startConnection(qintptr socketDescriptor);

    QString m_key;
    qint64 m_allowedUid;
    PendingLimits m_limits;
    bool m_shutDown = false;
    int m_pending = 0;
    bool m_acceptFailing = false; // logged once until an accept succeeds again
    ListeningSocket m_listener;
    QSocketNotifier *m_notifier = nullptr; // child
    QTimer *m_acceptRetry = nullptr;       // child
};

// A connection that has not authorised yet. It reads nothing beyond its
// first packet, so whatever the client sent after the key stays in the
// socket for the connection's thread.
class PendingConnection : public QObject
{
    Q_OBJECT

public:
    PendingConnection(qintptr socketDescriptor, const QString &key, int timeout,
        QObject *parent);
    ~PendingConnection() override; // closes the descriptor unless it was handed on

signals:
    // The descriptor now belongs to the receiver.
    void authorized(qintptr socketDescriptor);

private:
    void readPacket();
    void handlePacket();
    void end();

    qintptr m_descriptor;
    QString m_key;
    QByteArray m_received;
    QSocketNotifier *m_notifier = nullptr; // child
    QTimer *m_deadline = nullptr;          // child
};

// Records the signals of a process as the reply of "GetQProcessSignals".
class QProcessSignalReceiver : public QObject
{
    Q_OBJECT

public:
    explicit QProcessSignalReceiver(QProcess *process);

    // Hands over the records and forgets them.
    QVariantList takeSignals();
    void clear();

    // Whether the process finished since it was started or since the last
    // call, which forgets it. This server's events notice a finish between
    // two commands of the client, where a process of the client's own would
    // only notice it inside its next wait.
    bool takeFinish();
    // Whether the process of the latest start started, even if it ended since.
    bool hasStarted();

private slots:
    void onBytesWritten(qint64 count);
    void onAboutToClose();
    void onReadChannelFinished();
    void onError(QProcess::ProcessError error);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyRead();
    void onStarted();
    void onStateChanged(QProcess::ProcessState state);

private:
    void record(const QVariantList &entry);

    QMutex m_lock;
    QVariantList m_receivedSignals;
    bool m_finished = false; // not yet reported by a wait
    bool m_started = false;
};

// Serves one connection that has presented the key, in a thread of its own.
class RemoteServerConnection : public QThread
{
    Q_OBJECT

public:
    RemoteServerConnection(qintptr socketDescriptor, const QString &key, QObject *parent);

signals:
    void shutdownRequested();

protected:
    void run() override;

private:
    qintptr m_socketDescriptor;
    QString m_key;
};

class RemoteServer;

class RemoteServerPrivate
{
public:
    RemoteServer *q = nullptr;
    LocalServer *localServer = nullptr; // lives in the server thread, deleted when it ends
    QString key = Protocol::defaultAuthorizationKey();
    QString socketName;
    QThread serverThread;
    Protocol::Mode mode = Protocol::Debug;
    QTimer watchdog;
    PendingLimits limits;
};

} // namespace Varnix

#endif // VARNIX_REMOTESERVER_P_H
