/*
 * Makes random keys and socket names, compares keys, and frames the packets that both peers
 * exchange. A packet is a 4-byte little-endian payload size, then the command, a zero byte and the
 * data. sendPacket() writes that form and receivePacket() takes it apart, leaving the device
 * untouched until a whole packet is there.
 */
#include "remote/protocol.h"

#include <QtCore/QIODevice>
#include <QtCore/QRandomGenerator>
#include <QtCore/QtEndian>

namespace Varnix {

namespace Protocol {

QString defaultAuthorizationKey()
{
    return QStringLiteral("DebugServerKeyOfVarnixQ");
}

QString generateAuthorizationKey()
{
    QByteArray bytes(32, Qt::Uninitialized);
    // fillRange() counts 32-bit words: 32 bytes are 8 words, and give 64 hex digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
        bytes.size() / int(sizeof(quint32)));
    return QString::fromLatin1(bytes.toHex());
}

QString generateSocketName()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
        bytes.size() / int(sizeof(quint32)));
    return QLatin1String("vnx_") + QString::fromLatin1(bytes.toHex());
}

bool keysEqual(const QString &a, const QString &b)
{
    const int length = qMax(a.size(), b.size());
    // Lengths 2 and 3 give 2 ^ 3 = 1, so keys of unequal length differ whatever follows. The loop
    // has no early exit that would show where the first difference lies.
    uint difference = uint(a.size() ^ b.size());
    for (int i = 0; i < length; ++i) {
        const ushort x = i < a.size() ? a.at(i).unicode() : 0;
        const ushort y = i < b.size() ? b.at(i).unicode() : 0;
        difference |= uint(x ^ y);
    }
    return difference == 0;
}

} // namespace Protocol

bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    // Summed in 64 bits so that it cannot overflow before the check. "Reply" with 3 bytes of data
    // gives 5 + 1 + 3 = 9, a packet of 13 bytes.
    const qint64 payload = qint64(command.size()) + 1 + data.size();
    if (payload > Protocol::MaxPacketSize)
        return false;

    QByteArray packet;
    packet.reserve(int(payload) + 4);
    char size[4];
    qToLittleEndian<qint32>(qint32(payload), size);
    packet.append(size, 4);
    packet.append(command);
    packet.append('\0');
    packet.append(data);

    while (!packet.isEmpty()) {
        const qint64 written = device->write(packet);
        if (written < 0)
            return false;
        // A device may take only part of the bytes; the rest goes round again.
        packet.remove(0, int(written));
    }
    return true;
}

PacketStatus receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
    qint32 maximumSize)
{
    if (device->bytesAvailable() < 4)
        return PacketStatus::Incomplete;
    // Peeked, so that the size is still there for the next try if the payload is late.
    const QByteArray sizeBytes = device->peek(4);
    if (sizeBytes.size() < 4)
        return PacketStatus::Incomplete;
    const qint32 size = qFromLittleEndian<qint32>(sizeBytes.constData());
    // The payload holds at least the separator after the command.
    if (size < 1 || size > maximumSize)
        return PacketStatus::Invalid;
    if (device->bytesAvailable() < qint64(size) + 4)
        return PacketStatus::Incomplete;

    device->skip(4);
    const QByteArray payload = device->read(size);
    if (payload.size() != size)
        return PacketStatus::Invalid;
    // The first zero byte ends the command; later ones belong to the data.
    const int separator = payload.indexOf('\0');
    if (separator < 0)
        return PacketStatus::Invalid;
    *command = payload.left(separator);
    *data = payload.mid(separator + 1);
    return PacketStatus::Received;
}

} // namespace Varnix
