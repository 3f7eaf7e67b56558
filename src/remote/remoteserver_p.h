#ifndef VARNIX_REMOTESERVER_P_H
#define VARNIX_REMOTESERVER_P_H

#include "remote/protocol.h"

#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QVariantList>
#include <QtNetwork/QLocalServer>

QT_BEGIN_NAMESPACE
class QLocalSocket;
QT_END_NAMESPACE

namespace Varnix {

class LocalServer : public QLocalServer
{
    Q_OBJECT

public:
    // Peers of any other user than allowedUid are dropped unread.
    LocalServer(const QString &socketName, const QString &key, qint64 allowedUid);
    ~LocalServer() override;

signals:
    void shutdownRequested();
    void newIncomingConnection();

public slots:
    void shutdown();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    QString m_key;
    qint64 m_allowedUid;
    bool m_shutDown = false;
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
};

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
};

} // namespace Varnix

#endif // VARNIX_REMOTESERVER_P_H
