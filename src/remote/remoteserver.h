#ifndef VARNIX_REMOTESERVER_H
#define VARNIX_REMOTESERVER_H

#include "remote/protocol.h"

#include <QtCore/QObject>

#include <memory>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Varnix {

class RemoteServerPrivate;

// The elevated process's server object: listens on a local socket in a
// thread of its own and serves every connection in a further thread. In
// production mode a watchdog deletes it when no new connection came for a
// while; its destruction ends the process's event loop.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode);
    void start();

    // How long the production server waits for a new connection (30000 ms).
    void setWatchdogInterval(int msecs);
    // How long a new connection may take to present the key (5000 ms), and
    // how many may be waiting to do so at once (32). Set before start.
    void setAuthorizationTimeout(int msecs);
    void setMaxPendingConnections(int count);

public slots:
    void restartWatchdog();

private:
    std::unique_ptr<RemoteServerPrivate> d;
};

// What the start-up option "mode,socketname,key" asks for. A key field of "-"
// means the key is read as one line from the given input (the process's
// standard input), which is how a client hands it over in production mode.
struct ServerArguments
{
    bool accepted = false;
    Protocol::Mode mode = Protocol::Debug;
    QString socketName;
    QString key;
};
ServerArguments parseServerArguments(const QString &value, QIODevice *standardInput);

} // namespace Varnix

#endif // VARNIX_REMOTESERVER_H
