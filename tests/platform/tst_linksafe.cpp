/*
 * Checks operations on entries below a root folder where symbolic links lead out to a second
 * folder. Before a test row runs, init() builds both folders afresh, so a row that deletes things
 * cannot affect the next one. kinds asks for the classification of one path per row. steps
 * performs one removal, creation or rename per row, with listings of both folders taken before and
 * after it. The comparison therefore catches a stray change as well as a wrong return value or
 * error number.
 */
#include "platform/linksafe.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <memory>

using namespace Varnix::Platform;

// Test data is stored by meta type, so the enum must be known to the meta-object system before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Varnix::Platform::EntryKind)

namespace {

// Every entry below root with its bytes or link target.
QStringList listing(const QString &root)
{
    QStringList lines;
    // Without the FollowSymlinks flag the iterator does not descend into linked folders, so
    // root/link gives one line and outside is not walked through it. System is needed for dangling
    // links, which would otherwise be skipped.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString line = QDir(root).relativeFilePath(path);
        // The link test has to come first because isFile() follows links: filelink would otherwise
        // be listed as a plain file with the bytes of its target.
        if (info.isSymLink())
            line += QLatin1String(" -> ") + info.symLinkTarget();
        else if (info.isFile())
            line += QLatin1Char(' ') + QString::fromUtf8(VnxTest::fileContents(path));
        lines << line;
    }
    // The iterator promises no order, so two listings can only be compared once they are sorted.
    lines.sort();
    return lines;
}

} // namespace

// The tree: root/dir/{file.txt, sub/, inner -> outside}, root/link -> outside,
// root/filelink -> outside/file.txt; outside/{file.txt, sub/inner.txt}.
// Nothing a step does may change outside.
class tst_LinkSafe : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_outside;

    // Turns a row's path into a full one. "." gives m_root itself, without a "/." at its end, so
    // the row for the root passes the same string as root and as path.
    QString at(const QString &relative) const
    {
        return relative == QLatin1String(".") ? m_root : m_root + QLatin1Char('/') + relative;
    }

private slots:
    void init()
    {
        // reset() deletes the previous QTemporaryDir, which removes the tree of the row before
        // from disk.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_root = m_dir->filePath(QStringLiteral("root"));
        m_outside = m_dir->filePath(QStringLiteral("outside"));
        QVERIFY(VnxTest::writeTestFile(m_outside + QLatin1String("/file.txt"), "outside"));
        QVERIFY(VnxTest::writeTestFile(m_outside + QLatin1String("/sub/inner.txt"), "inner"));
        QVERIFY(VnxTest::writeTestFile(at(QStringLiteral("dir/file.txt")), "inside"));
        // sub stays empty, which the "folders only" row needs: it is the one folder below dir that
        // can go while files are kept.
        QVERIFY(QDir().mkpath(at(QStringLiteral("dir/sub"))));
        // QFile::link() takes the target first and the name of the new link second.
        QVERIFY(QFile::link(m_outside, at(QStringLiteral("dir/inner"))));
        QVERIFY(QFile::link(m_outside, at(QStringLiteral("link"))));
        QVERIFY(QFile::link(m_outside + QLatin1String("/file.txt"), at(QStringLiteral("filelink"))));
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<EntryKind>("kind");
        QTest::newRow("folder") << "dir" << EntryKind::Folder;
        QTest::newRow("file") << "dir/file.txt" << EntryKind::File;
        QTest::newRow("link to a folder") << "link" << EntryKind::Link;
        QTest::newRow("link to a file") << "filelink" << EntryKind::Link;
        // outside/file.txt does exist when the link is followed. The row wants Unreachable, which
        // keeps this case apart from both File and Missing.
        QTest::newRow("behind a link") << "link/file.txt" << EntryKind::Unreachable;
        QTest::newRow("behind an inner link") << "dir/inner/sub/inner.txt" << EntryKind::Unreachable;
        // A file used as a folder on the way is Unreachable too, as if a link stood there, while
        // an absent folder on the way (none/x) is Missing.
        QTest::newRow("below a file") << "dir/file.txt/x" << EntryKind::Unreachable;
        QTest::newRow("missing") << "dir/none" << EntryKind::Missing;
        QTest::newRow("missing folder on the way") << "none/x" << EntryKind::Missing;
        QTest::newRow("the root itself") << "." << EntryKind::Folder;
    }

    void kinds()
    {
        QFETCH(QString, path);
        QFETCH(EntryKind, kind);
        QCOMPARE(entryKindBelow(m_root, at(path)), kind);
    }

    // step: remove, tree (with files), folders (the tree without files),
    // create, rename (to "second"). error: the error number of a refusal.
    void steps_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("error"); // 0: done
        // Paths that must have vanished afterwards, relative to root. An entry stands for what
        // lies below it as well, so "dir" also covers dir/file.txt and dir/sub.
        QTest::addColumn<QStringList>("gone");
        QTest::newRow("remove a file") << "remove" << "dir/file.txt" << "" << 0 << QStringList { "dir/file.txt" };
        QTest::newRow("remove a link as the link") << "remove" << "link" << "" << 0 << QStringList { "link" };
        QTest::newRow("remove behind a link") << "remove" << "link/file.txt" << "" << ELOOP << QStringList();
        QTest::newRow("remove a non-empty folder") << "remove" << "dir" << "" << ENOTEMPTY << QStringList();
        // dir/inner leads outside, so this row fails if the removal goes through the link instead
        // of deleting the link itself.
        QTest::newRow("tree with a link inside") << "tree" << "dir" << "" << 0 << QStringList { "dir" };
        QTest::newRow("tree that is a link") << "tree" << "link" << "" << 0 << QStringList { "link" };
        QTest::newRow("tree behind a link") << "tree" << "link/sub" << "" << ELOOP << QStringList();
        // A refusal can still have changed something: the empty dir/sub goes, then dir itself
        // fails with ENOTEMPTY because file.txt and inner remain. That is why this row has both an
        // error and a gone entry.
        QTest::newRow("folders only") << "folders" << "dir" << "" << ENOTEMPTY << QStringList { "dir/sub" };
        QTest::newRow("folders only of a link") << "folders" << "link" << "" << ENOTDIR << QStringList();
        QTest::newRow("create beside") << "create" << "dir/new" << "" << 0 << QStringList();
        QTest::newRow("create behind a link") << "create" << "link/new" << "" << ELOOP << QStringList();
        QTest::newRow("create where one is") << "create" << "dir/file.txt" << "" << EEXIST << QStringList();
        QTest::newRow("rename a link as the link") << "rename" << "link" << "moved" << 0 << QStringList { "link" };
        QTest::newRow("rename from behind a link") << "rename" << "link/file.txt" << "x" << ELOOP << QStringList();
        QTest::newRow("rename to behind a link") << "rename" << "dir/file.txt" << "link/x" << ELOOP << QStringList();
    }

    void steps()
    {
        QFETCH(QString, step);
        QFETCH(QString, path);
        QFETCH(QString, second);
        QFETCH(int, error);
        QFETCH(QStringList, gone);
        const QStringList outsideBefore = listing(m_outside);
        const QStringList before = listing(m_root);
        // Guards the table itself, since a misspelt gone entry would otherwise count as removed
        // from the start. exists() follows links and is false for a dangling one, hence the second
        // test.
        QVERIFY(std::all_of(gone.cbegin(), gone.cend(), [&](const QString &entry) {
            return QFileInfo::exists(at(entry)) || QFileInfo(at(entry)).isSymLink(); }));

        int got = 0;
        bool done = false;
        if (step == QLatin1String("remove"))
            done = removeEntryBelow(m_root, at(path), &got);
        else if (step == QLatin1String("tree"))
            done = removeTreeBelow(m_root, at(path), true, &got);
        else if (step == QLatin1String("folders"))
            done = removeTreeBelow(m_root, at(path), false, &got);
        else if (step == QLatin1String("create"))
            done = createEntryBelow(m_root, at(path), false, &got);
        else
            done = renameBelow(m_root, at(path), at(second), &got);
        // The return value must agree with the row first. The error number is compared only after
        // a refusal, so a successful call is not held to a value in got.
        QCOMPARE(done, error == 0);
        if (!done)
            QCOMPARE(got, error);

        QCOMPARE(listing(m_outside), outsideBefore);
        // Inside, only what the row names is gone (and a renamed entry
        // under its new name).
        QStringList expected;
        // Builds the listing that should remain by dropping the lines of gone entries from the one
        // taken before the step.
        for (const QString &line : before) {
            // The path ends at the first blank: "dir/file.txt inside" gives "dir/file.txt". This
            // holds only while no name in the tree contains a blank.
            const QString listed = line.section(QLatin1Char(' '), 0, 0);
            // An entry matches itself or something below it. The added slash keeps "dir" from also
            // matching a neighbour such as "dir2".
            const bool went = std::any_of(gone.cbegin(), gone.cend(), [&listed](const QString &entry) {
                return listed == entry || listed.startsWith(entry + QLatin1Char('/'));
            });
            if (!went)
                expected << line;
        }
        // The one rename that succeeds moves root/link, so the new line is written as a link to
        // m_outside. A row that renames a plain file successfully would need a different line
        // here.
        if (step == QLatin1String("rename") && done) {
            expected << second + QLatin1String(" -> ") + m_outside;
            expected.sort();
        } else if (step == QLatin1String("create") && done) {
            // A new empty file is listed as its path, a blank and no bytes, so "dir/new" becomes
            // "dir/new " with the blank kept.
            expected << path + QLatin1Char(' ');
            expected.sort();
        }
        QCOMPARE(listing(m_root), expected);
    }
};

VNX_TEST_MAIN_CORE(tst_LinkSafe)
#include "tst_linksafe.moc"
