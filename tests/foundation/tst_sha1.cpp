#include "foundation/sha1.h"
#include "vnxtest.h"

#include <QtCore/QCryptographicHash>

class tst_Sha1 : public QObject
{
    Q_OBJECT

private slots:
    void digest_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("pieceSize");
        QByteArray pattern(3 * 1024 * 1024 + 7, Qt::Uninitialized);
        for (int i = 0; i < pattern.size(); ++i)
            pattern[i] = char((i * 131 + 7) & 0xff);
        QTest::newRow("nothing") << QByteArray() << 1;
        QTest::newRow("abc") << QByteArray("abc") << 3;
        QTest::newRow("pattern-in-odd-pieces") << pattern << 16381;
    }

    // Equal to the toolkit's digest however the data is cut; reading the
    // result midway leaves the running digest as it was.
    void digest()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, pieceSize);
        Varnix::Sha1 sha1;
        for (int at = 0; at < data.size(); at += pieceSize) {
            sha1.addData(data.constData() + at, qMin<qint64>(pieceSize, data.size() - at));
            if (at == 0)
                QCOMPARE(sha1.result(), QCryptographicHash::hash(data.left(pieceSize), QCryptographicHash::Sha1));
        }
        QCOMPARE(sha1.result(), QCryptographicHash::hash(data, QCryptographicHash::Sha1));
        sha1.reset();
        sha1.addData(QByteArray("abc"));
        QCOMPARE(sha1.result().toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    }
};

VNX_TEST_MAIN_CORE(tst_Sha1)
#include "tst_sha1.moc"
