#include "core/maintenancetoolwriter.h"
#include "foundation/errors.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "vnxtest.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <memory>

using namespace Varnix;

namespace {

// An independent reader of the trailer: Python's struct over the file's last
// bytes, so that the writer is not only checked by its own reader.
const char *const s_trailerReader = R"(
import json, struct, sys
path, cookie = sys.argv[1], int(sys.argv[2], 16)
data = open(path, 'rb').read()
end = len(data)
q = lambda at: struct.unpack_from('<q', data, at)[0]
assert struct.unpack_from('<Q', data, end - 8)[0] == cookie, 'cookie'
n = q(end - 32)
size = q(end - 24)
start = end - size
t = end - (16 * n + 64)
seg = lambda at: [q(at), q(at + 8)]
out = dict(fileSize=end, size=size, marker=q(end - 16), n=n)
if size > 32:
    out['collections'] = seg(t)
    out['meta'] = [seg(t + 16 + 16 * i) for i in range(n)]
    ops = seg(t + 16 + 16 * n)
    out['operations'] = ops
    out['k'] = q(start + ops[0])
    out['kAgain'] = q(start + ops[0] + ops[1] - 8)
    out['collectionCount'] = q(start + out['collections'][0])
    out['metaBytes'] = [data[start + s:start + s + l].hex() for s, l in out['meta']]
print(json.dumps(out))
)";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QJsonObject trailerOf(const QString &path, quint64 cookie)
{
    QByteArray output;
    const int code = VnxTest::run(VnxTest::python(), { QStringLiteral("-c"),
        QString::fromLatin1(s_trailerReader), path, QString::number(cookie, 16) }, &output);
    if (code != 0) {
        qWarning().noquote() << output;
        return QJsonObject();
    }
    return QJsonDocument::fromJson(output).object();
}

QJsonArray segment(qint64 start, qint64 length)
{
    return QJsonArray{ start, length };
}

// An installer: a real program followed by a content with the given meta
// resources and operations, written by the product's content writer.
struct Installer
{
    QString path;
    QByteArray program;
    QList<QByteArray> meta;
};

Installer makeInstaller(const QString &dir, const QList<QByteArray> &meta,
    const QList<StoredOperation> &operations)
{
    Installer installer;
    installer.path = dir + QLatin1String("/installer");
    installer.program = readFile(QStringLiteral("/bin/true"));
    installer.meta = meta;
    QFile file(installer.path);
    if (!file.open(QIODevice::WriteOnly))
        return Installer();
    file.write(installer.program);
    BinaryContentWriter writer(&file);
    for (const QByteArray &bytes : meta) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        writer.writeMetaResource(&buffer, bytes.size());
    }
    writer.writeOperations(operations);
    writer.finish(BinaryContent::InstallerMarker, BinaryContent::ExecutableMagic);
    return installer;
}

MaintenanceToolWriter::Written wrote(bool executable, bool replacement, bool dataFile)
{
    MaintenanceToolWriter::Written result;
    result.executable = executable;
    result.replacement = replacement;
    result.dataFile = dataFile;
    return result;
}

} // namespace

Q_DECLARE_METATYPE(MaintenanceToolWriter::Written)

class tst_MaintenanceToolWriter : public QObject
{
    Q_OBJECT

private slots:
    // The tool's executable: the program's bytes before the content, then
    // the six values that mark a maintenance tool, runnable, mode 0755.
    void executableWithMinimalTrailer()
    {
        QTemporaryDir dir;
        const Installer installer = makeInstaller(dir.path(), { "meta-one" },
            { { QStringLiteral("Mkdir"), QStringLiteral("<operation/>") } });
        QFile input(installer.path);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const BinaryLayout layout = BinaryContent::readLayout(&input,
            BinaryContent::ExecutableMagic);
        const QString tool = dir.filePath(QStringLiteral("maintenancetool.new"));

        MaintenanceToolWriter::writeExecutable(&input, layout.endOfContent - layout.contentSize,
            true, tool);

        const QByteArray written = readFile(tool);
        QCOMPARE(written.size(), installer.program.size() + 48);
        QVERIFY(written.startsWith(installer.program));
        const QJsonObject trailer = trailerOf(tool, BinaryContent::ExecutableMagic);
        QCOMPARE(trailer.value(QLatin1String("n")).toInt(), 0);
        QCOMPARE(trailer.value(QLatin1String("size")).toInt(), 32);
        QCOMPARE(trailer.value(QLatin1String("marker")).toInt(), 0x12023234);
        QCOMPARE(qFromLittleEndian<qint64>(written.constData() + installer.program.size()), 0);
        QCOMPARE(QFile::permissions(tool) & 0x7777, QFile::Permissions(0x7755));

        QByteArray readelf;
        QCOMPARE(VnxTest::run(QStringLiteral("readelf"), { QStringLiteral("-h"), tool },
            &readelf), 0);
        QVERIFY2(readelf.contains("ELF64") || readelf.contains("ELF32"), readelf.constData());
        QCOMPARE(VnxTest::run(tool, {}), 0);

        QFile back(tool);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(BinaryContent::readLayout(&back, BinaryContent::ExecutableMagic).magicMarker,
            BinaryContent::UninstallerMarker);
    }

    // Field by field as another reader sees them, and back through ours.
    void dataFile_data()
    {
        QTest::addColumn<QList<QByteArray>>("meta");
        QTest::addColumn<int>("operationCount");
        QTest::newRow("one-resource-no-operations") << QList<QByteArray>{ "0123456789" } << 0;
        QTest::newRow("two-resources-two-operations")
            << QList<QByteArray>{ "first", QByteArray(5000, 'x') } << 2;
        QTest::newRow("no-resources") << QList<QByteArray>() << 1;
    }

    void dataFile()
    {
        QFETCH(QList<QByteArray>, meta);
        QFETCH(int, operationCount);
        QTemporaryDir dir;
        const Installer installer = makeInstaller(dir.path(), meta, {});
        QList<StoredOperation> operations;
        for (int i = 0; i < operationCount; ++i) {
            operations.append({ QStringLiteral("Copy"),
                QStringLiteral("<operation n=\"%1\"/>").arg(i) });
        }
        QFile input(installer.path);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const BinaryLayout layout = BinaryContent::readLayout(&input,
            BinaryContent::ExecutableMagic);
        const QString data = dir.filePath(QStringLiteral("maintenancetool.dat.new"));

        MaintenanceToolWriter::writeDataFile(data, &input, layout, operations, nullptr);

        const QJsonObject trailer = trailerOf(data, BinaryContent::DataFileMagic);
        QVERIFY(!trailer.isEmpty());
        QCOMPARE(trailer.value(QLatin1String("size")).toInt(),
            trailer.value(QLatin1String("fileSize")).toInt());
        QCOMPARE(trailer.value(QLatin1String("marker")).toInt(), 0x12023234);
        QCOMPARE(trailer.value(QLatin1String("n")).toInt(), meta.size());
        QJsonArray metaSegments;
        QJsonArray metaBytes;
        qint64 offset = 0;
        for (const QByteArray &bytes : meta) {
            metaSegments.append(segment(offset, bytes.size()));
            metaBytes.append(QString::fromLatin1(bytes.toHex()));
            offset += bytes.size();
        }
        QCOMPARE(trailer.value(QLatin1String("meta")).toArray(), metaSegments);
        QCOMPARE(trailer.value(QLatin1String("metaBytes")).toArray(), metaBytes);
        const QJsonArray operationsSegment = trailer.value(QLatin1String("operations")).toArray();
        QCOMPARE(operationsSegment.at(0).toInt(), offset);
        QCOMPARE(trailer.value(QLatin1String("k")).toInt(), operationCount);
        QCOMPARE(trailer.value(QLatin1String("kAgain")).toInt(), operationCount);
        const qint64 operationsEnd = offset + operationsSegment.at(1).toInt();
        QCOMPARE(trailer.value(QLatin1String("collections")).toArray(),
            segment(operationsEnd + 8, 16));
        QCOMPARE(trailer.value(QLatin1String("collectionCount")).toInt(), 0);
        if (operationCount == 0)
            QCOMPARE(operationsSegment, segment(offset, 16));
        QCOMPARE(QFile::permissions(data) & 0x7777, QFile::Permissions(0x6644));

        QFile back(data);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QList<StoredOperation> readBack;
        QCOMPARE(BinaryContent::readContent(&back, &readBack, nullptr, nullptr,
            BinaryContent::DataFileMagic), BinaryContent::UninstallerMarker);
        QCOMPARE(readBack, operations);
    }

    // A replacement takes the first resource's place; the count stays.
    void firstResourceReplaced()
    {
        QTemporaryDir dir;
        const Installer installer = makeInstaller(dir.path(), { "original", "second" }, {});
        QFile input(installer.path);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const BinaryLayout layout = BinaryContent::readLayout(&input,
            BinaryContent::ExecutableMagic);
        QFile replacement(dir.filePath(QStringLiteral("replacement.rcc")));
        QVERIFY(writeFile(replacement.fileName(), "the replacement"));
        QVERIFY(replacement.open(QIODevice::ReadOnly));
        const QString data = dir.filePath(QStringLiteral("tool.dat"));

        MaintenanceToolWriter::writeDataFile(data, &input, layout, {}, &replacement);

        const QJsonObject trailer = trailerOf(data, BinaryContent::DataFileMagic);
        QCOMPARE(trailer.value(QLatin1String("metaBytes")).toArray(),
            (QJsonArray{ QString::fromLatin1(QByteArray("the replacement").toHex()),
                QString::fromLatin1(QByteArray("second").toHex()) }));
    }

    // The fallback: the new executable carries the whole content itself.
    void contentAppendedToTheExecutable()
    {
        QTemporaryDir dir;
        const Installer installer = makeInstaller(dir.path(), { "meta" }, {});
        QFile input(installer.path);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const BinaryLayout layout = BinaryContent::readLayout(&input,
            BinaryContent::ExecutableMagic);
        const QString tool = dir.filePath(QStringLiteral("tool.new"));
        const QList<StoredOperation> operations = {
            { QStringLiteral("Mkdir"), QStringLiteral("<operation/>") } };

        MaintenanceToolWriter::writeExecutable(&input, layout.contentStart, false, tool);
        MaintenanceToolWriter::appendContent(tool, &input, layout, operations, nullptr);

        QVERIFY(readFile(tool).startsWith(installer.program));
        const QJsonObject trailer = trailerOf(tool, BinaryContent::ExecutableMagic);
        QCOMPARE(trailer.value(QLatin1String("marker")).toInt(), 0x12023234);
        QCOMPARE(trailer.value(QLatin1String("size")).toInt(),
            trailer.value(QLatin1String("fileSize")).toInt() - installer.program.size());
        QCOMPARE(VnxTest::run(tool, {}), 0);
        QFile back(tool);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QList<StoredOperation> readBack;
        BinaryContent::readContent(&back, &readBack, nullptr, nullptr,
            BinaryContent::ExecutableMagic);
        QCOMPARE(readBack, operations);
    }

    // A data file that cannot be put in place throws the error that selects
    // the fallback, and what stood there stays.
    void dataFileThatCannotBeReplaced()
    {
        QTemporaryDir dir;
        const Installer installer = makeInstaller(dir.path(), { "meta" }, {});
        QFile input(installer.path);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const BinaryLayout layout = BinaryContent::readLayout(&input,
            BinaryContent::ExecutableMagic);
        const QString data = dir.filePath(QStringLiteral("tool.dat.new"));
        QVERIFY(QDir().mkpath(data + QLatin1String("/occupied")));

        try {
            MaintenanceToolWriter::writeDataFile(data, &input, layout, {}, nullptr);
            QFAIL("no error");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(
                QLatin1String("Could not write maintenance tool binary data to")),
                qPrintable(error.message()));
        }
        QVERIFY(QFileInfo(data + QLatin1String("/occupied")).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{ QStringLiteral("installer") });
    }

    void executableFromAShortInput()
    {
        QTemporaryDir dir;
        QFile input(dir.filePath(QStringLiteral("short")));
        QVERIFY(writeFile(input.fileName(), "abc"));
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QString tool = dir.filePath(QStringLiteral("tool.new"));
        QVERIFY(writeFile(tool, "earlier"));
        QVERIFY_EXCEPTION_THROWN(
            MaintenanceToolWriter::writeExecutable(&input, 100, true, tool), Error);
        QCOMPARE(readFile(tool), QByteArray("earlier"));
    }

    // What goes in place after a write, and when the new tool restarts.
    void placement_data()
    {
        QTest::addColumn<MaintenanceToolWriter::Written>("written");
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("runFailed");
        QTest::addColumn<bool>("hardRestart");
        QTest::addColumn<QString>("placed");

        const auto all = wrote(true, true, true);
        QTest::newRow("first-write-of-an-installer") << wrote(true, false, true) << false
            << false << false << "data-file executable";
        QTest::newRow("tool-rewrites-its-data-file-only") << wrote(false, false, true) << true
            << false << true << "data-file";
        QTest::newRow("replacement-with-essential-update-restarts") << all << true << false
            << true << "data-file executable restart";
        QTest::newRow("replacement-in-the-package-manager-does-not-restart") << all << false
            << false << true << "data-file executable";
        QTest::newRow("replacement-after-a-failed-run-does-not-restart") << all << true << true
            << true << "data-file executable";
        QTest::newRow("replacement-without-essential-update-does-not-restart") << all << true
            << false << false << "data-file executable";
        QTest::newRow("own-executable-with-essential-update-does-not-restart")
            << wrote(true, false, true) << true << false << true << "data-file executable";
        QTest::newRow("content-in-the-executable-drops-the-old-data-file")
            << wrote(true, false, false) << true << false << false
            << "executable drop-old-data-file";
        QTest::newRow("replacement-carrying-the-content-restarts") << wrote(true, true, false)
            << true << false << true << "executable restart drop-old-data-file";
    }

    void placement()
    {
        QFETCH(MaintenanceToolWriter::Written, written);
        QFETCH(bool, updater);
        QFETCH(bool, runFailed);
        QFETCH(bool, hardRestart);
        const MaintenanceToolWriter::Placement placement = MaintenanceToolWriter::placement(
            written, updater, runFailed, hardRestart);
        QStringList placed;
        if (placement.dataFile)
            placed.append(QStringLiteral("data-file"));
        if (placement.executable)
            placed.append(QStringLiteral("executable"));
        if (placement.restart)
            placed.append(QStringLiteral("restart"));
        if (placement.dropOldDataFile)
            placed.append(QStringLiteral("drop-old-data-file"));
        QTEST(placed.join(QLatin1Char(' ')), "placed");
    }

    // The core pointer never reaches the data file.
    void storedOperationsDropTheCore()
    {
        std::unique_ptr<RzUpdater::UpdateOperation> operation(
            RzUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir")));
        QVERIFY(operation);
        operation->setArguments({ QStringLiteral("/opt/app") });
        operation->setValue(QStringLiteral("installer"), QVariant::fromValue<QObject *>(this));
        operation->setValue(QStringLiteral("component"), QStringLiteral("A"));

        const QList<StoredOperation> records =
            MaintenanceToolWriter::storedOperations({ operation.get() });
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().name, QStringLiteral("Mkdir"));
        QVERIFY(!records.first().xml.contains(QLatin1String("installer")));
        QVERIFY(records.first().xml.contains(QLatin1String("/opt/app")));
        QVERIFY(!operation->hasValue(QStringLiteral("installer")));
    }
};

VNX_TEST_MAIN_CORE(tst_MaintenanceToolWriter)
#include "tst_maintenancetoolwriter.moc"
