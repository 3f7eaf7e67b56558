#include "foundation/binaryformatenginehandler.h"
#include "contentfixture.h"
#include "foundation/errors.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"
#include "vnxtest.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtCore/private/qfsfileengine_p.h>

using namespace Varnix;
using namespace ContentFixture;

namespace {

// Hands every open of one path to a decoy file, as a remote or any other
// custom engine would take over a path.
class RedirectingHandler : public QAbstractFileEngineHandler
{
public:
    RedirectingHandler(const QString &path, const QString &decoy) : m_path(path), m_decoy(decoy) {}
    QAbstractFileEngine *create(const QString &fileName) const override
    { return fileName == m_path ? new QFSFileEngine(m_decoy) : nullptr; }

private:
    QString m_path;
    QString m_decoy;
};

// Keeps a fixed number of bytes, then refuses.
class LimitedDevice : public QIODevice
{
public:
    explicit LimitedDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }
    QByteArray data;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *bytes, qint64 size) override
    {
        const qint64 n = qMin(size, m_room - data.size());
        if (n < size)
            setErrorString(QStringLiteral("no space left"));
        if (n <= 0)
            return -1;
        data.append(bytes, int(n));
        return n;
    }

private:
    qint64 m_room;
};

} // namespace

class tst_Resource : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_bytes = randomBytes(10000, 21);
    QString m_path;

private slots:
    void initTestCase()
    {
        m_path = m_dir.filePath(QStringLiteral("file.bin"));
        QVERIFY(writeFile(m_path, m_bytes));
    }

    void readsOnlyItsSegment()
    {
        Resource resource(m_path, Segment(100, 150));
        QCOMPARE(resource.size(), qint64(50));
        QCOMPARE(resource.name(), QByteArray("file.bin"));
        QVERIFY(resource.openReadOnly());
        QVERIFY(resource.seek(40));
        char buffer[20];
        QCOMPARE(resource.read(buffer, 20), qint64(10));
        QCOMPARE(QByteArray(buffer, 10), m_bytes.mid(140, 10));
        QCOMPARE(resource.read(buffer, 20), qint64(0));
        QVERIFY(resource.atEnd());
        QVERIFY(resource.seek(0));
        QCOMPARE(resource.readAll(), m_bytes.mid(100, 50));
        QCOMPARE(resource.write("x", 1), qint64(-1));
    }

    void openAndReopen()
    {
        Resource resource(m_path, QByteArray("named"));
        QCOMPARE(resource.name(), QByteArray("named"));
        QCOMPARE(resource.size(), qint64(m_bytes.size()));
        QVERIFY(resource.openReadOnly());
        QVERIFY(!resource.openReadOnly()); // already open, and it stays open
        QVERIFY(resource.isOpen());
        resource.close();
        QVERIFY(!resource.isOpen());
        QVERIFY(resource.openReadOnly());
        QCOMPARE(resource.readAll(), m_bytes);

        // Through the plain device interface too; writing modes are refused.
        Resource plain(m_path, Segment(10, 20));
        QVERIFY(!plain.open(QIODevice::ReadWrite));
        QVERIFY(!plain.isOpen());
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), m_bytes.mid(10, 10));

        Resource missing(m_dir.filePath(QStringLiteral("missing.bin")));
        QCOMPARE(missing.size(), qint64(0));
        QVERIFY(!missing.openReadOnly());
        QVERIFY2(!missing.errorString().isEmpty(), "no reason for the failed open");
        QVERIFY(!missing.isOpen());
    }

    // Bytes come from the file itself whatever handlers the process registers.
    void bypassesFileEngineHandlers()
    {
        const QString decoy = m_dir.filePath(QStringLiteral("decoy.bin"));
        QVERIFY(writeFile(decoy, QByteArray(m_bytes.size(), 'D')));
        BinaryFormatEngineHandler::instance();
        RedirectingHandler redirect(m_path, decoy);
        {
            QFile intercepted(m_path);
            QVERIFY(intercepted.open(QIODevice::ReadOnly));
            QCOMPARE(intercepted.read(1), QByteArray("D")); // the premise holds
        }
        Resource whole(m_path);
        QCOMPARE(whole.size(), qint64(m_bytes.size()));
        QCOMPARE(readAllOf(&whole), m_bytes);
        Resource part(m_path, Segment(5000, 5100));
        QCOMPARE(readAllOf(&part), m_bytes.mid(5000, 100));
    }

    void copyTo_data()
    {
        QTest::addColumn<qint64>("segmentEnd");
        QTest::addColumn<qint64>("startAt");
        QTest::addColumn<qint64>("room");
        QTest::addColumn<QString>("error");
        QTest::newRow("whole") << qint64(10000) << qint64(0) << qint64(1 << 20) << QString();
        QTest::newRow("from-position") << qint64(10000) << qint64(9000) << qint64(1 << 20)
            << QString();
        QTest::newRow("empty") << qint64(0) << qint64(0) << qint64(0) << QString();
        QTest::newRow("file-shorter-than-segment") << qint64(12000) << qint64(0)
            << qint64(1 << 20) << "Read failed after 8192 bytes: ";
        QTest::newRow("output-full") << qint64(10000) << qint64(0) << qint64(5000)
            << "Write failed after 4096 bytes: no space left";
    }

    void copyTo()
    {
        QFETCH(qint64, segmentEnd);
        QFETCH(qint64, startAt);
        QFETCH(qint64, room);
        QFETCH(QString, error);
        Resource resource(m_path, Segment(0, segmentEnd));
        QVERIFY(resource.openReadOnly());
        QVERIFY(resource.seek(startAt));
        LimitedDevice out(room);
        try {
            Resource::copyTo(&resource, &out);
            QVERIFY2(error.isEmpty(), "no error");
            QCOMPARE(out.data, m_bytes.mid(int(startAt), int(segmentEnd - startAt)));
        } catch (const Error &e) {
            QVERIFY2(!error.isEmpty() && e.message().startsWith(error), qPrintable(e.message()));
        }
    }

    void collections()
    {
        auto first = QSharedPointer<Resource>::create(m_path, QByteArray("same"));
        auto second = QSharedPointer<Resource>::create(m_path, QByteArray("same"));
        QObject parent;
        second->setParent(&parent);
        ResourceCollection collection("comp");
        collection.appendResource(first);
        collection.appendResource(second);
        QVERIFY(!second->parent()); // owned by the shared pointers alone
        QCOMPARE(collection.resourceByName("same"), first);
        QVERIFY(!collection.resourceByName("other"));

        ResourceCollectionRegistry registry;
        registry.insertCollection(collection);
        registry.insertCollection(ResourceCollection("comp")); // replaces
        QCOMPARE(registry.collections().size(), 1);
        QVERIFY(registry.collectionByName("comp").resources().isEmpty());
        const ResourceCollection missing = registry.collectionByName("missing");
        QVERIFY(missing.name().isEmpty());
        QVERIFY(missing.resources().isEmpty());
    }
};

VNX_TEST_MAIN_CORE(tst_Resource)
#include "tst_resource.moc"
