#ifndef VARNIX_SERVERCOMMAND_H
#define VARNIX_SERVERCOMMAND_H

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <functional>

QT_BEGIN_NAMESPACE
class QLocalSocket;
QT_END_NAMESPACE

namespace Varnix {

// What a command that a higher layer adds to the elevated server works
// with while it runs in its connection's thread: the request's arguments,
// and the connection, over which it may send notices before its one reply
// and take what the client sends meanwhile.
class ServerExchange
{
    Q_DISABLE_COPY(ServerExchange)

public:
    ServerExchange(QLocalSocket *socket, QDataStream &arguments)
        : m_socket(socket), m_arguments(arguments) {}

    QDataStream &arguments() { return m_arguments; }

    // A packet that is not the reply; false once the connection is gone.
    // Waits while the client lags far behind, so that notices never pile up.
    bool notify(const QByteArray &command, const QByteArray &data);
    // A packet the client sent since, taken without waiting; false when none came.
    bool poll(QByteArray *command, QByteArray *data);
    // Ends the exchange; call once.
    void reply(const QByteArray &data);

private:
    QLocalSocket *m_socket; // not owned
    QDataStream &m_arguments;
};

using ServerCommand = std::function<void(ServerExchange &)>;

// Adds a command to the servers of this process, for connections that have
// authorised; a name the protocol has already stays the protocol's.
void registerServerCommand(const QByteArray &name, const ServerCommand &command);

} // namespace Varnix

#endif // VARNIX_SERVERCOMMAND_H
