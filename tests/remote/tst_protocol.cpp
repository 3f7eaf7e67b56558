/*
 * Pins down the packet format between client and server, byte by byte, and the parsing of the
 * server's start option. Packets are made by the real sendPacket() writing into a FeedDevice, and
 * go back through receivePacket() from another one that is fed in chosen pieces. The golden rows
 * compare with fixed bytes, so that a change made to both sender and receiver alike is still
 * noticed. The remaining tests cover key comparison, fresh keys and names, and which start
 * arguments are accepted.
 */
#include "remote/protocol.h"
#include "remote/remoteserver.h"
#include "vnxtest.h"

#include <QtCore/QBuffer>
#include <QtCore/QtEndian>

using namespace Varnix;

namespace {

// A sequential device that holds what the test has fed it so far, like a
// socket whose bytes arrive in pieces.
class FeedDevice : public QIODevice
{
public:
    // Unbuffered keeps QIODevice from reading ahead, so bytes stay in m_pending until the receiver
    // asks for them.
    FeedDevice() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    void feed(const QByteArray &bytes) { m_pending.append(bytes); }
    bool isSequential() const override { return true; }
    // Bytes that a peek has taken out of m_pending wait in QIODevice's own buffer. Without the
    // base class's count they would seem to be lost.
    qint64 bytesAvailable() const override { return m_pending.size() + QIODevice::bytesAvailable(); }
    QByteArray written;

protected:
    // Gives 0 when nothing is pending, which for a sequential device means no data yet; -1 would
    // report an error or the end.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const int n = int(qMin<qint64>(maxSize, m_pending.size()));
        if (n > 0) // a peek or skip of nothing may pass no buffer
            memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, n);
        return n;
    }
    qint64 writeData(const char *data, qint64 size) override
    {
        // Accepts at most three bytes per call, so the sender must loop.
        const qint64 n = qMin<qint64>(size, 3);
        written.append(data, int(n));
        return n;
    }

private:
    QByteArray m_pending;
};

// The four bytes that open a packet, lowest byte first: 5 becomes 05 00 00 00. Built by hand here,
// so that the tests can state sizes sendPacket() would not produce.
QByteArray sizeField(qint32 size)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(size, bytes.data());
    return bytes;
}

QByteArray packet(const QByteArray &command, const QByteArray &data)
{
    FeedDevice device;
    sendPacket(&device, command, data);
    return device.written;
}

} // namespace

class tst_Protocol : public QObject
{
    Q_OBJECT

private slots:
    // The size counts the command, its zero separator and the data, but not the size field itself.
    // Sizes are little-endian, while the values inside the data follow QDataStream and are
    // big-endian.
    void goldenBytes_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");

        // Ten characters are 20 bytes of UTF-16 (0x14) after a 4-byte length, so the data is 24
        // bytes. With 9 for the command and 1 for the separator that makes 34, or 0x22.
        QTest::newRow("authorize-10-char-key") << QByteArray("Authorize")
            << encodeValues(QStringLiteral("0123456789"))
            << QByteArray::fromHex("22000000") + "Authorize" + QByteArray(1, '\0')
                + QByteArray::fromHex("00000014"
                                      "0030003100320033003400350036003700380039");
        QTest::newRow("command-without-data") << QByteArray("QSettings::sync") << QByteArray()
            << QByteArray::fromHex("10000000") + "QSettings::sync" + QByteArray(1, '\0');
        // A null string is sent as length ffffffff and an empty one, in the next row, as length 0.
        // Both packets are 5 + 1 + 4 = 10 bytes long, and the receiver can tell the two apart.
        QTest::newRow("reply-null-string") << QByteArray("Reply") << encodeValues(QString())
            << QByteArray::fromHex("0a000000") + "Reply" + QByteArray::fromHex("00ffffffff");
        QTest::newRow("reply-empty-string") << QByteArray("Reply")
            << encodeValues(QString(QLatin1String("")))
            << QByteArray::fromHex("0a000000") + "Reply" + QByteArray::fromHex("0000000000");
        // Values follow each other without padding: 1 byte for the bool and 8 for the number, so 5
        // + 1 + 9 = 15, or 0x0f.
        QTest::newRow("reply-pair-bool-qint64") << QByteArray("Reply")
            << encodeValues(false, qint64(-1))
            << QByteArray::fromHex("0f000000") + "Reply"
                + QByteArray::fromHex("0000ffffffffffffffff");
        // A variant carries its type id (2 is int), a null flag of one byte and then the value: 4
        // + 1 + 4 = 9 bytes, with command and separator 11, or 0x0b.
        QTest::newRow("variant-int") << QByteArray("X") << encodeValues(QVariant(7))
            << QByteArray::fromHex("0b000000") + "X" + QByteArray::fromHex("00" "00000002" "00"
                "00000007");
    }

    void goldenBytes()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        // The sink takes three bytes at a time: the whole packet must still arrive.
        QCOMPARE(packet(command, data).toHex(), expected.toHex());
    }

    // Feeds two packets as one stream, a byte per round, and asks for a packet after each byte.
    // The receiver has to cope with a break at any position, also inside the size field.
    void bytesArriveOneByOne()
    {
        const QByteArray first = packet("QSettings::value", encodeValues(QStringLiteral("k"),
            QVariant(1)));
        const QByteArray second = packet("QSettings::sync", QByteArray());
        const QByteArray stream = first + second;

        FeedDevice device;
        QByteArray command;
        QByteArray data;
        int received = 0;
        for (int i = 0; i < stream.size(); ++i) {
            device.feed(stream.mid(i, 1));
            const qint64 before = device.bytesAvailable();
            const PacketStatus status = receivePacket(&device, &command, &data);
            if (status == PacketStatus::Incomplete) {
                // An incomplete packet must be left whole in the device, since the next call
                // starts again from its size field.
                QCOMPARE(device.bytesAvailable(), before);
                continue;
            }
            QCOMPARE(status, PacketStatus::Received);
            ++received;
            if (received == 1) {
                // The packet is handed out with its last byte, neither earlier nor one byte into
                // the next packet.
                QCOMPARE(i, first.size() - 1);
                QCOMPARE(command, QByteArray("QSettings::value"));
                QCOMPARE(data, encodeValues(QStringLiteral("k"), QVariant(1)));
            } else {
                QCOMPARE(i, stream.size() - 1);
                QCOMPARE(command, QByteArray("QSettings::sync"));
                QVERIFY(data.isEmpty());
            }
        }
        QCOMPARE(received, 2);
    }

    void twoPacketsInOneWrite()
    {
        FeedDevice device;
        // Two whole packets and then half of a size field, as one read from a socket may deliver
        // them.
        device.feed(packet("Reply", encodeValues(true)) + packet("Reply", encodeValues(false))
            + QByteArray("\x05\x00", 2));
        QByteArray command;
        QByteArray data;
        QCOMPARE(receivePacket(&device, &command, &data), PacketStatus::Received);
        QCOMPARE(data, QByteArray(1, '\1'));
        QCOMPARE(receivePacket(&device, &command, &data), PacketStatus::Received);
        QCOMPARE(data, QByteArray(1, '\0'));
        // The start of a third packet stays where it is.
        QCOMPARE(receivePacket(&device, &command, &data), PacketStatus::Incomplete);
        QCOMPARE(device.bytesAvailable(), qint64(2));
    }

    void malformedPackets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint32>("limit");

        // Read as unsigned, this size would be a huge one; it has to be refused as a signed value
        // below zero.
        QTest::newRow("negative-size") << sizeField(-1) + QByteArray(8, 'x')
                                       << Protocol::MaxPacketSize;
        QTest::newRow("huge-size") << sizeField(0x7fffffff) + QByteArray("A\0", 2)
                                   << Protocol::MaxPacketSize;
        // Even the shortest packet needs its separator, so a size of 0 cannot be right.
        QTest::newRow("zero-size") << sizeField(0) << Protocol::MaxPacketSize;
        // All five announced bytes are there, but none of them is the zero that ends the command.
        QTest::newRow("no-separator") << sizeField(5) + QByteArray("Reply")
                                      << Protocol::MaxPacketSize;
        // One byte over the lower limit that applies before a client has authorised itself; the
        // same size is fine under MaxPacketSize.
        QTest::newRow("over-unauthorised-limit")
            << sizeField(Protocol::MaxUnauthorizedPacketSize + 1) + QByteArray("Authorize\0", 10)
            << Protocol::MaxUnauthorizedPacketSize;
    }

    void malformedPackets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint32, limit);
        FeedDevice device;
        device.feed(bytes);
        QByteArray command;
        QByteArray data;
        // Refused from the size field alone, before any of the payload is awaited.
        QCOMPARE(receivePacket(&device, &command, &data, limit), PacketStatus::Invalid);
    }

    void keysCompare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << "abcdef" << "abcdef" << true;
        QTest::newRow("last-differs") << "abcdef" << "abcdeg" << false;
        QTest::newRow("prefix") << "abc" << "abcdef" << false;
        QTest::newRow("empty-vs-key") << "" << "abc" << false;
        QTest::newRow("both-empty") << "" << "" << true;
    }

    void keysCompare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        QCOMPARE(Protocol::keysEqual(a, b), equal);
        // Compared both ways round, so that a shorter key is tried on either side: "abc" must not
        // match "abcdef" as its beginning.
        QCOMPARE(Protocol::keysEqual(b, a), equal);
    }

    void generatedKeysAreFresh()
    {
        const QString a = Protocol::generateAuthorizationKey();
        const QString b = Protocol::generateAuthorizationKey();
        QCOMPARE(a.size(), 64);
        QVERIFY(a != b);
        // The default key is the same for everyone, so a generated key must not fall back to it.
        QVERIFY(a != Protocol::defaultAuthorizationKey());
        QVERIFY(Protocol::generateSocketName() != Protocol::generateSocketName());
    }

    // The value is "mode,socket name,key", with the mode in either case. A key of "-" is read from
    // the input instead. Refused rows still state the mode and the name that were parsed.
    void serverArguments_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("socketName");
        QTest::addColumn<QString>("key");

        const QString defaultKey = Protocol::defaultAuthorizationKey();
        // In debug mode a missing name and key are filled with defaults.
        QTest::newRow("debug-defaults") << "debug" << QByteArray() << true << int(Protocol::Debug)
                                        << "vnx_srv" << defaultKey;
        QTest::newRow("debug-given") << "DEBUG,sock,k" << QByteArray() << true
                                     << int(Protocol::Debug) << "sock" << "k";
        QTest::newRow("production-key-on-stdin") << "PRODUCTION,/run/x/s,-"
            << QByteArray("secret-key\n") << true << int(Protocol::Production) << "/run/x/s"
            << "secret-key";
        // The empty part is dropped before the parts are counted, so "key" moves into the place of
        // the socket name. No key is left, and production mode refuses that.
        QTest::newRow("production-empty-part-dropped") << "PRODUCTION,,key" << QByteArray()
            << false << int(Protocol::Production) << "key" << "";
        QTest::newRow("production-key-on-command-line") << "production,s,literal"
            << QByteArray() << false << int(Protocol::Production) << "s" << "literal";
        QTest::newRow("production-nothing-on-stdin") << "PRODUCTION,s,-" << QByteArray()
            << false << int(Protocol::Production) << "s" << "";
        // Production mode refuses the default key even when it arrives on the input in the proper
        // way.
        QTest::newRow("production-default-key") << "PRODUCTION,s,-"
            << (defaultKey.toLatin1() + '\n') << false << int(Protocol::Production) << "s"
            << defaultKey;
        QTest::newRow("unknown-mode") << "RELEASE,s,k" << QByteArray() << false
                                      << int(Protocol::Debug) << "s" << "k";
    }

    void serverArguments()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, input);
        QFETCH(bool, accepted);
        QFETCH(int, mode);
        QFETCH(QString, socketName);
        QFETCH(QString, key);

        // Stands for the server's standard input.
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        const ServerArguments parsed = parseServerArguments(value, &in);
        QCOMPARE(parsed.accepted, accepted);
        QCOMPARE(int(parsed.mode), mode);
        QCOMPARE(parsed.socketName, socketName);
        // For refused arguments the key does not matter, so that column goes unchecked there.
        if (accepted)
            QCOMPARE(parsed.key, key);
    }
};

VNX_TEST_MAIN_CORE(tst_Protocol)
#include "tst_protocol.moc"
