#ifndef VARNIX_REMOTECLIENT_P_H
#define VARNIX_REMOTECLIENT_P_H

#include "remote/remoteobject.h"
#include "remote/socketdirectory.h"

#include <QtCore/QRecursiveMutex>
#include <QtCore/QStringList>
#include <QtCore/QThread>

#include <atomic>

QT_BEGIN_NAMESPACE
class QLocalSocket;
class QTimer;
QT_END_NAMESPACE

namespace Varnix {

class RemoteClient;

// Opens and closes one connection every few seconds, which keeps the
// server's watchdog from ending it while the installer runs.
class KeepAliveObject : public QObject
{
    Q_OBJECT

public:
    KeepAliveObject() = default;

public slots:
    void start();

private:
    QTimer *m_timer = nullptr;        // child
    QLocalSocket *m_socket = nullptr; // child
};

class RemoteClientPrivate : public RemoteObject
{
    Q_OBJECT

public:
    explicit RemoteClientPrivate(RemoteClient *client);
    ~RemoteClientPrivate() override;

    void maybeStartServer();
    void maybeStopServer();
    // Tries to authorise until the start timeout; false also when the given
    // elevator ended first.
    bool waitForServer(qint64 elevator);
    void stopKeepAlive();

    RemoteClient *q;
    QRecursiveMutex mutex;
    QString socketName;
    Protocol::StartAs startAs = Protocol::User;
    std::atomic<bool> serverStarted { false };
    std::atomic<bool> active { false };
    QString serverCommand;
    QStringList serverArguments;
    QString key = Protocol::defaultAuthorizationKey();
    QThread keepAliveThread;
    Protocol::Mode mode = Protocol::Debug;
    std::unique_ptr<SocketDirectory> socketDirectory; // production only; holds the socket
    int startTimeout = 30000;
    qint64 elevatorId = -1; // a child of this process while the elevated server runs
};

} // namespace Varnix

#endif // VARNIX_REMOTECLIENT_P_H
