#include "repositories/backgroundsha1.h"
#include "vnxtest.h"

#include <QtCore/QCryptographicHash>

using Varnix::BackgroundSha1;

class tst_BackgroundSha1 : public QObject
{
    Q_OBJECT

private:
    static QByteArray pattern(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + 7) & 0xff);
        return bytes;
    }

    static QByteArray expected(const QByteArray &data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    }

private slots:
    void digest_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<bool>("raw"); // pointer and length, from a reused buffer
        QTest::newRow("nothing") << 0 << 1 << false;
        QTest::newRow("small-stays-inline") << 1000 << 7 << false;
        // Crosses to the thread midway: the order must survive the switch.
        QTest::newRow("blocks-past-the-thread") << 9 * 1024 * 1024 + 5 << 65521 << false;
        QTest::newRow("raw-past-the-thread") << 9 * 1024 * 1024 + 5 << 65521 << true;
        QTest::newRow("one-large-block") << 12 * 1024 * 1024 << 12 * 1024 * 1024 << false;
    }

    // Equal to the toolkit's digest however the data arrives; a result read
    // midway waits for what is queued and leaves the digest running.
    void digest()
    {
        QFETCH(int, size);
        QFETCH(int, pieceSize);
        QFETCH(bool, raw);
        const QByteArray data = pattern(size);
        BackgroundSha1 sha1;
        QByteArray reused(pieceSize, Qt::Uninitialized);
        for (int at = 0; at < size; at += pieceSize) {
            const int length = qMin(pieceSize, size - at);
            if (raw) {
                memcpy(reused.data(), data.constData() + at, size_t(length));
                sha1.addData(reused.constData(), length);
                reused.fill('x'); // the digest must have its own copy
            } else {
                sha1.addData(data.mid(at, length));
            }
            if (at <= size / 2 && at + length > size / 2)
                QCOMPARE(sha1.result(), expected(data.left(at + length)));
        }
        QCOMPARE(sha1.result(), expected(data));
    }

    // A restarted transfer (a redirect, a retry) starts a new digest, also
    // while the thread runs.
    void resetAfterThread()
    {
        BackgroundSha1 sha1;
        const QByteArray data = pattern(3 * 1024 * 1024);
        sha1.addData(data);
        sha1.addData(data);
        sha1.reset();
        sha1.addData(QByteArray("abc"));
        QCOMPARE(sha1.result().toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
        sha1.addData(data); // queued when the object goes: no hang, no crash
    }
};

VNX_TEST_MAIN_CORE(tst_BackgroundSha1)
#include "tst_backgroundsha1.moc"
