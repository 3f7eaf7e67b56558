/*
 * Gives an object on the client side its own connection to the server: connectToServer opens the
 * socket through authorize, which presents the key and passes the registry root, and then sends
 * the create command. After that, commands either go out through sendRaw without an answer or
 * block in callWithNotices until the reply comes. The socket and its state are the only record of
 * being connected, so after a break the next connectToServer starts from the beginning. The
 * destructor asks the server to destroy the counterpart and waits for it to hang up.
 */
#include "remote/remoteobject.h"

#include "foundation/errors.h"
#include "platform/localpeer.h"
#include "platform/registry.h"
#include "remote/remoteclient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>

namespace Varnix {

namespace {
// Milliseconds; bounds connecting, each wait for written bytes and the wait for the hang-up, but
// not the wait for a reply.
constexpr int ConnectTimeout = 30000;
}

class RemoteObjectPrivate
{
public:
    QString type;
    std::unique_ptr<QLocalSocket> socket; // owned; belongs to the thread that created it

    // A socket that exists but has lost its peer counts as not connected, so authorize replaces
    // it.
    bool connected() const
    {
        return socket && socket->state() == QLocalSocket::ConnectedState;
    }

    void flush()
    {
        socket->flush();
    }
};

RemoteObject::RemoteObject(const QString &type, QObject *parent)
    : QObject(parent)
    , d(new RemoteObjectPrivate)
{
    d->type = type;
}

RemoteObject::~RemoteObject()
{
    // A QLocalSocket may be used only in the thread it lives in, so the farewell is limited to
    // that thread.
    if (d->socket && d->socket->thread() == QThread::currentThread()) {
        if (d->connected()) {
            sendRaw(QLatin1String(Protocol::Destroy), encodeValues(d->type));
            if (d->socket->bytesToWrite() > 0)
                d->socket->waitForBytesWritten(ConnectTimeout);
            // The server ends the connection once its object is gone (settings
            // written, process ended), as a local object would be when its
            // destruction returns.
            if (d->connected())
                d->socket->waitForDisconnected(ConnectTimeout);
            if (d->connected())
                d->socket->disconnectFromServer();
        }
    }
    d->socket.reset();
}

bool RemoteObject::isConnectedToServer() const
{
    return d->connected();
}

bool RemoteObject::authorize()
{
    if (d->connected())
        return true;

    const RemoteClient &client = RemoteClient::instance();
    const QString key = client.authorizationKey();
    if (key.isEmpty() || client.socketName().isEmpty())
        return false;

    d->socket.reset(new QLocalSocket);
    d->socket->connectToServer(client.socketName(), QIODevice::ReadWrite);
    if (d->socket->waitForConnected(ConnectTimeout)) {
        // The key goes only to a server of this user or of the administrator.
        const qint64 serverUid = LocalPeer::peerUid(d->socket->socketDescriptor());
        if (serverUid == 0 || serverUid == LocalPeer::currentUid()) {
            try {
                // callRemoteMethod sends through d->socket, which is why the member is set before
                // the server is approved; a false answer falls through to the reset below.
                if (callRemoteMethod<bool>(QLatin1String(Protocol::Authorize), key)) {
                    // Sent ahead of the create command, because the server builds a settings
                    // object with the root it holds at that moment.
                    sendCommand(QLatin1String(Protocol::SetRegistryRoot), Registry::root());
                    return true;
                }
            } catch (const Error &) {
                // The server went away during the exchange: not authorised.
            }
        }
    }
    // Leaves no unauthorised socket behind; connected() would report it as a success on the next
    // call.
    d->socket.reset();
    return false;
}

bool RemoteObject::connectToServer(const QVariantList &arguments)
{
    if (d->connected())
        return true;
    if (!RemoteClient::instance().isActive())
        return false;
    if (!authorize())
        return false;

    QByteArray data;
    {
        // The type comes first and each argument follows as a QVariant, the form and order in
        // which the server takes them back.
        QDataStream stream(&data, QIODevice::WriteOnly);
        prepareStream(stream);
        stream << d->type;
        for (const QVariant &argument : arguments)
            stream << argument;
    }
    sendRaw(QLatin1String(Protocol::Create), data);
    serverObjectCreated();
    return true;
}

void RemoteObject::dropConnection()
{
    if (d->socket)
        d->socket->abort();
    d->socket.reset();
}

bool RemoteObject::sendRaw(const QString &command, const QByteArray &data)
{
    if (!d->socket)
        return false;
    // The result is that of sendPacket alone; whether the flushed bytes reach the server is not
    // part of it.
    const bool sent = sendPacket(d->socket.get(), command.toLatin1(), data);
    d->flush();
    return sent;
}

QByteArray RemoteObject::callRaw(const QString &command, const QByteArray &data)
{
    // Without a handler the first packet counts as the reply, and without an idle function the
    // wait has no limit.
    return callWithNotices(command, data, NoticeHandler(), std::function<void()>(), -1);
}

QByteArray RemoteObject::callWithNotices(const QString &command, const QByteArray &data,
    const NoticeHandler &onNotice, const std::function<void()> &idle, int idleMsecs)
{
    auto fail = [this, &command]() {
        const qint64 received = d->socket ? d->socket->bytesAvailable() : 0;
        const QString reason = d->socket ? d->socket->errorString() : QString();
        return Error(QCoreApplication::translate("Varnix::RemoteObject",
            "Could not read all data after sending command: %1. Bytes expected: %2, "
            "Bytes received: %3. Error: %4").arg(command).arg(0).arg(received).arg(reason));
    };
    if (!d->socket)
        throw fail();

    // A request that cannot go out gets no reply to wait for.
    if (!sendRaw(command, data))
        throw fail();
    // A timeout alone does not end this loop: while the state is still connected, a slow server
    // gets another round.
    while (d->socket->bytesToWrite() > 0) {
        if (!d->socket->waitForBytesWritten(ConnectTimeout)
            && d->socket->state() != QLocalSocket::ConnectedState) {
            break;
        }
    }

    QByteArray replyCommand;
    QByteArray reply;
    for (;;) {
        // Tried again after each notice before any wait, since the next packet may already be
        // buffered and waitForReadyRead reports only new data.
        const PacketStatus status = receivePacket(d->socket.get(), &replyCommand, &reply);
        if (status == PacketStatus::Received) {
            if (!onNotice || replyCommand == Protocol::Reply)
                return reply;
            onNotice(replyCommand, reply);
            continue;
        }
        if (status == PacketStatus::Invalid) {
            // Built before abort, which discards the unread bytes that the message counts.
            const Error error = fail();
            d->socket->abort();
            throw error;
        }
        // With idle set, a timeout on a live connection runs it and tries again; otherwise a
        // failed wait throws.
        if (!d->socket->waitForReadyRead(idle ? idleMsecs : -1)) {
            if (!idle || d->socket->state() != QLocalSocket::ConnectedState)
                throw fail();
            idle();
        }
    }
}

} // namespace Varnix
