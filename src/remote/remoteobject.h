#ifndef VARNIX_REMOTEOBJECT_H
#define VARNIX_REMOTEOBJECT_H

#include "remote/protocol.h"

#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QVariantList>

#include <functional>
#include <memory>

namespace Varnix {

class RemoteObjectPrivate;

// Base of every object that can do its work in the elevated server: it owns
// one connection, authorises it, has the server create the matching object,
// and sends that object's commands.
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

public:
    explicit RemoteObject(const QString &type, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    bool isConnectedToServer() const;
    bool authorize();

protected:
    // True when the calls of this object go to the server. An object that
    // works remotely stays remote until its connection breaks, so it never
    // switches to an untouched local object in the middle of its work.
    bool connectToServer(const QVariantList &arguments = QVariantList());

    // Called right after the server created this object's counterpart on a
    // new connection, so that a subclass can hand over state the new
    // counterpart needs.
    virtual void serverObjectCreated() {}

    // Forgets the connection without asking the server to destroy anything
    // (the server is going away).
    void dropConnection();

    template <typename... Args>
    void sendCommand(const QString &command, const Args &...args)
    {
        sendRaw(command, encodeValues(args...));
    }

    template <typename T, typename... Args>
    T callRemoteMethod(const QString &command, const Args &...args)
    {
        const QByteArray reply = callRaw(command, encodeValues(args...));
        QDataStream stream(reply);
        prepareStream(stream);
        T value {};
        stream >> value;
        return value;
    }

    template <typename T1, typename T2, typename... Args>
    QPair<T1, T2> callRemoteMethodPair(const QString &command, const Args &...args)
    {
        const QByteArray reply = callRaw(command, encodeValues(args...));
        QDataStream stream(reply);
        prepareStream(stream);
        QPair<T1, T2> value {};
        stream >> value.first >> value.second;
        return value;
    }

    // Sends a command that answers with notices before its reply: each
    // notice goes to onNotice; while none comes for idleMsecs, idle runs.
    // Both may send commands of their own. Returns the reply; throws
    // Varnix::Error when the connection breaks first.
    using NoticeHandler = std::function<void(const QByteArray &command, const QByteArray &data)>;
    QByteArray callWithNotices(const QString &command, const QByteArray &data,
        const NoticeHandler &onNotice, const std::function<void()> &idle, int idleMsecs);

private:
    bool sendRaw(const QString &command, const QByteArray &data);
    QByteArray callRaw(const QString &command, const QByteArray &data);

    std::unique_ptr<RemoteObjectPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_REMOTEOBJECT_H
