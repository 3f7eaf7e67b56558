/*
 * Tests directory links on two levels. The first slots work on plain bytes: they build and read
 * the Windows reparse data that describes a junction or symbolic link, with no file system
 * involved. The later ones create, inspect and remove links in temporary folders and compare the
 * outcome with what Qt sees there. Refused calls show up in the state of the link, in return
 * values and in warnings, which a test has to announce before the call that prints them.
 */
#include "platform/link.h"
#include "platform/reparsedata.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

using namespace Varnix;

namespace {

// Reads without a bounds check; the caller makes sure that two bytes exist at the offset.
quint16 u16(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(data.constData()) + offset);
}

QByteArray symbolicLinkData(const QString &name)
{
    const int bytes = name.size() * 2;
    QByteArray data(20 + bytes, '\0');
    auto *p = reinterpret_cast<uchar *>(data.data());
    qToLittleEndian<quint32>(ReparseData::SymbolicLinkTag, p);
    qToLittleEndian<quint16>(quint16(bytes + 12), p + 4);
    qToLittleEndian<quint16>(quint16(bytes), p + 10);
    for (int i = 0; i < name.size(); ++i)
        qToLittleEndian<quint16>(name.at(i).unicode(), p + 20 + 2 * i);
    return data;
}


} // namespace

class tst_Link : public QObject
{
    Q_OBJECT

private slots:
    // For D:/x the name takes 16 bytes. Its terminator follows, so the print name starts at 18,
    // and 8 bytes of fields, 16 of name and two terminators of 2 give the length 28, written 1c00.
    void mountPointBytes()
    {
        // Substitute name "\??\D:\x" (8 units), empty print name.
        const QByteArray expected = QByteArray::fromHex(
            "030000a0" "1c00" "0000" "0000" "1000" "1200" "0000"
            "5c003f003f005c0044003a005c007800" "0000" "0000");
        QCOMPARE(ReparseData::mountPoint(QStringLiteral("D:/x")).toHex(), expected.toHex());
    }

    void mountPointLengths_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("substitute");
        QTest::newRow("forward-slashes") << "C:/Program Files/App" << "\\??\\C:\\Program Files\\App";
        QTest::newRow("backslashes-kept") << "C:\\a\\b" << "\\??\\C:\\a\\b";
        QTest::newRow("posix") << "/opt/app/data" << "\\??\\\\opt\\app\\data";
        // Two characters of two and three UTF-8 bytes, each a single UTF-16 unit: the name has 9
        // units and the data 38 bytes, so lengths counted in UTF-8 would not match.
        QTest::newRow("non-latin") << QString::fromUtf8("C:/\xd0\xbf\xe6\x97\xa5") << QString::fromUtf8("\\??\\C:\\\xd0\xbf\xe6\x97\xa5");
    }

    void mountPointLengths()
    {
        QFETCH(QString, target);
        QFETCH(QString, substitute);
        const QByteArray data = ReparseData::mountPoint(target);
        const int n = substitute.size();
        QCOMPARE(data.size(), 2 * n + 20);
        QCOMPARE(int(u16(data, 4)), 2 * n + 12);
        QCOMPARE(int(u16(data, 8)), 0);
        QCOMPARE(int(u16(data, 10)), 2 * n);
        QCOMPARE(int(u16(data, 12)), 2 * n + 2);
        QCOMPARE(int(u16(data, 14)), 0);
        // Reading drops the four-character prefix but keeps the backslashes, even where the target
        // was given with slashes.
        QCOMPARE(ReparseData::target(data), substitute.mid(4));
    }

    void mountPointLimit()
    {
        // With the "\??\" prefix and the terminator, 1019 units fill the path buffer exactly.
        QCOMPARE(ReparseData::mountPoint(QString(1019, QLatin1Char('a'))).size(), 2 * 1023 + 20);
        // One unit more gives no data at all, not a shortened path.
        QVERIFY(ReparseData::mountPoint(QString(1020, QLatin1Char('a'))).isEmpty());
    }

    void readTarget_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("expected");
        QTest::newRow("symbolic-link") << symbolicLinkData(QStringLiteral("\\??\\C:\\data"))
                                       << "C:\\data";
        // Removing the prefix would leave nothing, so the name is returned whole.
        QTest::newRow("prefix-only-kept") << symbolicLinkData(QStringLiteral("\\??\\")) << "\\??\\";
        QTest::newRow("no-prefix") << symbolicLinkData(QStringLiteral("rel\\dir")) << "rel\\dir";

        QByteArray otherTag = ReparseData::mountPoint(QStringLiteral("C:/x"));
        otherTag[0] = 0x01;
        QTest::newRow("other-tag") << otherTag << QString();

        const QByteArray good = ReparseData::mountPoint(QStringLiteral("C:/somewhere"));
        // The name ends at byte 48 of 52, so cutting off 8 bytes takes its last two characters,
        // and the stored lengths point past the end.
        QTest::newRow("truncated") << good.left(good.size() - 8) << QString();
        QTest::newRow("header-only") << good.left(12) << QString();

        QByteArray farOffset = good;
        // The offset 65520 plus the name's 32 bytes makes 65552; kept in 16 bits, the sum would
        // wrap to 16 and seem to fit.
        qToLittleEndian<quint16>(0xfff0, reinterpret_cast<uchar *>(farOffset.data()) + 8);
        QTest::newRow("offset-outside") << farOffset << QString();
    }

    void readTarget()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, expected);
        QCOMPARE(ReparseData::target(data), expected);
    }

    void createMakesParentsAndAbsoluteLink()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target/sub")));
        QVERIFY(VnxTest::writeTestFile(dir.filePath(QStringLiteral("target/sub/file")), "content"));

        // A relative target is read from the current directory and stored absolute.
        const QString oldCurrent = QDir::currentPath();
        // The current directory belongs to the whole process, so it is put back once the link has
        // been made.
        QVERIFY(QDir::setCurrent(dir.path()));
        const Link link = Link::create(QStringLiteral("a/b/link"), QStringLiteral("target"));
        QVERIFY(link.exists());
        QDir::setCurrent(oldCurrent);

        const QString linkPath = dir.filePath(QStringLiteral("a/b/link"));
        QVERIFY(QFileInfo(linkPath).isSymLink());
        QCOMPARE(QFile::symLinkTarget(linkPath), dir.filePath(QStringLiteral("target")));
        QCOMPARE(Link(linkPath).targetPath(), dir.filePath(QStringLiteral("target")));
        QVERIFY(QFile::exists(linkPath + QLatin1String("/sub/file")));
    }

    void createRefusesNonDirectories_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("file") << "file";
        QTest::newRow("missing") << "missing";
    }

    void createRefusesNonDirectories()
    {
        QFETCH(QString, target);
        QTemporaryDir dir;
        QVERIFY(VnxTest::writeTestFile(dir.filePath(QStringLiteral("file")), "x"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^At the moment the .*Link::create.* can not create anything else as junctions")));
        const Link link = Link::create(dir.filePath(QStringLiteral("new/deeper/link")),
            dir.filePath(target));
        QVERIFY(!link.exists());
        // The parents made for the link go again with it.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
    }

    void createLeavesExistingEntries()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("taken")));
        QVERIFY(VnxTest::writeTestFile(dir.filePath(QStringLiteral("taken/keep")), "keep"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Could not set the reparse point: for '.*/taken' to .*/target; error: File exists")));
        // The entry in the way is a real folder with a file in it. create() still returns a Link,
        // but one without a target, and remove() refuses it because it is not a link, so the file
        // inside stays.
        Link link = Link::create(dir.filePath(QStringLiteral("taken")), dir.filePath(QStringLiteral("target")));
        QVERIFY(link.targetPath().isEmpty());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Could not remove the reparse point: '.*/taken'; error: not a link")));
        QVERIFY(!link.remove());
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("taken/keep"))));
    }

    void removeUnlinksOnlyTheLink()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target/inner")));
        QVERIFY(VnxTest::writeTestFile(dir.filePath(QStringLiteral("target/inner/file")), "content"));
        Link link = Link::create(dir.filePath(QStringLiteral("link")), dir.filePath(QStringLiteral("target")));
        QVERIFY(link.remove());
        QVERIFY(!link.exists());
        // A removal that followed the link and deleted what it found would have taken this file.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("target/inner/file"))));
        // Nothing is left to unlink, so a second removal reports failure.
        QVERIFY(!link.remove());
    }

    void danglingLinkExists()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target")));
        Link link = Link::create(dir.filePath(QStringLiteral("link")), dir.filePath(QStringLiteral("target")));
        QVERIFY(QDir(dir.filePath(QStringLiteral("target"))).removeRecursively());
        // exists() has to look at the link itself: a check that follows it, as QFileInfo::exists()
        // does, would say no once the target is gone.
        QVERIFY(link.exists());
        QCOMPARE(link.targetPath(), dir.filePath(QStringLiteral("target")));
        QVERIFY(link.remove());
        QVERIFY(!link.exists());
    }

    void targetPathOfOtherEntries()
    {
        QTemporaryDir dir;
        // The target path is empty both for a real folder and for a missing entry, so an empty
        // result alone does not tell the two apart.
        QVERIFY(Link(dir.path()).targetPath().isEmpty());
        QVERIFY(Link(dir.filePath(QStringLiteral("missing"))).targetPath().isEmpty());
        QVERIFY(!Link(dir.filePath(QStringLiteral("missing"))).exists());
    }
};

VNX_TEST_MAIN_CORE(tst_Link)
#include "tst_link.moc"
