/*
 * Checks the reader for binary contents against files made by the writer, from whole round trips
 * down to single damaged fields. A test builds bytes with build() or the writer, puts them into a
 * temporary folder with store() and reads them back through readLayout(), readContent() or
 * findContentMagic(). The trailer is the key to all of it: the cookie at its end leads to the
 * sizes and segments in front of it, and these lead to the blocks. The damage tests depend on the
 * exact field offsets, so a change of the format has to be followed there by hand.
 */
#include "foundation/binarycontent.h"
#include "contentfixture.h"
#include "foundation/errors.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"
#include "vnxtest.h"

#include <QtCore/QResource>
#include <QtCore/QTemporaryDir>

using namespace Varnix;
using namespace ContentFixture;

// Lets a whole Plan be a test data column.
Q_DECLARE_METATYPE(ContentFixture::Plan)

namespace {

// The cast to signed only serves le(); the bits, and so the eight bytes, stay the same.
QByteArray cookie(quint64 magic)
{
    return le(qint64(magic));
}

// Reads everything a start-up would; the error text, or empty on success.
QString readEverything(const QString &path, quint64 magic, QList<StoredOperation> *operations,
    ResourceCollectionRegistry *registry, qint64 *marker)
{
    // Null targets are passed on as they are: they mean that the caller doesn't want that part,
    // and the reader then leaves it alone.
    QFile file(path);
    try {
        openForReading(&file);
        BinaryContent::readContent(&file, operations, registry, marker, magic);
    } catch (const Error &error) {
        return error.message();
    }
    return QString();
}

} // namespace

class tst_BinaryContent : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Storing under the same name again replaces the earlier file. A test that still has one file
    // open while it makes another must give names of its own.
    QString store(const QByteArray &bytes, const QString &name = QStringLiteral("content"))
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<Plan>("plan");
        QTest::newRow("installer") << installerPlan();

        // Without an image the content starts at offset 0, and both marker and cookie differ from
        // the installer's.
        Plan dataFile;
        dataFile.meta = { randomBytes(1992, 4) };
        dataFile.operations = installerPlan().operations;
        dataFile.marker = BinaryContent::UninstallerMarker;
        dataFile.magic = BinaryContent::DataFileMagic;
        QTest::newRow("data-file") << dataFile;

        // The tail is 300 + 8 + 40 = 348 bytes long. Its cookie lies nearer to the end of the file
        // than the real one and must be passed over, because the bytes before it form no valid
        // trailer.
        Plan signedInstaller = installerPlan();
        // A signature after the content that happens to hold the cookie too.
        signedInstaller.tail = randomBytes(300, 5) + cookie(BinaryContent::ExecutableMagic)
            + randomBytes(40, 6);
        QTest::newRow("trailing-bytes-with-stray-cookie") << signedInstaller;

        // Even with all lists empty, the content has its counts and a trailer, which must be found
        // and read.
        Plan nothing;
        QTest::newRow("no-meta-no-operations-no-collections") << nothing;
    }

    void roundTrip()
    {
        QFETCH(Plan, plan);
        const Built built = build(plan);
        const QString path = store(built.bytes);

        QFile file(path);
        openForReading(&file);
        const BinaryLayout layout = BinaryContent::readLayout(&file, plan.magic);
        QCOMPARE(layout.contentStart, qint64(plan.image.size()));
        QCOMPARE(layout.endOfContent, qint64(built.bytes.size() - plan.tail.size()));
        // From here on the reader's layout is compared with the one the writer returned, so both
        // must mean the same positions, counted from the start of the file.
        QCOMPARE(layout.contentSize, built.layout.contentSize);
        QCOMPARE(layout.metaResourceSegments, built.layout.metaResourceSegments);
        QCOMPARE(layout.metaResourcesSpan, built.layout.metaResourcesSpan);
        QCOMPARE(layout.operationsSegment, built.layout.operationsSegment);
        QCOMPARE(layout.collectionsSegment, built.layout.collectionsSegment);
        QCOMPARE(layout.magic, plan.magic);

        QList<StoredOperation> operations;
        ResourceCollectionRegistry registry;
        registry.insertCollection(ResourceCollection("stale")); // emptied by the read
        qint64 marker = 0;
        const qint64 returned = BinaryContent::readContent(&file, &operations, &registry,
            &marker, plan.magic);
        QCOMPARE(marker, plan.marker);
        QCOMPARE(returned, plan.marker);
        QCOMPARE(operations, plan.operations);

        // The extra one is "QResources", which takes the meta resources and is there even without
        // any: the installer gives 2 + 1 = 3, the empty plan 1. A surviving "stale" would make it
        // one more.
        QCOMPARE(registry.collections().size(), plan.collections.size() + 1);
        const QList<QSharedPointer<Resource>> meta =
            registry.collectionByName("QResources").resources();
        QCOMPARE(meta.size(), plan.meta.size());
        // All meta resources share the name "content", so only their order tells them apart and it
        // must be that of writing.
        for (int i = 0; i < meta.size(); ++i) {
            QCOMPARE(meta.at(i)->name(), QByteArray("content"));
            QCOMPARE(readAllOf(meta.at(i).data()), plan.meta.at(i));
        }
        for (const Collection &expected : plan.collections) {
            const QList<QSharedPointer<Resource>> resources =
                registry.collectionByName(expected.name).resources();
            QCOMPARE(resources.size(), expected.entries.size());
            for (int i = 0; i < resources.size(); ++i) {
                QCOMPARE(resources.at(i)->name(), expected.entries.at(i).name);
                QCOMPARE(readAllOf(resources.at(i).data()), expected.entries.at(i).bytes);
            }
        }
    }

    // The system's own placement, byte for byte: the online installer with one
    // meta resource of 1992 bytes.
    void customaryPlacement_data()
    {
        QTest::addColumn<int>("imageSize");
        QTest::newRow("content-at-file-start") << 0;
        QTest::newRow("after-an-image") << 4096;
    }

    void customaryPlacement()
    {
        QFETCH(int, imageSize);
        Plan plan;
        plan.image = randomBytes(imageSize, 7);
        plan.meta = { randomBytes(1992, 8) };
        const Built built = build(plan);
        // 1992 bytes of meta resource, 40 bytes for the two empty blocks and a trailer of 80 make
        // 2112.
        QCOMPARE(built.bytes.size(), imageSize + 2112);

        const QByteArray trailer = built.bytes.right(80);
        // Ten fields of eight bytes: start and length of the collections, of the one meta resource
        // and of the operations, then the meta count, the content size, the marker and the cookie.
        // Starts count from the start of the content, so the trailer is the same with and without
        // an image.
        const QByteArray expected = le(2016) + le(16) + le(0) + le(1992) + le(1992) + le(16)
            + le(1) + le(2112) + le(BinaryContent::InstallerMarker)
            + cookie(BinaryContent::ExecutableMagic);
        QCOMPARE(trailer, expected);
        // The 40 bytes are 16 for the operations, 8 between the blocks and 16 for the collections.
        // All are zero because each block holds only its count and the repeated count.
        QCOMPARE(built.bytes.mid(imageSize + 1992, 40), QByteArray(40, '\0'));

        QFile file(store(built.bytes));
        openForReading(&file);
        const BinaryLayout layout = BinaryContent::readLayout(&file, BinaryContent::ExecutableMagic);
        QCOMPARE(layout.contentStart, qint64(imageSize));
        // The reader hands out file positions: after an image of 4096 bytes the stored start 0
        // becomes 4096.
        QCOMPARE(layout.metaResourceSegments, QVector<Segment>{ Segment(0, 1992).moved(imageSize) });
        QCOMPARE(layout.operationsSegment, Segment(1992, 2008).moved(imageSize));
        QCOMPARE(layout.collectionsSegment, Segment(2016, 2032).moved(imageSize));
        QCOMPARE(layout.magicMarker, BinaryContent::InstallerMarker);
    }

    void magicSearch_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("magic");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("error");

        const quint64 exe = BinaryContent::ExecutableMagic;
        // Program code carries the cookie as a constant, more than once.
        QByteArray code = randomBytes(200 * 1024, 9);
        // The three cookies have random bytes in front of them, so none ends a valid content. The
        // first row expects the last of them, at 190000, to be named in the error.
        for (int at : { 1000, 90000, 190000 })
            code.replace(at, 8, cookie(exe));
        // Leaves out the image of 4096 bytes, so the content can be put behind other bytes.
        const QByteArray content = build(installerPlan()).bytes.mid(4096);

        QTest::newRow("program-without-content") << code << exe << qint64(-1)
            << QStringLiteral("No binary content found, stopped after 200.00 KiB: the marker at "
                   "190000 ends no valid content");
        // The position is that of the cookie's first byte, eight before the end of the content.
        QTest::newRow("program-with-content") << code + content << exe
            << qint64(code.size() + content.size() - 8) << QString();
        QTest::newRow("two-contents-later-wins") << content + content << exe
            << qint64(2 * content.size() - 8) << QString();
        QTest::newRow("other-cookie") << content << quint64(BinaryContent::DataFileMagic)
            << qint64(-1) << QStringLiteral("No marker found, stopped after ");
        // The filler uses up the whole 1 MiB that is searched, so the valid content in front of it
        // is out of reach.
        QTest::newRow("beyond-the-last-mib") << content + QByteArray(1024 * 1024, 'x') << exe
            << qint64(-1) << QStringLiteral("No marker found, stopped after 1.00 MiB.");
        QTest::newRow("small-file") << QByteArray(100, 'x') << exe << qint64(-1)
            << QStringLiteral("No marker found, stopped after 100.00 bytes.");
        QTest::newRow("empty-file") << QByteArray() << exe << qint64(-1)
            << QStringLiteral("No marker found, stopped after 0.00 bytes.");
        QTest::newRow("cookie-alone") << cookie(exe) << exe << qint64(-1)
            << QStringLiteral("No binary content found");

        // The minimal trailer is 48 bytes long and ends with the cookie, which therefore starts 40
        // bytes after the code.
        QBuffer stub;
        stub.open(QIODevice::WriteOnly);
        stub.write(code);
        BinaryContent::writeMinimalTrailer(&stub);
        QTest::newRow("maintenance-tool-stub") << stub.data() << exe
            << qint64(code.size() + 40) << QString();
    }

    void magicSearch()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, magic);
        QFETCH(qint64, position);
        QFETCH(QString, error);
        QFile file(store(bytes));
        openForReading(&file);
        // An odd position that no search would leave by chance; the last check wants it back after
        // success and after an error alike.
        file.seek(7);
        try {
            // A row that expects an error can't pass here: should the search return -1 instead of
            // throwing, the next check still fails.
            QCOMPARE(findContentMagic(&file, magic), position);
            QVERIFY(error.isEmpty());
        } catch (const Error &e) {
            QVERIFY2(!error.isEmpty() && e.message().startsWith(error), qPrintable(e.message()));
        }
        QCOMPARE(file.pos(), qint64(7));
    }

    // The same through a real program: this test's own code holds the cookie.
    void ownProgramIsNoContent()
    {
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        const QByteArray program = self.readAll();
        const int at = program.lastIndexOf(cookie(BinaryContent::ExecutableMagic));
        QVERIFY2(at >= 0, "the program does not carry the cookie");
        // Ends the image 4096 bytes after the start of the last cookie, or at the program's end if
        // that comes sooner. This keeps the cookie inside the last 1 MiB; out of reach, it would
        // give "No marker found" instead of the expected error.
        const QByteArray image = program.left(at + 4096);

        QFile bare(store(image, QStringLiteral("bare")));
        openForReading(&bare);
        try {
            BinaryContent::readLayout(&bare, BinaryContent::ExecutableMagic);
            QFAIL("a program without content gave a layout");
        } catch (const Error &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("No binary content found")),
                qPrintable(e.message()));
        }

        // The same image now stands before a real content, whose operations must be found in spite
        // of the cookies in the code.
        Plan plan = installerPlan();
        plan.image = image;
        QFile installer(store(build(plan).bytes, QStringLiteral("installer")));
        openForReading(&installer);
        QList<StoredOperation> operations;
        BinaryContent::readContent(&installer, &operations, nullptr, nullptr,
            BinaryContent::ExecutableMagic);
        QCOMPARE(operations, plan.operations);
    }

    void maintenanceToolStub()
    {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        out.write(randomBytes(3000, 10));
        BinaryContent::writeMinimalTrailer(&out);
        QCOMPARE(out.data().size(), 3048);
        // Six fields: three zeros, the content size 32, the marker and the cookie.
        QCOMPARE(out.data().right(48), le(0) + le(0) + le(0) + le(32)
            + le(BinaryContent::UninstallerMarker) + cookie(BinaryContent::ExecutableMagic));

        const QString path = store(out.data());
        QFile file(path);
        openForReading(&file);
        const BinaryLayout layout = BinaryContent::readLayout(&file, BinaryContent::ExecutableMagic);
        // The size covers only the last four of the six fields, so the content starts at 3048 - 32
        // = 3016 and not at 3000, where the trailer begins.
        QCOMPARE(layout.contentSize, qint64(32));
        QCOMPARE(layout.contentStart, qint64(3016));
        QCOMPARE(layout.endOfContent, qint64(3048));
        QCOMPARE(layout.magicMarker, BinaryContent::UninstallerMarker);
        QVERIFY(layout.metaResourceSegments.isEmpty());

        qint64 marker = 0;
        QCOMPARE(readEverything(path, BinaryContent::ExecutableMagic, nullptr, nullptr, &marker),
            QString());
        QCOMPARE(marker, BinaryContent::UninstallerMarker);
        // The same file is an error once collections are wanted, since it has none to give; asked
        // for the marker alone, it reads well.
        ResourceCollectionRegistry registry;
        QCOMPARE(readEverything(path, BinaryContent::ExecutableMagic, nullptr, &registry, nullptr),
            QStringLiteral("%1 carries only a mode marker, no binary content.").arg(path));
    }

    // Every count and segment is checked against its block: a damaged content
    // gives a clear error, never a crash, a huge allocation or an empty success.
    void corruption_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error"); // a part of the message; empty: reads fine

        const Plan plan = installerPlan();
        const Built built = build(plan);
        const QByteArray &good = built.bytes;
        const BinaryLayout &layout = built.layout;
        const qint64 end = layout.endOfContent;
        const qint64 start = layout.contentStart;
        // With two meta resources the trailer has 16 * 2 + 64 = 96 bytes. Counted back from the
        // end lie the cookie at 8, the marker at 16, the content size at 24, the meta count at 32,
        // and length and start of the operations at 40 and 48. From the front come the collections
        // segment at 0 and the first meta segment at 16.
        const qint64 trailerStart = end - (16 * layout.metaResourceSegments.size() + 64);
        const qint64 operations = layout.operationsSegment.start();
        const qint64 collections = layout.collectionsSegment.start();
        // Position of the table of "comp": in the collection block a count and a name length take
        // 16 bytes and the name 4, then follows the table's start, counted from the start of the
        // content.
        const qint64 table = start + int64At(good, collections + 16 + 4);
        const QString noContent = QStringLiteral("No binary content found");

        QTest::newRow("intact") << good << QString();
        QTest::newRow("empty-file") << QByteArray() << "No marker found";
        QTest::newRow("cookie-damaged") << patched(good, end - 8, 0x1234) << "No marker found";
        QTest::newRow("cut-before-the-cookie") << good.left(good.size() - 1) << "No marker found";
        // Drops the image and one byte of the operations block. The content is now one byte
        // shorter than its size field says, so its start would be at -1. With the image kept, the
        // start would still fall inside the file.
        QTest::newRow("bytes-missing-before-the-trailer")
            << good.mid(4096, int(operations - 4096)) + good.mid(int(operations + 1))
            << noContent;
        // A third segment would make the trailer begin 16 bytes earlier, inside the collection
        // block.
        QTest::newRow("meta-count-plus-one") << patched(good, end - 32, 3) << noContent;
        // 2^60 segments of 16 bytes are 2^64 bytes, which wraps to 0 in 64 bits. The count must be
        // checked before it is multiplied, or the trailer would seem to be 64 bytes long.
        QTest::newRow("meta-count-huge") << patched(good, end - 32, qint64(1) << 60) << noContent;
        QTest::newRow("meta-count-negative") << patched(good, end - 32, -1) << noContent;
        // Start would be end - (end + 1) = -1.
        QTest::newRow("content-size-beyond-file") << patched(good, end - 24, end + 1) << noContent;
        // 40 bytes can't hold the trailer of 96.
        QTest::newRow("content-size-below-trailer") << patched(good, end - 24, 40) << noContent;
        QTest::newRow("operations-segment-outside") << patched(good, end - 48, 1 << 30)
            << noContent;
        // The start of 16 is valid by itself, but 16 plus the largest qint64 overflows, so a plain
        // comparison of start + length with the size would not catch it.
        QTest::newRow("operations-segment-overflowing")
            << patched(patched(good, end - 48, 16), end - 40, std::numeric_limits<qint64>::max())
            << noContent;
        QTest::newRow("collections-segment-negative") << patched(good, trailerStart, -8)
            << noContent;
        // Sets the length of the first meta segment to 2^30. Unlike the rows above, this expects
        // the trailer's own error: the cookie is accepted first and the meta segments are judged
        // after that.
        QTest::newRow("meta-segment-outside") << patched(good, trailerStart + 24, 1 << 30)
            << "A segment of the trailer (start 0, length 1073741824) lies outside";

        QTest::newRow("operation-count-too-large") << patched(good, operations, 1000)
            << "Invalid count 1000 in the operations block";
        QTest::newRow("operation-count-negative") << patched(good, operations, -2)
            << "Invalid count -2 in the operations block";
        // Overwrites the length of the first name, at offset 8. The name itself would begin at 16,
        // after the count and this length, which is the offset in the message.
        QTest::newRow("operation-name-beyond-block") << patched(good, operations + 8, 1 << 20)
            << "A field of 1048576 bytes at offset 16 runs past the end of the operations block";
        QTest::newRow("collection-count-too-large") << patched(good, collections, 1000)
            << "Invalid count 1000 in the resource collection block";
        QTest::newRow("table-segment-outside") << patched(good, collections + 20, qint64(1) << 40)
            << "A segment of the resource collection block (start 1099511627776";
        QTest::newRow("resource-count-too-large") << patched(good, table, 1 << 30)
            << "Invalid count 1073741824 in the resource table of collection 'comp'";
        // Offset 31 in the table is the length of the first resource's segment: 8 for the count, 8
        // for the name length, 7 for "data.7z" and 8 for the start.
        QTest::newRow("resource-segment-outside") << patched(good, table + 8 + 8 + 7 + 8, 1 << 20)
            << "A segment of the resource table of collection 'comp' (start";

        // Each block cut short at each of its field boundaries (the trailer
        // still in place, the block's segment ending early).
        auto cuts = [](const QList<qint64> &fields) {
            // Turns field sizes into the offsets where fields begin: { 8, 8, 4 } gives 0, 8 and
            // 16. The full length 20 is removed, as a block cut there would be complete.
            QList<qint64> boundaries{ 0 };
            for (qint64 size : fields)
                boundaries.append(boundaries.last() + size);
            boundaries.removeLast();
            return boundaries;
        };
        QList<qint64> operationFields{ 8 };
        // Sizes are counted in UTF-8 bytes, as stored; the second operation has a character of two
        // bytes, so counting characters would miss the boundaries.
        for (const StoredOperation &operation : plan.operations)
            operationFields << 8 << operation.name.toUtf8().size() << 8 << operation.xml.toUtf8().size();
        // The repeated count at the end is required here: a block that stops just before it must
        // fail, unlike the collection block.
        operationFields << 8;
        for (qint64 cut : cuts(operationFields)) {
            QTest::addRow("operations-cut-at-%lld", cut) << patched(good, end - 40, cut)
                << "operations";
        }
        // Two collections ("comp", "empty"); the repeated count is not needed.
        for (qint64 cut : cuts({ 8, 8, 4, 16, 8, 5, 16 })) {
            QTest::addRow("collections-cut-at-%lld", cut) << patched(good, trailerStart + 8, cut)
                << "resource collection"; // its segment, or the block itself
        }
        // 65 is the sum of the seven fields above, so just the repeated count is missing and the
        // content must still read in full.
        QTest::newRow("collections-without-repeated-count")
            << patched(good, trailerStart + 8, 65) << QString();
        // The table's fields are the count, then name length, name and segment for "data.7z" and
        // "readme.txt". The cut goes into the table's length, which follows its start in the
        // collection block.
        for (qint64 cut : cuts({ 8, 8, 7, 16, 8, 10, 16 })) {
            QTest::addRow("resource-table-cut-at-%lld", cut)
                << patched(good, collections + 16 + 4 + 8, cut)
                << "resource table of collection 'comp'";
        }
    }

    void corruption()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QList<StoredOperation> operations;
        ResourceCollectionRegistry registry;
        qint64 marker = 0;
        const QString message = readEverything(store(bytes), BinaryContent::ExecutableMagic,
            &operations, &registry, &marker);
        if (error.isEmpty()) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            QCOMPARE(operations.size(), 2);
            QCOMPARE(registry.collectionByName("comp").resources().size(), 2);
        } else {
            // A read that wrongly succeeds gives an empty message, which contains no expected text
            // and so fails here too.
            QVERIFY2(message.contains(error), qPrintable(message));
        }
    }

    // A block nobody asked for is not read, so its damage does not matter.
    void unrequestedBlocksStayUnread()
    {
        const Built built = build(installerPlan());
        // Both blocks get a count of 1000, which either would reject if it were read. One file can
        // thus serve all three reads below.
        const QByteArray damaged = patched(patched(built.bytes,
            built.layout.operationsSegment.start(), 1000),
            built.layout.collectionsSegment.start(), 1000);
        const QString path = store(damaged);
        const quint64 magic = BinaryContent::ExecutableMagic;

        qint64 marker = 0;
        QCOMPARE(readEverything(path, magic, nullptr, nullptr, &marker), QString());
        QCOMPARE(marker, BinaryContent::InstallerMarker);
        QList<StoredOperation> operations;
        QVERIFY(readEverything(path, magic, &operations, nullptr, nullptr)
            .contains(QLatin1String("operations block")));
        ResourceCollectionRegistry registry;
        QVERIFY(readEverything(path, magic, nullptr, &registry, nullptr)
            .contains(QLatin1String("resource collection block")));
    }

    // Meta resources as the resource compiler makes them register from the
    // bytes that a Resource serves.
    void metaResourcesFromResourceCompiler()
    {
        if (!VnxTest::haveProgram(QStringLiteral("rcc")))
            QSKIP("rcc (package qtbase5-dev-tools) is not installed");
        const QByteArray config = "<Installer><Name>Sample</Name><Version>1.0</Version></Installer>\n";
        const QByteArray script = "function Controller() {}\n";
        const QString bundle = VnxTest::buildResourceBundle(QStringLiteral("/"),
            { { QStringLiteral("config.xml"), config }, { QStringLiteral("controller.qs"), script } });
        QVERIFY(!bundle.isEmpty());

        QFile blob(bundle);
        QVERIFY(blob.open(QIODevice::ReadOnly));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        out.write(randomBytes(2048, 11));
        // Neither operations nor collections are written; finish() right after the meta resource
        // must still give a content that can be read.
        BinaryContentWriter writer(&out);
        writer.writeMetaResource(&blob, blob.size());
        writer.finish(BinaryContent::InstallerMarker, BinaryContent::ExecutableMagic);

        QFile file(store(out.data(), QStringLiteral("installer")));
        openForReading(&file);
        ResourceCollectionRegistry registry;
        BinaryContent::readContent(&file, nullptr, &registry, nullptr,
            BinaryContent::ExecutableMagic);
        const QList<QSharedPointer<Resource>> meta =
            registry.collectionByName("QResources").resources();
        QCOMPARE(meta.size(), 1);
        // registerResource() keeps using this memory and makes no copy, so the array must stay
        // alive and unchanged until the resource is unregistered.
        const QByteArray bytes = readAllOf(meta.first().data());
        QVERIFY(bytes.startsWith("qres"));

        const auto data = reinterpret_cast<const uchar *>(bytes.constData());
        QVERIFY(QResource::registerResource(data, QStringLiteral("/metadata")));
        // Runs also when a failing check leaves the function early. Being declared after the bytes
        // and before the two files, it acts once the files are closed and while the bytes still
        // exist.
        auto unregister = qScopeGuard([data] {
            QResource::unregisterResource(data, QStringLiteral("/metadata"));
        });
        // The bundle was made for the root "/" and registered below "/metadata", so both parts
        // together give this path.
        QFile registered(QStringLiteral(":/metadata/config.xml"));
        QVERIFY(registered.open(QIODevice::ReadOnly));
        QCOMPARE(registered.readAll(), config);
        QFile controller(QStringLiteral(":/metadata/controller.qs"));
        QVERIFY(controller.open(QIODevice::ReadOnly));
        QCOMPARE(controller.readAll(), script);
    }
};

VNX_TEST_MAIN_CORE(tst_BinaryContent)
#include "tst_binarycontent.moc"
