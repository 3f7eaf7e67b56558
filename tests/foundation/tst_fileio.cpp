/*
 * Round-trips integers, segments, byte arrays and strings through the stream helpers, then checks
 * copying between devices and opening files. In-memory QBuffer devices let exact bytes and error
 * texts be compared, while the full-disk and open cases use real files. Failures are expected as a
 * thrown Error, so a guarded call that has to fail is followed by QFAIL, which catches a normal
 * return. LimitedSink supplies a device that runs full at a chosen byte.
 */
#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "vnxtest.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>

#include <unistd.h>

using namespace Varnix;

namespace {

// Accepts a fixed number of bytes, then refuses every write.
class LimitedSink : public QIODevice
{
public:
    // The device opens itself, since QIODevice refuses writes while closed. failHard picks how a
    // full sink answers: -1 for an error, or 0 for a write that takes nothing.
    explicit LimitedSink(qint64 limit, bool failHard) : m_limit(limit), m_failHard(failHard)
    { open(QIODevice::WriteOnly); }
    QByteArray data;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Takes as much as still fits and reports a short write, so the caller has to come back with
    // the rest. With a limit of 8292 and 8192 bytes stored, a longer request gets 100 bytes in and
    // the next call is refused.
    qint64 writeData(const char *d, qint64 len) override
    {
        const qint64 room = m_limit - data.size();
        if (room <= 0) {
            setErrorString(QStringLiteral("disk full"));
            return m_failHard ? -1 : 0;
        }
        const qint64 n = qMin(room, len);
        data.append(d, int(n));
        return n;
    }

private:
    qint64 m_limit;
    bool m_failHard;
};

// Builds the expected encoding without the code under test: eight bytes, lowest first, so -2 is FE
// followed by seven FF.
QByteArray le(qint64 v)
{
    QByteArray b(8, 0);
    qToLittleEndian<qint64>(v, reinterpret_cast<uchar *>(b.data()));
    return b;
}

} // namespace

class tst_FileIO : public QObject
{
    Q_OBJECT

private slots:
    void errorKeepsMessageAndLogs()
    {
        QTest::ignoreMessage(QtDebugMsg, "create Error-Exception: \"x\"");
        const Error error(QStringLiteral("x"));
        const Error copy = error;
        QCOMPARE(copy.message(), QStringLiteral("x"));
    }

    void integersAndSegments()
    {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        writeInt64(&buffer, -2);
        writeSegment(&buffer, Segment(16, 48));
        // A segment is stored as start and length, not start and end: 16 to 48 becomes 16 and 32.
        QCOMPARE(buffer.data(), le(-2) + le(16) + le(32));

        buffer.seek(0);
        QCOMPARE(readInt64(&buffer), qint64(-2));
        const Segment s = readSegment(&buffer);
        QCOMPARE(s, Segment(16, 48));
        QCOMPARE(s.length(), qint64(32));
        QCOMPARE(s.moved(4096), Segment(4112, 4144));
        // At the end nothing is read and the zero-initialised value comes back.
        QCOMPARE(readInt64(&buffer), qint64(0));
    }

    void byteArraysAndStrings()
    {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        writeByteArray(&buffer, QByteArray());
        QCOMPARE(buffer.data(), QByteArray(8, '\0'));
        writeByteArray(&buffer, QByteArray("ab\0cd", 5));
        writeString(&buffer, QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));

        buffer.seek(0);
        QCOMPARE(readByteArray(&buffer), QByteArray());
        buffer.seek(8);
        // The string ends at the embedded null although five bytes were stored. The next read
        // succeeds only if all five were consumed.
        QCOMPARE(readString(&buffer), QStringLiteral("ab"));
        QCOMPARE(readString(&buffer), QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));
    }

    void badByteArrayLengths_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("negative") << le(-1) + "abc" << "Invalid byte array length -1.";
        QTest::newRow("beyond-end") << le(10) + "abc"
            << "Byte array length 10 exceeds the 3 bytes left on the device.";
        // The low 32 bits of this length are zero, so cutting it to an int would let it pass as an
        // empty array.
        QTest::newRow("above-32-bit") << le(qint64(1) << 32) + "abc"
            << "Byte array length 4294967296 exceeds the 3 bytes left on the device.";
        QTest::newRow("huge") << le(std::numeric_limits<qint64>::max())
            << "Byte array length 9223372036854775807 exceeds the 0 bytes left on the device.";
    }

    void badByteArrayLengths()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        try {
            readByteArray(&buffer);
            QFAIL("no error");
        } catch (const Error &e) {
            QCOMPARE(e.message(), error);
        }
    }

    void shortReadThrows()
    {
        QByteArray bytes("abc");
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        char out[8];
        try {
            readExactly(&buffer, out, 8);
            QFAIL("no error");
        } catch (const Error &e) {
            // The count has to be the 3 bytes that were there, not the 8 requested. The text after
            // the colon is left open.
            QVERIFY2(e.message().startsWith(QLatin1String("Read failed after 3 bytes: ")),
                qPrintable(e.message()));
        }
    }

    void copyChunks_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("failHard");
        QTest::addColumn<QString>("error");
        QTest::newRow("complete") << qint64(20000) << true << QString();
        // The sink takes 8292 bytes in all, yet the message counts the 100 accepted in the failing
        // write, not the total.
        QTest::newRow("third-chunk-fails") << qint64(8192 + 100) << true
            << "Copy failed. Error: Write failed after 100 bytes: disk full";
        QTest::newRow("sink-accepts-nothing") << qint64(8192 + 100) << false
            << "Copy failed. Error: Write failed after 100 bytes: disk full";
    }

    void copyChunks()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, failHard);
        QFETCH(QString, error);
        QByteArray source(10000, '\0');
        // The values wrap at 256, and the step of 7 gives neighbouring bytes different values.
        for (int i = 0; i < source.size(); ++i)
            source[i] = char(i * 7);
        QBuffer in(&source);
        in.open(QIODevice::ReadOnly);
        LimitedSink out(limit, failHard);
        // Both outcomes share this block: a normal return demands an empty expected error, a throw
        // demands the matching text.
        try {
            copyStreamData(&in, &out, source.size());
            QVERIFY(error.isEmpty());
            QCOMPARE(out.data, source);
        } catch (const Error &e) {
            QCOMPARE(e.message(), error);
        }
    }

    void copyPastEndThrows()
    {
        QByteArray source(100, 'x');
        QBuffer in(&source);
        in.open(QIODevice::ReadOnly);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY_EXCEPTION_THROWN(writeStreamData(&out, &in, 5000), Error);
    }

    // A full disk cuts a buffered write short, for which the file keeps no
    // reason: the system's is named.
    void fullDiskNamed()
    {
        if (::geteuid() != 0)
            QSKIP("mounting the small file system needs root");
        QTemporaryDir dir;
        QByteArray output;
        QVERIFY2(VnxTest::run(QStringLiteral("mount"), { QStringLiteral("-t"), QStringLiteral("tmpfs"),
                     QStringLiteral("-o"), QStringLiteral("size=256k"), QStringLiteral("tmpfs"), dir.path() },
                     &output) == 0, output.constData());
        // Declared before out, so the file is closed first, and after dir, so the unmount comes
        // before the folder is removed. An open file would keep the mount busy.
        auto unmount = qScopeGuard([&dir] { VnxTest::run(QStringLiteral("umount"), { dir.path() }); });
        QByteArray source(1 << 20, 'x');
        QBuffer in(&source);
        in.open(QIODevice::ReadOnly);
        QSaveFile out(dir.filePath(QStringLiteral("f")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Off the page size, so that the disk fills in the middle of a write.
        writeInt64(&out, 1);
        try {
            writeStreamData(&out, &in, source.size());
            QFAIL("no error");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("No space left on device")), qPrintable(e.message()));
        }
        out.cancelWriting();
    }

    void openFailures()
    {
        QTemporaryDir dir;
        // The parent folder does not exist, so even the modes that create a file must fail, and
        // they do so for root too.
        QFile missing(dir.filePath(QStringLiteral("missing/file")));
        try {
            openForReading(&missing);
            QFAIL("no error");
        } catch (const Error &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Cannot open file %1 for reading: ")
                .arg(missing.fileName())), qPrintable(e.message()));
        }
        QVERIFY(!missing.isOpen());
        QVERIFY_EXCEPTION_THROWN(openForWriting(&missing), Error);
        QVERIFY_EXCEPTION_THROWN(openForAppending(&missing), Error);

        QFile file(dir.filePath(QStringLiteral("f")));
        openForWriting(&file);
        writeInt64(&file, 1);
        file.close();
        // Appending must keep the first integer; a truncating open would make the first read
        // return 2.
        openForAppending(&file);
        writeInt64(&file, 2);
        file.close();
        openForReading(&file);
        QCOMPARE(readInt64(&file), qint64(1));
        QCOMPARE(readInt64(&file), qint64(2));
    }
};

VNX_TEST_MAIN_CORE(tst_FileIO)
#include "tst_fileio.moc"
