#include "testservers.h"
#include "vnxtest.h"

#include <QtCore/QTemporaryDir>

// Both downloaders stream to disk: a large file costs no more memory than a
// small one, even when the data cannot be taken for a while (a slow disk, a
// busy thread). Each fetch runs in the fetch helper, whose peak is its own;
// the helper stalls the taking thread once, long enough for the network
// layer to read much of the large file ahead when nothing bounds it.
class tst_DownloadMemory : public QObject
{
    Q_OBJECT

private:
    static constexpr qint64 MiB = 1024 * 1024;
    static constexpr qint64 SmallSize = 24 * MiB;
    // Large enough that a reply read without bound outgrows the allowance
    // many times over during the stall.
    static constexpr qint64 LargeSize = 192 * MiB;
    static constexpr int StallMs = 1000;
    // Read-ahead, block and digest queue, with room for the allocator.
    static constexpr qint64 AllowanceKiB = 20 * 1024;

    // The helper's peak in KiB, or -1 with the reason in error.
    qint64 fetchPeak(const QString &side, const QString &file, qint64 size, QString *error)
    {
        const QString target = m_dir.filePath(QStringLiteral("download.bin"));
        QFile::remove(target);
        QByteArray output;
        const int code = VnxTest::run(VnxTest::helperPath(QStringLiteral("fetch")),
            { side, m_server.url(file).toString(), target, QString::number(StallMs) }, &output);
        QFile::remove(target);
        const QList<QByteArray> fields = output.simplified().split(' ');
        if (code != 0 || fields.size() != 3 || fields.at(1).toLongLong() != size) {
            *error = QStringLiteral("%1 %2: exit %3: %4").arg(side, file).arg(code)
                .arg(QString::fromLocal8Bit(output));
            return -1;
        }
        return fields.at(2).toLongLong();
    }

    VnxTest::NginxServer m_server;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        if (!VnxTest::haveProgram(QStringLiteral("nginx")))
            QSKIP("nginx is not installed");
        QVERIFY2(m_server.start(), qPrintable(m_server.errorText()));
        QVERIFY(m_server.writeSizedFile(QStringLiteral("small.bin"), SmallSize));
        QVERIFY(m_server.writeSizedFile(QStringLiteral("large.bin"), LargeSize));
        QVERIFY(m_dir.isValid());
    }

    void peakIsFlat_data()
    {
        QTest::addColumn<QString>("side");
        QTest::newRow("http-downloader") << "http";
        QTest::newRow("file-task") << "task";
    }

    void peakIsFlat()
    {
        QFETCH(QString, side);
        QString error;
        const qint64 small = fetchPeak(side, QStringLiteral("small.bin"), SmallSize, &error);
        QVERIFY2(small > 0, qPrintable(error));
        const qint64 large = fetchPeak(side, QStringLiteral("large.bin"), LargeSize, &error);
        QVERIFY2(large > 0, qPrintable(error));
        QVERIFY2(large - small <= AllowanceKiB,
            qPrintable(QStringLiteral("peak %1 KiB for %2 MiB, %3 KiB for %4 MiB")
                .arg(small).arg(SmallSize / MiB).arg(large).arg(LargeSize / MiB)));
    }
};

VNX_TEST_MAIN_CORE(tst_DownloadMemory)
#include "tst_downloadmemory.moc"
