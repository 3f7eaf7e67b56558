#ifndef VARNIX_PROTOCOL_H
#define VARNIX_PROTOCOL_H

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Varnix {
namespace Protocol {

enum Mode { Debug = 0, Production = 1 };
enum StartAs { User = 0, Administrator = 1 };

// Both peers write and read with this version, whatever their library's
// default is, so that an elevated copy of another build still understands us.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_5;

// Bounds on a packet's payload: before a connection is authorised only an
// "Authorize" fits; afterwards file and process buffers travel.
constexpr qint32 MaxUnauthorizedPacketSize = 4096;
constexpr qint32 MaxPacketSize = 64 * 1024 * 1024;
// Largest read the server carries out for one request, and largest write a
// client sends in one packet; both leave room for the packet's own fields.
constexpr qint64 MaxTransferLength = 16 * 1024 * 1024;

// The key field of the server's command line that tells it to read its key
// from standard input.
inline QString keyFromStandardInput() { return QStringLiteral("-"); }

// Only the debug mode, in which server and client are started by hand, uses it.
QString defaultAuthorizationKey();

// A fresh key and socket name for one run, from the system's random source.
QString generateAuthorizationKey();
QString generateSocketName();

// Compares two keys in time that depends only on their lengths.
bool keysEqual(const QString &a, const QString &b);

const char Reply[] = "Reply";
const char Authorize[] = "Authorize";
const char Shutdown[] = "Shutdown";
const char Create[] = "Create";
const char Destroy[] = "Destroy";
const char GetQProcessSignals[] = "GetQProcessSignals";
const char SetRegistryRoot[] = "SetRegistryRoot";

} // namespace Protocol

enum class PacketStatus {
    Incomplete, // not all of the packet has arrived; nothing was consumed
    Received,   // one packet was taken off the device
    Invalid     // the size field or the payload is malformed; drop the connection
};

// Sends one packet; false when the device refuses the bytes.
bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Takes one complete packet off the device without blocking.
PacketStatus receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
    qint32 maximumSize = Protocol::MaxPacketSize);

// A data stream with the protocol's version and byte order.
inline void prepareStream(QDataStream &stream)
{
    stream.setVersion(Protocol::StreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
}

template <typename... Args>
QByteArray encodeValues(const Args &...args)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    prepareStream(stream);
    (void)std::initializer_list<int> { ((stream << args), 0)... };
    return data;
}

} // namespace Varnix

#endif // VARNIX_PROTOCOL_H
