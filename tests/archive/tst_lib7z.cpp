/*
 * Builds archives, hands them to the Lib7z functions and compares the outcome with a reference.
 * Ordinary archives come from the 7zz program, odd ones from libarchive through writeRawArchive,
 * and single compressed streams from 7zz or Python. Extraction is judged by what lands on disk, by
 * the text that extractError returns (empty means success) and by the calls a RecordingCallback
 * noted. initTestCase has to run first, because it initializes the library and builds the source
 * tree that several tests pack and compare against. Tests that touch the disk work in temporary
 * folders of their own, so that tree stays as it was built.
 */
#include "archive/lib7z.h"
#include "archive/lib7z_p.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDateTime>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QCryptographicHash>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Lib7z;

namespace {

// One entry of an archive written by the archive library itself, which
// stores names and link targets that 7zz refuses to create.
struct Item
{
    // Stored exactly as given, which lets a row use "..", a leading slash or backslashes. Folder
    // items are written with a trailing slash.
    QByteArray name;
    // Contents of a regular file or target of a symbolic link; ignored for a folder.
    QByteArray data;
    // The defaults let a row give just a name and data for a regular file with mode 0644. The
    // member order matters, since the rows initialize items by position.
    mode_t type = AE_IFREG;
    mode_t mode = 0644;
};

} // namespace

// addColumn and QFETCH carry the items in a QVariant and need this declaration. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QVector<Item>)

namespace {

// Writes the items in the order given, which the link tests depend on. It returns void because
// QVERIFY and QCOMPARE leave the enclosing function with a plain return; a failed check here marks
// the test as failed, but the calling test function still runs on.
void writeRawArchive(const QString &path, const QVector<Item> &items)
{
    struct archive *a = archive_write_new();
    archive_write_set_format_7zip(a);
    QVERIFY(archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK);
    for (const Item &item : items) {
        struct archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, item.name.constData());
        archive_entry_set_filetype(e, item.type);
        archive_entry_set_perm(e, item.mode);
        // A fixed time keeps the entry independent of the clock.
        archive_entry_set_mtime(e, 1500000000, 0);
        // Link target and size belong to the entry's metadata, so they have to be set before the
        // header is written. A folder needs neither.
        if (item.type == AE_IFLNK)
            archive_entry_set_symlink(e, item.data.constData());
        else if (item.type == AE_IFREG)
            archive_entry_set_size(e, item.data.size());
        // Comparing with ARCHIVE_OK also turns a mere warning, such as a name that could not be
        // converted, into a failure.
        QCOMPARE(archive_write_header(a, e), ARCHIVE_OK);
        if (item.type == AE_IFREG)
            archive_write_data(a, item.data.constData(), size_t(item.data.size()));
        archive_entry_free(e);
    }
    // Closing writes what is still pending, including the 7z header with the names, so the file is
    // complete only after this. The result is checked here because that of the free call is
    // dropped.
    QCOMPARE(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// True only for exit code 0, so a run that 7zz ends with a warning (code 1) counts as failed too.
// The output is handed over in both cases and also logged on failure.
bool sevenZip(const QStringList &arguments, QByteArray *output = nullptr)
{
    QByteArray out;
    const int code = VnxTest::run(QStringLiteral("7zz"), arguments, &out);
    if (output)
        *output = out;
    if (code != 0)
        qWarning().noquote() << "7zz" << arguments.join(QLatin1Char(' ')) << "failed:" << out;
    return code == 0;
}

// 7zz writes no lzma streams, so these come from Python's own module.
bool compressStream(const QString &type, const QString &source, const QString &output)
{
    // An xz file holds one stream, which 7zz can write from a single source file.
    if (type == QLatin1String("xz"))
        return sevenZip({ QStringLiteral("a"), QStringLiteral("-txz"), output, source });
    // FORMAT_ALONE selects the old .lzma container instead of the module's default, xz. With -c,
    // the arguments after the script start at sys.argv[1], so the source comes first and the
    // output second.
    const QString script = QStringLiteral(
        "import lzma, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "open(sys.argv[2], 'wb').write(lzma.compress(data, format=lzma.FORMAT_ALONE))\n");
    return VnxTest::run(VnxTest::python(), { QStringLiteral("-c"), script, source, output }) == 0;
}

// Replaces whatever the file held. Without permissions the mode follows from the umask; given ones
// are set after closing, once the contents are in place.
void writeFile(const QString &path, const QByteArray &data, QFile::Permissions permissions = {})
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
    file.close();
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

// Every entry below root, with what matters of it, one line each.
QStringList describeTree(const QString &root)
{
    QStringList lines;
    // System is needed to list links whose target is missing, Hidden for names that start with a
    // dot. Links to folders are listed but not entered, since FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat describes the link itself; stat would report its target and fail on a dangling
        // link.
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        const QString name = QDir(root).relativeFilePath(path);
        if (S_ISLNK(info.st_mode)) {
            // readlink adds no terminating zero, so the returned length bounds the text. A failure
            // returns -1, which becomes 0 and yields an empty target.
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            lines << name + QLatin1String(" -> ") + QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(length, 0))));
        } else if (S_ISDIR(info.st_mode)) {
            // Folders are compared by name alone: neither their modes nor their times enter the
            // line.
            lines << name + QLatin1String("/");
        } else {
            const QByteArray data = VnxTest::fileContents(path);
            // The mode is printed in octal and the time in milliseconds: 1234567890 s and
            // 123000000 ns become 1234567890123. A size and checksum keep the line short while
            // still showing a difference in contents.
            lines << QStringLiteral("%1 size %2 sum %3 mode %4 mtime %5").arg(name).arg(data.size())
                .arg(QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()))
                .arg(info.st_mode & 0777, 0, 8)
                .arg(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
        }
    }
    // The iterator gives no fixed order, so two equal trees would otherwise compare as different.
    lines.sort();
    return lines;
}

// Looks at the folder's direct entries, which is enough because anything written deeper needs one
// of them. Hidden files and dangling links count as well.
bool outsideUntouched(const QString &outside)
{
    return QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

// Notes what an extraction reports and answers as the test has set it up. With the defaults it
// lets the extraction run through.
class RecordingCallback : public ExtractCallback
{
public:
    QStringList events;
    // Answer to prepareTarget. False refuses the item, and the extraction then fails with E_FAIL.
    bool allow = true;
    // Answer to progress reports. A failure code such as E_ABORT ends the extraction.
    HRESULT progressResult = S_OK;

    bool prepareTarget(const QString &filename) override
    {
        events << QLatin1String("prepare ") + filename;
        return allow;
    }
    void reportCreatedPath(const QString &path) override { events << QLatin1String("created ") + path; }
    // Kept apart from events, because the number of progress reports is not something a test can
    // list in advance. Each pair is completed, then total.
    QVector<QPair<quint64, quint64>> progress;

    HRESULT reportProgress(quint64 completed, quint64 total) override
    {
        progress.append(qMakePair(completed, total));
        return progressResult;
    }
};

// Turns an extraction into a string that tests can compare: empty for success, otherwise the
// exception's message. The placeholder in angle brackets keeps a failure without text from looking
// like success. Exceptions of other types pass through.
QString extractError(const QString &archivePath, const QString &target, ExtractCallback *callback = nullptr)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return QLatin1String("<cannot open archive>");
    try {
        extractArchive(&file, target, callback);
    } catch (const SevenZipException &e) {
        return e.message().isEmpty() ? QStringLiteral("<empty message>") : e.message();
    }
    return QString();
}

} // namespace

// Qt Test calls the private slots in order of declaration. A slot whose name ends in _data fills
// the table for the slot of the same name, which then runs once per row and reads its values with
// QFETCH.
class tst_Lib7z : public QObject
{
    Q_OBJECT

private:
    // Removes its folder when the test object is destroyed, so the source tree lasts through the
    // run.
    QTemporaryDir m_dir;
    QString m_source; // a small tree that every method row packs

private slots:
    // Builds three folders, four files and one link, eight entries in total; extractsLikeSevenZip
    // counts on that number. A skip or failure here keeps the other tests from running.
    void initTestCase()
    {
        if (!VnxTest::haveProgram(QStringLiteral("7zz")))
            QSKIP("7zz (package 7zip) is needed to make and check the test archives");
        initSevenZ();
        initSevenZ(); // a second call must do nothing
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(m_source + QLatin1String("/sub/deeper")));
        QVERIFY(QDir().mkpath(m_source + QLatin1String("/empty")));
        // About 110 KB of lines that compress well. failsOnDamageAndUndecodableContent needs the
        // file to reach well past the byte it changes.
        QByteArray text;
        for (int i = 0; i < 3000; ++i)
            text += QByteArray::number(i) + " some text that repeats a little\n";
        writeFile(m_source + QLatin1String("/text.txt"), text);
        writeFile(m_source + QStringLiteral("/sub/gr\u00fc\u00dfe.txt"), "non-ASCII name");
        // An empty file has no packed data in a 7z archive, only a header entry, so it takes a
        // path of its own.
        writeFile(m_source + QLatin1String("/sub/deeper/zero.bin"), QByteArray());
        // Machine code gives the branch filters something to convert.
        QFile program(QStringLiteral("/bin/true"));
        QVERIFY(program.open(QIODevice::ReadOnly));
        writeFile(m_source + QLatin1String("/tool"), program.readAll(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
        // The target is relative to the link's own folder, so the link also works in the extracted
        // copies of the tree.
        QVERIFY(QFile::link(QStringLiteral("sub/deeper/zero.bin"), m_source + QLatin1String("/link")));
        // The time is set last, since writing the contents would change it. ReadWrite keeps the
        // contents where WriteOnly alone would truncate them, and the 123 ms reveal times cut to
        // whole seconds.
        QFile dated(m_source + QLatin1String("/text.txt"));
        QVERIFY(dated.open(QIODevice::ReadWrite));
        QVERIFY(dated.setFileTime(QDateTime::fromMSecsSinceEpoch(1234567890123), QFileDevice::FileModificationTime));
    }

    void extractsLikeSevenZip_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("big");
        // Splits the switches at single spaces, so one switch cannot contain a space itself.
        const auto row = [](const char *name, const char *switches, bool big = false) {
            QTest::newRow(name) << QString::fromLatin1(switches).split(QLatin1Char(' ')) << big;
        };
        row("copy", "-m0=Copy");
        row("lzma", "-m0=LZMA");
        row("lzma2", "-m0=LZMA2");
        row("bcj-lzma", "-m0=BCJ -m1=LZMA");
        row("bcj-lzma2", "-m0=BCJ -m1=LZMA2");
        // BCJ2 splits its input into four streams. The -mb switches connect its outputs 0, 1 and 2
        // to the LZMA coders numbered 1, 2 and 3; the fourth stream is stored without a further
        // coder.
        row("bcj2", "-m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3");
        // -mf names only the filter and leaves the compression to 7zz's default method. That
        // differs from the ARM and SPARC rows in failsOnDamageAndUndecodableContent_data, which
        // force LZMA behind the filter and must fail.
        row("arm", "-mf=ARM");
        row("armt", "-mf=ARMT");
        row("ppc", "-mf=PPC");
        row("sparc", "-mf=SPARC");
        row("ia64", "-mf=IA64");
        row("delta-lzma", "-m0=Delta:4 -m1=LZMA");
        row("delta-lzma2", "-mf=Delta:2");
        // -ms=off packs each file in a block of its own, so the decoder has to start anew between
        // files. The other two switches add creation and access times to the header.
        row("all-times-non-solid", "-mtc=on -mta=on -ms=off");
        row("big-file", "-mx=1", true);
    }

    // Lets 7zz and extractArchive unpack the same archive into two folders and compares their
    // descriptions, so the expected result needs no table.
    void extractsLikeSevenZip()
    {
        QFETCH(QStringList, switches);
        QFETCH(bool, big);
        QTemporaryDir work;
        QString source = m_source;
        if (big) {
            source = work.filePath(QStringLiteral("bigsource"));
            QVERIFY(QDir().mkpath(source));
            QByteArray data;
            // A generator with a fixed seed gives the same 3 MiB on each run; the unsigned
            // multiplication wraps by design. The first step makes x 1103527590, whose upper half
            // is 16838, written "czq" in base 36. The low three bits run through their eight
            // values in turn, so every eighth word ends a line.
            quint32 x = 1;
            data.reserve(3 << 20);
            while (data.size() < (3 << 20)) {
                x = x * 1103515245u + 12345u;
                data += QByteArray::number(x >> 16, 36) + ((x & 7) ? ' ' : '\n');
            }
            writeFile(source + QLatin1String("/big.txt"), data);
        }
        const QString archive = work.filePath(QStringLiteral("test.7z"));
        // -snl stores links as links instead of packing what they point to. The wildcard keeps the
        // source folder's own name out of the entries, so both results start at the same level.
        QVERIFY(sevenZip(QStringList{ QStringLiteral("a"), QStringLiteral("-snl"), archive }
            + switches + QStringList{ source + QLatin1String("/*") }));
        const QString expected = work.filePath(QStringLiteral("expected"));
        QVERIFY(sevenZip({ QStringLiteral("x"), QStringLiteral("-snl"), QLatin1String("-o") + expected, archive }));

        const QString actual = work.filePath(QStringLiteral("actual"));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Uses the same open device that is extracted next, so the check must not leave it in a
        // state that spoils the extraction.
        QVERIFY(isSupportedArchive(&file));
        try {
            extractArchive(&file, actual);
        } catch (const SevenZipException &e) {
            QFAIL(qPrintable(e.message()));
        }
        const QStringList expectedTree = describeTree(expected);
        // Two empty trees would compare as equal. The lower bound, eight entries for the shared
        // tree and one for the big file, shows that 7zz really unpacked something.
        QVERIFY2(expectedTree.size() >= (big ? 1 : 8), qPrintable(expectedTree.join(QLatin1Char('\n'))));
        QCOMPARE(describeTree(actual), expectedTree);
    }

    // The error column holds a part of the message, so each row also proves that the item was
    // refused for the right reason.
    void refusesHostileArchives_data()
    {
        QTest::addColumn<QVector<Item>>("items");
        QTest::addColumn<QString>("error");
        // The target is a sibling of the folder "outside", so this name would reach it if it were
        // simply joined to the target.
        QTest::newRow("dotdot-escape") << QVector<Item>{ { "../outside/evil.txt", "x" } } << "leads outside";
        // Enters "a", then goes up twice: the first ".." returns to the target, the second leaves
        // it.
        QTest::newRow("inner-dotdot-escape") << QVector<Item>{ { "a/../../outside/evil.txt", "x" } } << "leads outside";
        QTest::newRow("absolute") << QVector<Item>{ { "/tmp/evil.txt", "x" } } << "absolute";
        QTest::newRow("drive") << QVector<Item>{ { "C:/evil.txt", "x" } } << "drive";
        // In the archive this reads \\server\share\evil.txt. A backslash counts as a separator
        // here, which makes the name absolute.
        QTest::newRow("unc") << QVector<Item>{ { "\\\\server\\share\\evil.txt", "x" } } << "absolute";
        QTest::newRow("backslash-escape") << QVector<Item>{ { "..\\outside\\evil.txt", "x" } } << "leads outside";
        // The link alone is enough to be refused; no later item has to pass through it.
        QTest::newRow("link-out-relative") << QVector<Item>{ { "l", "../outside", AE_IFLNK, 0777 } } << "symbolic link l";
        QTest::newRow("link-out-absolute") << QVector<Item>{ { "l", "/etc", AE_IFLNK, 0777 } } << "symbolic link l";
        // Each link alone stays inside; followed one after the other they do not.
        QTest::newRow("link-chain-escape") << QVector<Item>{ { "a/up", "..", AE_IFLNK, 0777 },
            { "m", "a/up/..", AE_IFLNK, 0777 } } << "symbolic link m";
        // The link stays inside and is accepted, but an item stored below it is still refused.
        // Otherwise evil.txt would end up in "real", a place its name does not tell.
        QTest::newRow("file-through-inner-link") << QVector<Item>{ { "real/", "", AE_IFDIR, 0755 },
            { "l", "real", AE_IFLNK, 0777 }, { "l/evil.txt", "x" } } << "through the symbolic link";
        QTest::newRow("folder-through-link") << QVector<Item>{ { "l", ".", AE_IFLNK, 0777 },
            { "l/d/", "", AE_IFDIR, 0755 } } << "through the symbolic link";
    }

    // Checks the message first and then the disk, since a refusal that comes after the write would
    // be too late. A successful extraction yields an empty message and so fails the first check.
    void refusesHostileArchives()
    {
        QFETCH(QVector<Item>, items);
        QFETCH(QString, error);
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("hostile.7z"));
        writeRawArchive(archive, items);
        const QString outside = work.filePath(QStringLiteral("outside"));
        // The folder has to exist, or an escaping write might fail just for lack of it and leave
        // nothing to see.
        QVERIFY(QDir().mkpath(outside));
        const QString target = work.filePath(QStringLiteral("target"));

        const QString message = extractError(archive, target);
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY2(outsideUntouched(outside), "an item was written outside the target");
        // Catches items that land one level too high, beside the target instead of in "outside".
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("evil.txt"))));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/real/evil.txt")));
    }

    void acceptsLinksAndDotsThatStayInside()
    {
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("inside.7z"));
        // The first name shortens to a/c.txt. From folder "a" the links lead to ../a/c.txt and
        // ./c.txt, which are both that same file, so reading through either must give "c".
        writeRawArchive(archive, { { "a/b/../c.txt", "c" }, { "a/up", "../a/c.txt", AE_IFLNK, 0777 },
            { "a/here", "./c.txt", AE_IFLNK, 0777 } });
        const QString target = work.filePath(QStringLiteral("t"));
        const QString message = extractError(archive, target);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a/up")), QByteArray("c"));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a/here")), QByteArray("c"));
    }

    void replacesWhatStandsInFilePlace_data()
    {
        QTest::addColumn<QString>("existing"); // "file", "link" or "" for nothing
        // Only the "file" rows use this mode; the others leave it at 0.
        QTest::addColumn<int>("existingMode");
        QTest::addColumn<int>("itemMode");
        QTest::newRow("nothing") << "" << 0 << 0640;
        QTest::newRow("narrower-file") << "file" << 0600 << 0755;
        QTest::newRow("wider-file") << "file" << 0777 << 0640;
        QTest::newRow("link-to-outside") << "link" << 0 << 0640;
    }

    void replacesWhatStandsInFilePlace()
    {
        QFETCH(QString, existing);
        QFETCH(int, existingMode);
        QFETCH(int, itemMode);
        // A file or link left in the target is replaced by the item, never
        // written through, and the item's mode holds either way.
        QTemporaryDir work;
        // Lies outside the target. In the link row, opening the placed path for writing would
        // follow the link and overwrite this file.
        const QString victim = work.filePath(QStringLiteral("victim.txt"));
        writeFile(victim, "keep");
        const QString target = work.filePath(QStringLiteral("t"));
        QVERIFY(QDir().mkpath(target));
        const QString placed = target + QLatin1String("/f.txt");
        if (existing == QLatin1String("link")) {
            QVERIFY(QFile::link(victim, placed));
        } else if (existing == QLatin1String("file")) {
            // If the old file were overwritten without being truncated, its tail would remain
            // after "new".
            writeFile(placed, "old contents, longer than the new");
            // chmod sets the exact mode, regardless of the umask in force when the file was made.
            QCOMPARE(::chmod(QFile::encodeName(placed).constData(), mode_t(existingMode)), 0);
        }
        const QString archive = work.filePath(QStringLiteral("a.7z"));
        writeRawArchive(archive, { { "f.txt", "new", AE_IFREG, mode_t(itemMode) } });

        // The umask belongs to the whole process. It is fixed so that the expected mode does not
        // depend on the environment, and put back before the checks, because a failing QVERIFY
        // would return and leave it changed.
        const mode_t old = ::umask(022);
        const QString message = extractError(archive, target);
        ::umask(old);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(VnxTest::fileContents(victim), QByteArray("keep"));
        QVERIFY(!QFileInfo(placed).isSymLink());
        QCOMPARE(VnxTest::fileContents(placed), QByteArray("new"));
        struct stat info;
        // lstat, so that a link left in place would not pass with the mode of its target.
        QCOMPARE(::lstat(QFile::encodeName(placed).constData(), &info), 0);
        // The mask 07777 includes the set-ID and sticky bits, so these must be absent too. In the
        // wider-file row the 0777 of the old file has to become 0640.
        QCOMPARE(info.st_mode & 07777, mode_t(itemMode & ~022));
    }

    void placesItemsAcrossFolders_data()
    {
        QTest::addColumn<QVector<Item>>("items");
        // Items that come back to a folder, go deeper or shallower, or share
        // names with items of another folder must each land in their own.
        QTest::newRow("interleaved") << QVector<Item>{ { "a/x", "ax" }, { "b/y", "by" }, { "a/z", "az" },
            { "a/b/w", "abw" }, { "a/b/c/v", "abcv" }, { "a/u", "au" }, { "b/t", "bt" } };
        // Names repeat but each item's contents spell its own path, so a file in the wrong folder
        // shows at once.
        QTest::newRow("same-names-elsewhere") << QVector<Item>{ { "a/c/f", "acf" }, { "b/c/f", "bcf" },
            { "a/c/g", "acg" }, { "c/f", "cf" }, { "f", "f" } };
        // "d/e" is left for "d/g" and entered again for "d/e/h", after both folders came as items
        // of their own.
        QTest::newRow("folders-then-contents") << QVector<Item>{ { "d/", "", AE_IFDIR, 0755 },
            { "d/e/", "", AE_IFDIR, 0700 }, { "d/e/f", "def" }, { "d/g", "dg" }, { "d/e/h", "deh" } };
        // Links stand between files of the same folder. The target of e/m is resolved from "e", so
        // ../d/y is the file d/y.
        QTest::newRow("link-between") << QVector<Item>{ { "d/x", "dx" }, { "d/l", "x", AE_IFLNK, 0777 },
            { "d/y", "dy" }, { "e/m", "../d/y", AE_IFLNK, 0777 }, { "d/z", "dz" } };
    }

    // Checks the items one by one and then counts what the target holds, which finds extra files
    // that the first pass would not look at.
    void placesItemsAcrossFolders()
    {
        QFETCH(QVector<Item>, items);
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("a.7z"));
        writeRawArchive(archive, items);
        const QString target = work.filePath(QStringLiteral("t"));
        QCOMPARE(extractError(archive, target), QString());

        int entries = 0;
        for (const Item &item : qAsConst(items)) {
            const QString path = target + QLatin1Char('/') + QFile::decodeName(item.name);
            if (item.type == AE_IFLNK) {
                // symLinkTarget returns an absolute path, so the expected one is built from the
                // link's own folder: d/l with the target "x" gives d/x below the target folder.
                QCOMPARE(QFile::symLinkTarget(path), QFileInfo(QFileInfo(path).path() + QLatin1Char('/')
                    + QFile::decodeName(item.data)).absoluteFilePath());
                ++entries;
            } else if (item.type == AE_IFREG) {
                QCOMPARE(VnxTest::fileContents(path), item.data);
                ++entries;
            }
        }
        int files = 0;
        // Links to files count as files here, so the total covers both kinds; folders are left
        // out. The link-between row has three files and two links and must give 5.
        QDirIterator it(target, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++files;
        }
        QCOMPARE(files, entries); // nothing landed twice or astray
    }

    void failsOnDamageAndUndecodableContent_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("error");
        const QStringList copy{ QStringLiteral("-m0=Copy") };
        const QStringList lzma{ QStringLiteral("-m0=LZMA") };
        // Stored data has no structure that a changed byte could break, so only the checksum can
        // reveal it.
        QTest::newRow("crc-mismatch") << copy << "flip" << "CRC";
        // The changed byte may upset the decoder or just the checksum, so the row asks only for
        // the name of the affected file.
        QTest::newRow("damaged-lzma-block") << lzma << "flip" << "text.txt";
        QTest::newRow("truncated") << lzma << "truncate" << "Could not open archive: the archive is damaged or incomplete";
        // A password alone encrypts the contents and leaves the names readable. With -mhe=on, in
        // the next row, the header is encrypted too and the failure comes before any item is
        // known.
        QTest::newRow("encrypted-content") << QStringList{ QStringLiteral("-pSecret") } << "" << "encrypted";
        QTest::newRow("encrypted-header") << QStringList{ QStringLiteral("-pSecret"), QStringLiteral("-mhe=on") }
                                          << "" << "encrypted";
        QTest::newRow("arm64-filter") << QStringList{ QStringLiteral("-mf=ARM64") } << "" << "ARM64";
        // The archive library reads these as damage; the header says why.
        QTest::newRow("arm-with-lzma") << QStringList{ QStringLiteral("-m0=ARM"), QStringLiteral("-m1=LZMA") }
                                       << "" << "the filter ARM combined with LZMA cannot be decoded";
        // 7zz normally compresses the header as well. -mhc=off leaves it plain, so the filter has
        // to be found in both forms of header.
        QTest::newRow("sparc-with-lzma-plain-header") << QStringList{ QStringLiteral("-m0=SPARC"), QStringLiteral("-m1=LZMA"),
            QStringLiteral("-mhc=off") } << "" << "the filter SPARC combined with LZMA cannot be decoded";
        QTest::newRow("deflate64") << QStringList{ QStringLiteral("-m0=Deflate64") } << "" << "Deflate64";
    }

    // Packs text.txt alone, changes the archive where the row asks for it, and expects a message
    // containing the given text.
    void failsOnDamageAndUndecodableContent()
    {
        QFETCH(QStringList, switches);
        QFETCH(QString, damage);
        QFETCH(QString, error);
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("test.7z"));
        QVERIFY(sevenZip(QStringList{ QStringLiteral("a"), archive } + switches
            + QStringList{ m_source + QLatin1String("/text.txt") }));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == QLatin1String("flip")) {
            // Stored data starts right after the 32-byte signature header.
            QVERIFY(file.seek(32 + 1000));
            char byte;
            QVERIFY(file.getChar(&byte));
            // getChar moved the position on by one, so it has to be set back to overwrite the same
            // byte.
            QVERIFY(file.seek(32 + 1000));
            // XOR with a value other than zero changes the byte whatever it was.
            QVERIFY(file.putChar(char(byte ^ 0x5a)));
        } else if (damage == QLatin1String("truncate")) {
            // The header with the names lies at the end of a 7z file, so cutting off the second
            // half removes it.
            QVERIFY(file.resize(file.size() / 2));
        }
        // Closing writes out the buffered change before extractError opens the file anew.
        file.close();

        const QString target = work.filePath(QStringLiteral("t"));
        const QString message = extractError(archive, target);
        QVERIFY2(message.contains(error), qPrintable(message));
    }

    // The steps build on each other: the first failure stores a text, and the later ones must not
    // report it as theirs.
    void lastErrorBelongsToItsCall()
    {
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("a.7z"));
        writeRawArchive(archive, { { "f.txt", "data" } });
        // A folder where the file goes makes an item error that is stored.
        const QString blocked = work.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkpath(blocked + QLatin1String("/f.txt")));
        const QString first = extractError(archive, blocked);
        QVERIFY2(first.contains(QLatin1String("Could not open file")), qPrintable(first));
        QCOMPARE(lastError(), first);

        RecordingCallback cancel;
        cancel.progressResult = E_ABORT;
        // A new target without the blocking folder leaves the callback as the only cause of
        // failure. If the text of the first error were still stored, it would appear here instead
        // of the code.
        const QString second = extractError(archive, work.filePath(QStringLiteral("fresh")), &cancel);
        QCOMPARE(second, QStringLiteral("internal code: E_ABORT"));

        RecordingCallback refuse;
        refuse.allow = false;
        QCOMPARE(extractError(archive, work.filePath(QStringLiteral("refused")), &refuse),
            QStringLiteral("internal code: E_FAIL"));
        // The refusal has to come before the file is created.
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("refused/f.txt"))));

        // Another thread's failure text is not this thread's.
        setLastError(QStringLiteral("main thread text"));
        QString seenInThread = QStringLiteral("unset");
        // The lambda writes to a local variable of this function, so that may be read only after
        // wait() has returned true.
        QThread *thread = QThread::create([&seenInThread] {
            seenInThread = lastError();
            setLastError(QStringLiteral("thread text"));
        });
        thread->start();
        QVERIFY(thread->wait(10000));
        delete thread;
        // A new thread starts with no text, even though the main thread has one stored.
        QCOMPARE(seenInThread, QString());
        QCOMPARE(lastError(), QStringLiteral("main thread text"));
        // A stored text wins over the code, so E_ABORT gives the text set above. It has to be
        // cleared before the next two checks, which are about the codes themselves.
        QCOMPARE(errorMessageFromHResult(E_ABORT), QStringLiteral("main thread text"));
        setLastError(QString());
        // A code without a text of its own is printed as a signed number: 0x80070005 is
        // 2147942405, and less 4294967296 that is -2147024891.
        QCOMPARE(errorMessageFromHResult(HRESULT(0x80070005)), QStringLiteral("Error: -2147024891"));
        QCOMPARE(errorMessageFromHResult(E_OUTOFMEMORY), QStringLiteral("not enough memory"));
    }

    void reportsPathsInOrder_data()
    {
        QTest::addColumn<QVector<Item>>("items");
        QTest::addColumn<QStringList>("events");
        // "T" stands for the target folder, whose real path is known only when the test runs.
        // Parent folders come before the item, and a folder created on the way is reported but not
        // prepared.
        QTest::newRow("file-in-new-folder") << QVector<Item>{ { "sub/a.txt", "a" } }
            << QStringList{ "created T", "created T/sub", "prepare T/sub/a.txt", "created T/sub/a.txt" };
        QTest::newRow("folder-is-not-prepared") << QVector<Item>{ { "dir/", "", AE_IFDIR, 0755 } }
            << QStringList{ "created T", "created T/dir" };
        // The link's target "x" does not exist; the link is created all the same.
        QTest::newRow("link-is-prepared") << QVector<Item>{ { "l", "x", AE_IFLNK, 0777 } }
            << QStringList{ "created T", "prepare T/l", "created T/l" };
    }

    void reportsPathsInOrder()
    {
        QFETCH(QVector<Item>, items);
        QFETCH(QStringList, events);
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("a.7z"));
        writeRawArchive(archive, items);
        // "parent" does not exist yet either, but the expected events start with "T", so its
        // creation must not be reported.
        const QString target = work.filePath(QStringLiteral("parent/T"));
        RecordingCallback callback;
        QCOMPARE(extractError(archive, target, &callback), QString());
        // Puts the real path in place of the letter: "prepare T/l" becomes "prepare", a space, the
        // target path and "/l".
        for (QString &event : events)
            event.replace(QLatin1String(" T"), QLatin1Char(' ') + target);
        QCOMPARE(callback.events, events);
        // Progress ends at the whole archive and never goes back.
        QVERIFY(!callback.progress.isEmpty());
        // Progress is counted in bytes of the archive file, not of the unpacked contents, so both
        // numbers end at the file's size.
        QCOMPARE(callback.progress.constLast(), qMakePair(quint64(QFileInfo(archive).size()), quint64(QFileInfo(archive).size())));
        for (int i = 1; i < callback.progress.size(); ++i)
            QVERIFY(callback.progress.at(i).first >= callback.progress.at(i - 1).first);
    }

    // Without items there is nothing to put into the target, so it is not created; the folder
    // above it is.
    void emptyArchiveCreatesOnlyParent()
    {
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("empty.7z"));
        writeRawArchive(archive, {});
        const QString target = work.filePath(QStringLiteral("p/T"));
        QCOMPARE(extractError(archive, target), QString());
        QVERIFY(QFileInfo(work.filePath(QStringLiteral("p"))).isDir());
        QVERIFY(!QFileInfo::exists(target));
    }

    void appliesModesAfterContents()
    {
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("modes.7z"));
        // The folder comes first and has no write permission. If its mode were applied at once, an
        // ordinary user could not create the two files in it.
        writeRawArchive(archive, { { "ro/", "", AE_IFDIR, 0555 }, { "ro/inner.txt", "x", AE_IFREG, 0444 },
            { "ro/tool", "x", AE_IFREG, 0777 } });
        // This umask takes write from the group and everything from others: 0777 becomes 0750 and
        // 0444 becomes 0440. It is restored before the first check, since a failing check returns.
        const mode_t old = ::umask(027);
        const QString message = extractError(archive, work.filePath(QStringLiteral("t")));
        ::umask(old);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(work.filePath(QStringLiteral("t/ro/tool"))).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0750));
        QCOMPARE(::stat(QFile::encodeName(work.filePath(QStringLiteral("t/ro/inner.txt"))).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0440));
        // The owner keeps write and search rights so that the items can go again.
        QCOMPARE(::stat(QFile::encodeName(work.filePath(QStringLiteral("t/ro"))).constData(), &info), 0);
        // The umask alone would turn 0555 into 0550; the owner's write bit brings it to 0750.
        QCOMPARE(info.st_mode & 07777, mode_t(0750));
        // Removing a file needs write permission on its folder, not on the file, so this works
        // although the file has mode 0440.
        QVERIFY(QFile::remove(work.filePath(QStringLiteral("t/ro/inner.txt"))));
    }

    // The supported kinds stand beside near misses: another archive format, a 7z file without its
    // end, plain text and an empty file.
    void supportTest_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("supported");
        QTest::newRow("7z") << "7z" << "" << true;
        QTest::newRow("xz") << "xz" << "" << true;
        QTest::newRow("lzma") << "lzma" << "" << true;
        QTest::newRow("zip-is-not-accepted") << "zip" << "" << false;
        QTest::newRow("truncated-7z") << "7z" << "truncate" << false;
        QTest::newRow("plain-text") << "txt" << "" << false;
        QTest::newRow("empty-file") << "txt" << "empty" << false;
    }

    void supportTest()
    {
        QFETCH(QString, type);
        QFETCH(QString, damage);
        QFETCH(bool, supported);
        QTemporaryDir work;
        const QString path = work.filePath(QStringLiteral("candidate.") + type);
        const QString text = m_source + QLatin1String("/text.txt");
        if (type == QLatin1String("txt"))
            writeFile(path, damage == QLatin1String("empty") ? QByteArray() : VnxTest::fileContents(text));
        else if (type == QLatin1String("xz") || type == QLatin1String("lzma"))
            QVERIFY(compressStream(type, text, path));
        else
            QVERIFY(sevenZip({ QStringLiteral("a"), QLatin1String("-t") + type, path, text }));
        // The last 40 bytes of a 7z file belong to its header, so the signature at the start is
        // still right but the archive cannot be read.
        if (damage == QLatin1String("truncate"))
            QVERIFY(QFile::resize(path, QFileInfo(path).size() - 40));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Starts away from 0 to show two things: the archive is recognized although the device
        // does not stand at its beginning, and the position is the same afterwards. The empty file
        // stays at 0.
        if (file.size() > 3)
            QVERIFY(file.seek(3));
        const qint64 position = file.pos();
        QCOMPARE(isSupportedArchive(&file), supported);
        QCOMPARE(file.pos(), position);
        QCOMPARE(isSupportedArchiveFile(path), supported);
        // A file that cannot be opened gives false, not an exception.
        QVERIFY(!isSupportedArchiveFile(work.filePath(QStringLiteral("missing"))));
    }

    void extractsCompressedStream_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("xz") << "xz";
        QTest::newRow("lzma") << "lzma";
    }

    void extractsCompressedStream()
    {
        QFETCH(QString, type);
        QTemporaryDir work;
        // These streams carry no file name. The result is expected under the archive's name
        // without its last suffix, so text.txt.xz has to give text.txt.
        const QString archive = work.filePath(QStringLiteral("text.txt.") + type);
        QVERIFY(compressStream(type, m_source + QLatin1String("/text.txt"), archive));
        const QString target = work.filePath(QStringLiteral("t"));
        QCOMPARE(extractError(archive, target), QString());
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/text.txt")),
            VnxTest::fileContents(m_source + QLatin1String("/text.txt")));
    }

    // The file has ten bytes: SEEK_END plus 5 gives 15, which is allowed, and SEEK_END minus 11
    // gives -1, which is refused. The value 7 matches none of the three origins.
    void seekReportsTruePosition_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("origin");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("from-start") << qint64(0) << qint64(4) << int(SEEK_SET) << qint64(4);
        QTest::newRow("from-current") << qint64(3) << qint64(4) << int(SEEK_CUR) << qint64(7);
        QTest::newRow("back-from-current") << qint64(5) << qint64(-2) << int(SEEK_CUR) << qint64(3);
        QTest::newRow("to-end-is-size") << qint64(0) << qint64(0) << int(SEEK_END) << qint64(10);
        QTest::newRow("past-end") << qint64(0) << qint64(5) << int(SEEK_END) << qint64(15);
        QTest::newRow("negative-refused") << qint64(2) << qint64(-1) << int(SEEK_SET) << qint64(-1);
        QTest::newRow("before-start-refused") << qint64(2) << qint64(-11) << int(SEEK_END) << qint64(-1);
        QTest::newRow("unknown-origin") << qint64(2) << qint64(1) << 7 << qint64(-1);
    }

    void seekReportsTruePosition()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, offset);
        QFETCH(int, origin);
        QFETCH(qint64, expected);
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("ten")), "0123456789");
        QFile file(work.filePath(QStringLiteral("ten")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(start));
        QIODeviceInStream stream(&file);
        QCOMPARE(stream.seek(offset, origin), expected);
        // A refused seek has to leave the device where it was, so the expected position is then
        // the start.
        QCOMPARE(file.pos(), expected < 0 ? start : expected);
    }

    void createsArchive()
    {
        QTemporaryDir work;
        const QString tree = work.filePath(QStringLiteral("meta"));
        // An empty folder has no file whose path would imply it, so it has to be stored as an
        // entry of its own.
        QVERIFY(QDir().mkpath(tree + QLatin1String("/inner/empty")));
        writeFile(tree + QLatin1String("/inner/a.txt"), "alpha");
        const QString single = work.filePath(QStringLiteral("single.txt"));
        writeFile(single, "single");
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1300000000000, Qt::UTC);
        const QDateTime accessed = QDateTime::fromMSecsSinceEpoch(1400000000000, Qt::UTC);
        {
            // The inner block closes the file before it is packed. The times are set through the
            // open file, after its contents were written.
            QFile file(single);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            QVERIFY(file.setFileTime(accessed, QFileDevice::FileAccessTime));
        }

        const QString output = work.filePath(QStringLiteral("out.7z"));
        QFile device(output);
        QVERIFY(device.open(QIODevice::WriteOnly));
        // createArchive has to start at the device's current position, not at 0, and leave these
        // four bytes alone.
        QCOMPARE(device.write("HEAD"), qint64(4));
        try {
            // Both paths are untidy on purpose. "meta/./" must be stored under the name meta, and
            // "meta/../single.txt" as single.txt without the folder.
            createArchive(&device, { tree + QLatin1String("/./"), QDir::toNativeSeparators(work.path())
                + QLatin1String("/meta/../single.txt") });
        } catch (const SevenZipException &e) {
            QFAIL(qPrintable(e.message()));
        }
        device.close();

        // The archive follows what the device held; 7zz reads it from there.
        const QByteArray bytes = VnxTest::fileContents(output);
        // A 7z file begins with the letters 7z, which must follow the four bytes directly.
        QVERIFY(bytes.startsWith("HEAD7z"));
        const QString archive = work.filePath(QStringLiteral("plain.7z"));
        // Removes the four leading bytes, so that 7zz sees an archive that starts at 0.
        writeFile(archive, bytes.mid(4));
        QVERIFY(sevenZip({ QStringLiteral("t"), archive }));
        QByteArray listing;
        QVERIFY(sevenZip({ QStringLiteral("l"), QStringLiteral("-slt"), archive }, &listing));
        // The line break after each path keeps "Path = meta" from matching "Path = meta/inner".
        // The two times are 1300000000 and 1400000000 seconds after the epoch, written in UTC.
        for (const char *line : { "Path = meta\n", "Path = meta/inner\n", "Path = meta/inner/empty\n",
                 "Path = meta/inner/a.txt\n", "Path = single.txt\n",
                 "Modified = 2011-03-13 07:06:40", "Accessed = 2014-05-13 16:53:20" }) {
            QVERIFY2(listing.contains(line), line);
        }
        QVERIFY(listing.contains("Attributes = D"));

        // Extracted again by the facade, the times come back.
        const QString target = work.filePath(QStringLiteral("back"));
        // The extraction reads the file without the leading bytes, so it checks the round trip and
        // not how a prefix is handled.
        QCOMPARE(extractError(archive, target), QString());
        const QFileInfo back(target + QLatin1String("/single.txt"));
        QCOMPARE(back.lastModified().toMSecsSinceEpoch(), modified.toMSecsSinceEpoch());
        QVERIFY(QFileInfo(target + QLatin1String("/meta/inner/empty")).isDir());
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/meta/inner/a.txt")), QByteArray("alpha"));
    }

    void createFailsForMissingSource()
    {
        QTemporaryDir work;
        QFile device(work.filePath(QStringLiteral("out.7z")));
        QVERIFY(device.open(QIODevice::WriteOnly));
        // Success means that the exception arrives. QFAIL does not throw; it records the failure
        // and returns, so the handler cannot catch it.
        try {
            createArchive(&device, { work.filePath(QStringLiteral("missing")) });
            QFAIL("a missing source was accepted");
        } catch (const SevenZipException &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("Could not create archive")), qPrintable(e.message()));
            // The message has to name the source, so that a user with several of them can tell
            // which one is missing.
            QVERIFY2(e.message().contains(QLatin1String("missing")), qPrintable(e.message()));
        }
    }

    // A null clean path means that the entry is refused; accepted ones come back without ".", ".."
    // or doubled slashes.
    void containmentChecks_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("clean");
        QTest::newRow("plain") << "bin/app" << "bin/app";
        // "bin" is taken back by the "..", which leaves lib/x; going up is fine as long as it
        // stays at or below the root.
        QTest::newRow("inner-dotdot") << "bin/../lib/x" << "lib/x";
        QTest::newRow("dot-and-doubled") << "./a//b/." << "a/b";
        QTest::newRow("dotdot-escape") << "../etc/passwd" << QString();
        QTest::newRow("inner-dotdot-escape") << "bin/../../x" << QString();
        QTest::newRow("absolute") << "/etc/passwd" << QString();
        // No slash follows the colon, yet the drive prefix alone is enough for a refusal.
        QTest::newRow("drive") << "c:x" << QString();
    }

    void containmentChecks()
    {
        QFETCH(QString, entry);
        QFETCH(QString, clean);
        QString error;
        QCOMPARE(cleanEntryPath(entry, &error), clean);
        // QString compares null and empty as equal, so the line above cannot tell them apart. This
        // one ties the error text to the result: it is set exactly when the entry is refused.
        QCOMPARE(error.isEmpty(), !clean.isNull());
    }
};

VNX_TEST_MAIN_CORE(tst_Lib7z)
#include "tst_lib7z.moc"
