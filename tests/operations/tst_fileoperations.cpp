/*
 * Runs the updater's file operations on small trees in temporary directories and compares the
 * trees before and after. Tables describe a tree as short strings in which "@D@" stands for the
 * directory; build() makes the tree, at() puts in the real path, mismatch() checks named entries
 * and manifest() captures a whole tree for an exact comparison. The common course is build,
 * manifest, create() by name, setArguments(), backup(), performOperation(), undoOperation() and
 * the end of the object, with checks in between, since the end of an operation can touch files
 * too. Some tests send an operation through its stored XML form into a fresh object, as a later
 * uninstallation would. Others run it in a helper process under a file-size limit, as another user
 * or on a read-only mount, and read the result from the lines it prints.
 */
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "operations/appendfileoperation.h"
#include "operations/copydirectoryoperation.h"
#include "operations/copyoperation.h"
#include "operations/createlinkoperation.h"
#include "operations/deleteoperation.h"
#include "operations/fileoperationutils.h"
#include "operations/linereplaceoperation.h"
#include "operations/mkdiroperation.h"
#include "operations/moveoperation.h"
#include "operations/prependfileoperation.h"
#include "operations/replaceoperation.h"
#include "operations/rmdiroperation.h"
#include "operations/simplemovefileoperation.h"
#include "operations/updateoperationfactory.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QScopedPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <unistd.h>

using namespace RzUpdater;

namespace {

// The tables are filled before a test has its temporary directory, so paths, link targets and
// expected messages carry this token until at() replaces it. manifest() does the reverse for link
// targets.
const QString Dir = QStringLiteral("@D@");

// The text is taken by value, so the replacement works on a copy and the table's string stays as
// it is. Each occurrence is replaced, which messages naming two paths need: with root /tmp/t,
// "@D@/a to @D@/b" becomes "/tmp/t/a to /tmp/t/b". Text without the token comes back unchanged.
QString at(QString text, const QString &root)
{
    return text.replace(Dir, root);
}

// The inner call picks the overload for a single string. Arguments that are no paths, such as
// "forceOverwrite", pass through because they lack the token.
QStringList at(QStringList texts, const QString &root)
{
    for (QString &text : texts)
        text = at(text, root);
    return texts;
}

// Fixture entries: "path=bytes" a file (percent-encoded bytes, an optional
// "#mode" in octal), "path/" a directory, "path->target" a symbolic link.
void build(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        // The arrow is looked for before the equals sign, so an entry with "->" is a link even if
        // its target has a "=" in it. Both tests ask for a position above 0, so a path must stand
        // in front of the sign.
        const int arrow = entry.indexOf(QLatin1String("->"));
        const int equals = entry.indexOf(QLatin1Char('='));
        if (arrow > 0) {
            const QString link = root + QLatin1Char('/') + entry.left(arrow);
            // Parents are made on the way, which lets a fixture name only its leaves:
            // "x/data/sub/.g=G" is enough for x, x/data and x/data/sub.
            QDir().mkpath(QFileInfo(link).path());
            // The target is not checked for existence, so a fixture can hold a dangling link, or
            // list a link ahead of the file it points to.
            QVERIFY(QFile::link(at(entry.mid(arrow + 2), root), link));
        } else if (equals > 0) {
            const QString path = root + QLatin1Char('/') + entry.left(equals);
            QString bytes = entry.mid(equals + 1);
            // The last "#" splits off the mode: "A#644" gives the bytes "A" and the mode 644.
            // Content with a "#" of its own must write it as %23, because the split comes before
            // the decoding. Without a "#" the file keeps the permissions it was created with.
            const int hash = bytes.lastIndexOf(QLatin1Char('#'));
            const QString mode = hash >= 0 ? bytes.mid(hash + 1) : QString();
            if (hash >= 0)
                bytes.truncate(hash);
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
            file.write(QByteArray::fromPercentEncoding(bytes.toLatin1()));
            file.close();
            if (!mode.isEmpty()) {
                const int m = mode.toInt(nullptr, 8);
                // Qt keeps the owner, group and other permissions in separate hex digits, with the
                // owner's at bit 12, the group's at bit 4 and the others' at bit 0. Octal 640 thus
                // becomes 0x6000 | 0x40 | 0 = 0x6040, and 751 becomes 0x7051. The digit at bit 8,
                // for the current user, is left at zero.
                const int bits = ((m >> 6) & 7) << 12 | ((m >> 3) & 7) << 4 | (m & 7);
                QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(bits)));
            }
        } else {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + entry));
        }
    }
}

// One line per entry below root: its path, kind, permissions and bytes or
// link target. Two trees are the same when their manifests are.
QStringList manifest(const QString &root)
{
    QStringList lines;
    // Hidden brings in dot files, and System brings in dangling links, which would otherwise be
    // left out of the comparison. Links to directories are listed but not entered, so a tree
    // outside that is reached through a link does not show up here.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString path = QDir(root).relativeFilePath(info.absoluteFilePath());
        // Links have to be handled first: isDir() and permissions() follow a link and would
        // describe its target, and a dangling link has no target to describe.
        if (info.isSymLink()) {
            lines << path + QLatin1String(" -> ") + QString(info.symLinkTarget()).replace(root, Dir);
            continue;
        }
        // This is Qt's permission value in hex, not an octal mode, and is meant for comparison
        // with another manifest. Because it is part of the line, an undo that brings back the
        // bytes but not the permissions is noticed.
        const QString mode = QString::number(int(info.permissions()), 16);
        if (info.isDir()) {
            lines << path + QLatin1String("/ ") + mode;
        } else {
            // The content is percent-encoded below, so line ends, zero bytes and invalid text stay
            // on one printable line and a failed comparison can be read.
            QFile file(info.absoluteFilePath());
            file.open(QIODevice::ReadOnly);
            lines << path + QLatin1Char(' ') + mode + QLatin1Char(' ')
                    + QString::fromLatin1(file.readAll().toPercentEncoding());
        }
    }
    // The iterator delivers entries in the file system's own order, which can differ between two
    // equal trees, so the lines are sorted to make the lists comparable.
    lines.sort();
    return lines;
}

// Checks entries in the fixture notation, plus "!path" for an absent one;
// returns what differs, or nothing.
QString mismatch(const QString &root, const QStringList &entries)
{
    // Only the entries named are looked at, and the first that differs is returned. Extra files go
    // unnoticed, so a test that must rule them out compares manifests instead. An empty list
    // matches any tree.
    for (const QString &entry : entries) {
        if (entry.startsWith(QLatin1Char('!'))) {
            const QFileInfo info(root + QLatin1Char('/') + entry.mid(1));
            // exists() follows links and says no for a dangling one, so the link itself is asked
            // for as well.
            if (info.exists() || info.isSymLink())
                return entry + QLatin1String(": exists");
            continue;
        }
        const int arrow = entry.indexOf(QLatin1String("->"));
        const int equals = entry.indexOf(QLatin1Char('='));
        if (arrow > 0) {
            const QFileInfo info(root + QLatin1Char('/') + entry.left(arrow));
            // The target must match exactly after the token is replaced. If something other than a
            // link stands there, its target is empty and the message ends after "link is ".
            if (!info.isSymLink() || info.symLinkTarget() != at(entry.mid(arrow + 2), root))
                return entry + QLatin1String(": link is ") + info.symLinkTarget();
        } else if (equals > 0) {
            QFile file(root + QLatin1Char('/') + entry.left(equals));
            // A directory or an unreadable file at this path cannot be opened either and is
            // reported with the same word.
            if (!file.open(QIODevice::ReadOnly))
                return entry + QLatin1String(": missing");
            // There is no "#mode" part in this notation, unlike in build(): everything after the
            // first "=" is content, so "a=A#644" would expect the five bytes "A#644". Permissions
            // are compared through manifest().
            const QByteArray expected = QByteArray::fromPercentEncoding(entry.mid(equals + 1).toLatin1());
            const QByteArray actual = file.readAll();
            if (actual != expected)
                return entry + QLatin1String(": holds ") + QString::fromLatin1(actual.toPercentEncoding());
        } else if (!QFileInfo(root + QLatin1Char('/') + entry).isDir()) {
            // isDir() follows links, so a link to a directory passes here. Use the "->" form where
            // the difference matters.
            return entry + QLatin1String(": no directory");
        }
    }
    return QString();
}

// The callers hold the result in a QScopedPointer and so decide when the operation ends. That
// moment is part of several tests, because an operation's backups go with it.
UpdateOperation *create(const QString &name)
{
    return UpdateOperationFactory::instance().create(name);
}

// Exact text, or a prefix when the expectation ends with "*".
bool textMatches(const QString &actual, const QString &expected)
{
    // The star covers the part of a message that comes from the system or a library. "Could not
    // write to file /t/f: *" accepts any text that begins with "Could not write to file /t/f: ". A
    // star elsewhere in the expectation is compared literally.
    if (expected.endsWith(QLatin1Char('*')))
        return actual.startsWith(expected.chopped(1));
    return actual == expected;
}

// Common file systems allow 255 bytes in a name. These 250 fit, but the suffix adds 7 and makes
// 257, so the file can exist while a backup beside it cannot.
const QString LongName = QString(250, QLatin1Char('n')); // no room for a ".XXXXXX" suffix

} // namespace

// Qt Test fills the table of a test from the slot with the same name plus "_data" and then runs
// the test once for each row. The tests share no fields: each builds its own directory, so rows
// can be run singly or in a different order.
class tst_FileOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig());
        // create() asks the factory for these five by the strings used in the tables, so they have
        // to be registered before a row names them. Qt Test runs this slot ahead of all tests, and
        // a failure in it keeps the tests from running.
        auto &factory = UpdateOperationFactory::instance();
        factory.registerCreator<Varnix::SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
        factory.registerCreator<Varnix::CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
        factory.registerCreator<Varnix::ReplaceOperation>(QStringLiteral("Replace"));
        factory.registerCreator<Varnix::LineReplaceOperation>(QStringLiteral("LineReplace"));
        factory.registerCreator<Varnix::CreateLinkOperation>(QStringLiteral("CreateLink"));
    }

    void factoryNames()
    {
        // A clone has to report the same name as the operation it came from, because that name is
        // what the factory is asked for.
        const QStringList names{"Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile", "PrependFile"};
        for (const QString &name : names) {
            QScopedPointer<UpdateOperation> op(create(name));
            QVERIFY2(op, qPrintable(name));
            QCOMPARE(op->name(), name);
            QScopedPointer<UpdateOperation> copy(op->clone());
            QCOMPARE(copy->name(), name);
        }
        QScopedPointer<UpdateOperation> rmdir(create(QStringLiteral("Rmdir")));
        // A fresh Rmdir already carries the value as false, before anything has been performed, so
        // that an undo can tell a removal that happened from one that did not.
        QCOMPARE(rmdir->value(QStringLiteral("removed")), QVariant(false));
    }

    void performAndUndo_data()
    {
        QTest::addColumn<QStringList>("fixture");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("afterPerform");
        QTest::addColumn<QStringList>("afterUndo"); // empty: the tree as before
        // The tree after the undo of the stored form in a fresh object, when
        // it differs from afterUndo (the backups went with the first object).
        QTest::addColumn<QStringList>("afterStoredUndo");

        // An empty list has a meaning that depends on its column: no files as a fixture, the tree
        // exactly as before in afterUndo, and the same result as afterUndo in afterStoredUndo.
        const QStringList none;
        QTest::newRow("copy-new") << QStringList{"a.txt=A"} << "Copy"
            << QStringList{"@D@/a.txt", "@D@/b.txt"} << QStringList{"a.txt=A", "b.txt=A"} << none << none;
        // The two modes differ, so the manifest comparison after the direct undo shows that the
        // old file came back with its own permissions as well as its bytes. In the stored round
        // the backup is gone, and undo can only take the copy away.
        QTest::newRow("copy-over-existing") << QStringList{"a.txt=new#755", "b.txt=old#600"} << "Copy"
            << QStringList{"@D@/a.txt", "@D@/b.txt"} << QStringList{"b.txt=new"} << none
            << QStringList{"a.txt=new", "!b.txt"};
        // A destination that ends in a slash names a directory, and the source's file name is
        // added to it, which gives d/a.txt.
        QTest::newRow("copy-into-directory") << QStringList{"a.txt=A", "d/"} << "Copy"
            << QStringList{"@D@/a.txt", "@D@/d/"} << QStringList{"d/a.txt=A"} << none << none;
        QTest::newRow("move-new") << QStringList{"a.txt=A"} << "Move"
            << QStringList{"@D@/a.txt", "@D@/b.txt"} << QStringList{"!a.txt", "b.txt=A"} << none << none;
        // The undo of the stored form can still move the file back to a.txt, because its content
        // now lies in b.txt. The overwritten "B" is lost with the backup.
        QTest::newRow("move-over-existing") << QStringList{"a.txt=A", "b.txt=B"} << "Move"
            << QStringList{"@D@/a.txt", "@D@/b.txt"} << QStringList{"!a.txt", "b.txt=A"} << none
            << QStringList{"a.txt=A", "!b.txt"};
        // After a Delete the backup holds the one remaining copy of the content, so the undo of
        // the stored form succeeds without bringing the file back.
        QTest::newRow("delete") << QStringList{"a.bin=%00%FF#640"} << "Delete"
            << QStringList{"@D@/a.bin"} << QStringList{"!a.bin"} << none << QStringList{"!a.bin"};
        // Undo has to take away b and c, which the operation made, and stop at a, which was there
        // before.
        QTest::newRow("mkdir-below-existing") << QStringList{"a/"} << "Mkdir"
            << QStringList{"@D@/a/b/c"} << QStringList{"a/b/c/"} << none << none;
        // Mkdir succeeds on a directory that exists, and its undo must not remove it, because the
        // operation did not make it.
        QTest::newRow("mkdir-existing") << QStringList{"a/f=F"} << "Mkdir"
            << QStringList{"@D@/a"} << QStringList{"a/f=F"} << none << none;
        QTest::newRow("mkdir-backslashes") << none << "Mkdir"
            << QStringList{"@D@\\a\\b"} << QStringList{"a/b/"} << none << none;
        QTest::newRow("rmdir") << QStringList{"a/b/"} << "Rmdir"
            << QStringList{"@D@/a/b"} << QStringList{"!a/b", "a/"} << none << none;
        // The bytes 0D 0A must come through both the append and the undo untouched, and the
        // manifest also asks for mode 600 after the undo. The empty last column demands the same
        // of the stored form.
        QTest::newRow("append-existing") << QStringList{"f.txt=one%0D%0A#600"} << "AppendFile"
            << QStringList{"@D@/f.txt", "two"} << QStringList{"f.txt=one%0D%0Atwo"} << none << none;
        QTest::newRow("append-new-file") << none << "AppendFile"
            << QStringList{"@D@/new.txt", "x"} << QStringList{"new.txt=x"} << none << none;
        QTest::newRow("prepend-binary") << QStringList{"f.bin=%00%FFz#751"} << "PrependFile"
            << QStringList{"@D@/f.bin", "head"} << QStringList{"f.bin=head%00%FFz"} << none << none;
        QTest::newRow("simplemove-new") << QStringList{"a=A"} << "SimpleMoveFile"
            << QStringList{"@D@/a", "@D@/b"} << QStringList{"!a", "b=A"} << none << none;
        // SimpleMoveFile brings the moved file back but not the one it overwrote, so "b" is
        // missing after both kinds of undo.
        QTest::newRow("simplemove-over-existing") << QStringList{"a=A", "b=B"} << "SimpleMoveFile"
            << QStringList{"@D@/a", "@D@/b"} << QStringList{"!a", "b=A"}
            << QStringList{"a=A", "!b"} << none;
        // Without a slash at its end, the target is taken as a name beside which the copy goes:
        // "y/out" puts the folder at y/data, not y/out/data. With the slash, as in the next row,
        // it lands in y/out/data.
        QTest::newRow("copydir-beside-target")
            << QStringList{"x/data/f.txt=F#700", "x/data/sub/.g=G", "y/out/"} << "CopyDirectory"
            << QStringList{"@D@/x/data", "@D@/y/out"}
            << QStringList{"y/data/f.txt=F", "y/data/sub/.g=G", "!y/out/data"} << none << none;
        // The empty target existed before: undo must leave it.
        QTest::newRow("copydir-into-target") << QStringList{"x/data/f.txt=F", "y/out/"}
            << "CopyDirectory" << QStringList{"@D@/x/data", "@D@/y/out/"}
            << QStringList{"y/out/data/f.txt=F"} << none << none;
        // A link that points below the source's parent is moved along with the copy. The parent
        // @D@/x becomes @D@/y/z, so "in" goes to y/z/data/f and "gone" to y/z/nothing, even though
        // nothing is there. The target x2/f only begins with the same letters and stays, so the
        // prefix must end at a whole path component.
        QTest::newRow("copydir-links")
            << QStringList{"x/data/f=F", "x/data/in->@D@/x/data/f", "x/data/out->@D@/x2/f",
                           "x/data/gone->@D@/x/nothing", "x2/f=G", "y/z/"}
            << "CopyDirectory" << QStringList{"@D@/x/data", "@D@/y/z/"}
            << QStringList{"y/z/data/in->@D@/y/z/data/f", "y/z/data/out->@D@/x2/f",
                           "y/z/data/gone->@D@/y/z/nothing"} << none << none;
        // Undo removes what was copied, and the folder that held it once that is empty. The
        // overwritten "old" does not come back, so the whole of y/data is absent afterwards.
        QTest::newRow("copydir-force-overwrite") << QStringList{"x/data/f=new", "y/data/f=old"}
            << "CopyDirectory" << QStringList{"@D@/x/data", "@D@/y/", "forceOverwrite"}
            << QStringList{"y/data/f=new"} << QStringList{"!y/data", "x/data/f=new"} << none;
        // Replace reports success on undo but leaves the edited text in the file, so "aaaaaa" is
        // expected after both rounds. LineReplace behaves the same way in the next row.
        QTest::newRow("replace") << QStringList{"f=aaa#604"} << "Replace"
            << QStringList{"@D@/f", "a", "aa"} << QStringList{"f=aaaaaa"} << QStringList{"f=aaaaaa"} << none;
        QTest::newRow("linereplace") << QStringList{"f=Key=1%0A"} << "LineReplace"
            << QStringList{"@D@/f", "Key=", "Key=2"} << QStringList{"f=Key=2%0A"}
            << QStringList{"f=Key=2%0A"} << none;
        QTest::newRow("copydir-empty-folder") << QStringList{"x/data/f=F", "x/data/empty/", "y/"}
            << "CopyDirectory" << QStringList{"@D@/x/data", "@D@/y/"}
            << QStringList{"y/data/f=F", "y/data/empty/"} << none << none;
        // The first argument is the link and the second its target. The folders b and c are made
        // for the link, and undo has to take them away again while leaving a.
        QTest::newRow("createlink-parents") << QStringList{"t/f=F", "a/"} << "CreateLink"
            << QStringList{"@D@/a/b/c/link", "@D@/t"} << QStringList{"a/b/c/link->@D@/t"}
            << none << none;
        QTest::newRow("createlink-existing-parent") << QStringList{"t/", "a/"} << "CreateLink"
            << QStringList{"@D@/a/link", "@D@/t"} << QStringList{"a/link->@D@/t"} << none << none;
    }

    void performAndUndo()
    {
        QFETCH(QStringList, fixture);
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, afterPerform);
        QFETCH(QStringList, afterUndo);
        QFETCH(QStringList, afterStoredUndo);

        // Once undone by the operation that performed, once by a fresh one
        // restored from the stored form after the first was destroyed, as an
        // uninstallation in a later run does.
        for (const bool restored : {false, true}) {
            // The table's value is overwritten for the rest of the loop, which works because the
            // direct round comes first and the restored one last.
            if (restored && !afterStoredUndo.isEmpty())
                afterUndo = afterStoredUndo;
            // Each round needs a tree of its own, because the first one leaves its directory
            // performed upon and undone.
            QTemporaryDir dir;
            const QString root = dir.path();
            build(root, fixture);
            const QStringList before = manifest(root);

            QScopedPointer<UpdateOperation> op(create(operation));
            op->setArguments(at(arguments, root));
            // The order is part of the contract: backup() has to see the old destination before
            // performOperation() replaces it, and in these rows it must not report an error.
            op->backup();
            QCOMPARE(op->error(), 0);
            QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
            QString failure = mismatch(root, afterPerform);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));

            if (restored) {
                const QString xml = op->toXml().toString();
                // The names have to be read before the operation is replaced, since they are gone
                // with it. An operation without such a value gives an empty string, which the
                // check below lets pass.
                const QStringList backups{op->value(QStringLiteral("backupOfExistingDestination")).toString(),
                    op->value(QStringLiteral("backupOfExistingFile")).toString()};
                // The new object is created before reset() destroys the old one, so both exist for
                // a moment. The destruction of the first has to delete its backups, which the next
                // check confirms.
                op.reset(create(operation));
                for (const QString &backup : backups)
                    QVERIFY2(backup.isEmpty() || !QFile::exists(backup), qPrintable(backup));
                QVERIFY(op->fromXml(xml));
                // A backup named in the stored form but gone is logged, and
                // the undo still succeeds.
                if (op->hasValue(QStringLiteral("backupOfExistingDestination"))) {
                    // ignoreMessage() also makes the test fail if the warning does not appear, so
                    // it is set only when the stored form still names a backup. By storedForm(),
                    // Move keeps that value and Copy drops it.
                    QTest::ignoreMessage(QtWarningMsg,
                        QRegularExpression(QStringLiteral("^The backup .* is gone")));
                }
            }
            QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));
            // A filled list checks just the entries it names. An empty one asks for more: the
            // complete manifest, with permissions and without leftovers, has to equal the earlier
            // one.
            failure = afterUndo.isEmpty() ? QString() : mismatch(root, afterUndo);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            if (afterUndo.isEmpty())
                QCOMPARE(manifest(root), before);

            // Destroying an undone operation must not touch the restored tree.
            const QStringList undone = manifest(root);
            op.reset();
            QCOMPARE(manifest(root), undone);
        }
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        // The fixture is the same for all rows and is built in argumentErrors(). The expected
        // texts carry the token too, because messages quote the paths as they were given.
        const QString a = QStringLiteral("@D@/a.txt");
        const QString b = QStringLiteral("@D@/b.txt");
        const QString d = QStringLiteral("@D@/d");
        QTest::newRow("copy-one") << "Copy" << QStringList{a} << 1
            << "Invalid arguments: 1 arguments given, 2 expected.";
        QTest::newRow("copy-three") << "Copy" << QStringList{a, b, d} << 1
            << "Invalid arguments: 3 arguments given, 2 expected.";
        QTest::newRow("move-one") << "Move" << QStringList{a} << 1
            << "Invalid arguments: 1 arguments given, 2 expected.";
        QTest::newRow("delete-two") << "Delete" << QStringList{a, b} << 1
            << "Invalid arguments: 2 arguments given, 1 expected.";
        QTest::newRow("mkdir-none") << "Mkdir" << QStringList() << 1
            << "Invalid arguments: 0 arguments given, 1 expected.";
        QTest::newRow("rmdir-two") << "Rmdir" << QStringList{d, d} << 1
            << "Invalid arguments: 2 arguments given, 1 expected.";
        QTest::newRow("appendfile-three") << "AppendFile" << QStringList{a, "x", "y"} << 1
            << "Invalid arguments in AppendFile: 3 arguments given, exactly 2 expected.";
        QTest::newRow("prependfile-one") << "PrependFile" << QStringList{a} << 1
            << "Invalid arguments: 1 arguments given, 2 expected.";
        QTest::newRow("simplemove-one") << "SimpleMoveFile" << QStringList{a} << 1
            << "Invalid arguments in SimpleMoveFile: 1 arguments given, exactly 2 expected.";
        // The number of arguments is right here but one is empty, which is reported with 128
        // rather than the 1 used in the other rows.
        QTest::newRow("simplemove-empty") << "SimpleMoveFile" << QStringList{a, ""} << 128
            << "None of the arguments can be empty: source '@D@/a.txt', target ''.";
        QTest::newRow("copydir-one") << "CopyDirectory" << QStringList{d} << 1
            << "Invalid arguments in CopyDirectory: 1 arguments given, 2 or 3 expected "
               "(<source> <target> [forceOverwrite]).";
        // The third argument is compared with its case, so "forceoverwrite" is refused and not
        // taken as a copy without force.
        QTest::newRow("copydir-lowercase-force") << "CopyDirectory"
            << QStringList{d, "@D@/e", "forceoverwrite"} << 1
            << "Invalid argument in CopyDirectory: Third argument needs to be forceOverwrite, "
               "if specified";
        QTest::newRow("copydir-file-source") << "CopyDirectory" << QStringList{a, d} << 1
            << "Invalid arguments in CopyDirectory: Directories are invalid: @D@/a.txt @D@/d";
        // The trailing slash makes the destination "@D@/" plus "d", which is the source itself.
        // Force must not get past this, or the folder would be overwritten with its own content.
        QTest::newRow("copydir-onto-itself") << "CopyDirectory"
            << QStringList{d, "@D@/", "forceOverwrite"} << 1
            << "Invalid arguments in CopyDirectory: Directories are invalid: @D@/d @D@/";
        // Without a slash the copy goes beside d/sub, to d/d, which lies inside the source. The
        // walk through the source would then meet its own copies.
        QTest::newRow("copydir-into-itself") << "CopyDirectory" << QStringList{d, "@D@/d/sub"} << 1
            << "Invalid arguments in CopyDirectory: Directories are invalid: @D@/d @D@/d/sub";
        // e/into leads back into d: the copy would land in its own source.
        QTest::newRow("copydir-into-itself-through-link") << "CopyDirectory"
            << QStringList{d, "@D@/e/into/"} << 1
            << "Invalid arguments in CopyDirectory: Directories are invalid: @D@/d @D@/e/into/";
        QTest::newRow("replace-two") << "Replace" << QStringList{a, "x"} << 1
            << "Invalid arguments in Replace: 2 arguments given, exactly 3 expected.";
        QTest::newRow("linereplace-four") << "LineReplace" << QStringList{a, "x", "y", "z"} << 1
            << "Invalid arguments in LineReplace: 4 arguments given, exactly 3 expected.";
    }

    // A wrong call reports itself and leaves every file as it was, through
    // backup, perform, undo and the operation's end.
    void argumentErrors()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, text);

        QTemporaryDir dir;
        const QString root = dir.path();
        build(root, {"a.txt=A", "b.txt=B", "d/f=F", "d/sub/", "e/into->@D@/d/sub"});
        const QStringList before = manifest(root);

        QScopedPointer<UpdateOperation> op(create(operation));
        op->setArguments(at(arguments, root));
        // The result of backup() is not checked, since it also sees the wrong arguments. What
        // counts is that it leaves the files alone and that performOperation() reports the
        // expected code and text.
        op->backup();
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), code);
        QCOMPARE(op->errorString(), at(text, root));
        QCOMPARE(manifest(root), before);
        // The return value is left open here. An undo after a refused call may succeed or fail,
        // but it must not change the tree.
        op->undoOperation();
        op.reset();
        QCOMPARE(manifest(root), before);
    }

    void failuresKeepFiles_data()
    {
        QTest::addColumn<QStringList>("fixture");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text"); // a trailing "*" matches any rest

        // The token and the long name together form the path. The text columns are built from the
        // same string, so at() puts the real directory into the arguments and the messages alike.
        const QString longPath = QStringLiteral("@D@/") + LongName;
        // The destination exists while the source is missing. backup() may have dealt with b.txt
        // by the time perform fails, so undo has to leave it with its old content.
        QTest::newRow("copy-missing-source") << QStringList{"b.txt=B"} << "Copy"
            << QStringList{"@D@/a.txt", "@D@/b.txt"} << "Could not copy a non-existent file: @D@/a.txt";
        QTest::newRow("move-missing-source") << QStringList{"b.txt=B"} << "Move"
            << QStringList{"@D@/a.txt", "@D@/b.txt"} << "Could not copy @D@/a.txt to @D@/b.txt: *";
        QTest::newRow("copy-cannot-backup") << QStringList{"a=A", LongName + "=old"} << "Copy"
            << QStringList{"@D@/a", longPath} << "Could not backup file " + longPath + ".";
        QTest::newRow("move-cannot-backup") << QStringList{"a=A", LongName + "=old"} << "Move"
            << QStringList{"@D@/a", longPath} << "Could not backup file " + longPath + ".";
        QTest::newRow("delete-cannot-backup") << QStringList{LongName + "=old"} << "Delete"
            << QStringList{longPath} << "Cannot create backup of " + longPath + ": *";
        // A directory cannot be backed up as a file, and without a backup Delete has to leave it
        // and its content in place.
        QTest::newRow("delete-directory") << QStringList{"d/f=F"} << "Delete"
            << QStringList{"@D@/d"} << "Cannot create backup of @D@/d: *";
        QTest::newRow("append-cannot-backup") << QStringList{LongName + "=old"} << "AppendFile"
            << QStringList{longPath, "x"} << "Cannot backup file " + longPath + ": *";
        QTest::newRow("append-under-file") << QStringList{"f=F"} << "AppendFile"
            << QStringList{"@D@/f/x", "t"} << "Could not open file '@D@/f/x' for writing: *";
        QTest::newRow("prepend-cannot-backup") << QStringList{LongName + "=old"} << "PrependFile"
            << QStringList{longPath, "x"} << "Cannot backup file " + longPath + ": *";
        QTest::newRow("prepend-missing") << QStringList() << "PrependFile"
            << QStringList{"@D@/none", "x"} << "Could not open file @D@/none for reading: *";
        QTest::newRow("mkdir-under-file") << QStringList{"f=F"} << "Mkdir"
            << QStringList{"@D@/f/sub"} << "Could not create folder @D@/f/sub: Unknown error.";
        QTest::newRow("rmdir-not-empty") << QStringList{"d/f=F"} << "Rmdir"
            << QStringList{"@D@/d"} << "Could not remove folder @D@/d: Directory not empty";
        QTest::newRow("rmdir-missing") << QStringList() << "Rmdir"
            << QStringList{"@D@/d"} << "Could not remove folder @D@/d: The folder does not exist.";
        // Without forceOverwrite an existing file stops the copy. Undo must not take y/data/f for
        // a file it copied and delete it.
        QTest::newRow("copydir-existing-file") << QStringList{"x/data/f=new", "y/data/f=old"}
            << "CopyDirectory" << QStringList{"@D@/x/data", "@D@/y/"}
            << "Could not copy @D@/x/data/f to @D@/y/data/f, error was: *";
        // The same holds for a link: where the link would go there is a regular file, and it has
        // to survive with the text "old".
        QTest::newRow("copydir-existing-link-destination")
            << QStringList{"x/data/l->@D@/x/data/t", "x/data/t=T", "y/data/l=old"} << "CopyDirectory"
            << QStringList{"@D@/x/data", "@D@/y/"}
            << "Could not copy @D@/x/data/l to @D@/y/data/l, error was: *";
        // Force replaces files, not directories. The folder y/data/f stands where a file is
        // wanted, and its content "keep" must still be there afterwards.
        QTest::newRow("copydir-overwrite-directory") << QStringList{"x/data/f=new", "y/data/f/g=keep"}
            << "CopyDirectory" << QStringList{"@D@/x/data", "@D@/y/", "forceOverwrite"}
            << "Failed to overwrite @D@/y/data/f";
        QTest::newRow("replace-missing") << QStringList() << "Replace"
            << QStringList{"@D@/none", "a", "b"} << "Failed to open @D@/none for reading";
        QTest::newRow("replace-directory") << QStringList{"d/"} << "Replace"
            << QStringList{"@D@/d", "a", "b"} << "Failed to open @D@/d for reading";
        QTest::newRow("linereplace-missing") << QStringList() << "LineReplace"
            << QStringList{"@D@/none", "a", "b"} << "Failed to open '@D@/none' for reading.";
    }

    // Run as the engine runs a failing step: backup, perform fails with 128,
    // undo. Nothing that existed before may be lost or changed.
    void failuresKeepFiles()
    {
        QFETCH(QStringList, fixture);
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);

        QTemporaryDir dir;
        const QString root = dir.path();
        build(root, fixture);
        const QStringList before = manifest(root);

        QScopedPointer<UpdateOperation> op(create(operation));
        op->setArguments(at(arguments, root));
        op->backup();
        QVERIFY(!op->performOperation());
        // The code tells a failure in the work itself, 128, from the 1 that argumentErrors()
        // expects for a wrong call.
        QCOMPARE(op->error(), 128);
        QVERIFY2(textMatches(op->errorString(), at(text, root)), qPrintable(op->errorString()));
        // The tree is compared twice from here, after the undo and after the operation's end, so a
        // file lost when the object drops its backup is caught as well.
        op->undoOperation();
        QCOMPARE(manifest(root), before);
        op.reset();
        QCOMPARE(manifest(root), before);
    }

    void textEdits_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("content"); // percent-encoded
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QByteArray>("expected");

        // The search goes on behind the inserted text, so each of the three "a" turns into "aa"
        // and six result. If inserted text were searched again, the replacing would not come to an
        // end.
        QTest::newRow("replace-each-occurrence-once") << "Replace" << QByteArray("aaa") << "a" << "aa"
            << QByteArray("aaaaaa");
        // The bytes FF and the lone C3 are not valid UTF-8. They have to stay while "a" between
        // them becomes C3 A9, so the file cannot simply be decoded to text and written back.
        QTest::newRow("replace-keeps-invalid-bytes") << "Replace" << QByteArray("x%FFa%C3%0D%0A")
            << "a" << "\\u00e9" << QByteArray("x%FF%C3%A9%C3%0D%0A");
        QTest::newRow("replace-keeps-utf8-mark") << "Replace" << QByteArray("%EF%BB%BFk=%C3%A9")
            << "\\u00e9" << "e" << QByteArray("%EF%BB%BFk=e");
        // The mark FF FE makes the file little-endian UTF-16, so both strings are encoded that
        // way: 62 00 is found and replaced by 63 00 64 00.
        QTest::newRow("replace-utf16le") << "Replace" << QByteArray("%FF%FEa%00b%00")
            << "b" << "cd" << QByteArray("%FF%FEa%00c%00d%00");
        // U+6100 is 61 00 in big-endian order, and these two bytes do occur, but from offset 3,
        // across the units 00 61 and 00 62. A match has to begin on a unit boundary, so the file
        // stays unchanged.
        QTest::newRow("replace-utf16be-not-misaligned") << "Replace"
            << QByteArray("%FE%FF%00a%00b") << "\\u6100" << "x" << QByteArray("%FE%FF%00a%00b");
        QTest::newRow("replace-empty-search") << "Replace" << QByteArray("ab") << "" << "X"
            << QByteArray("ab");
        // A lone surrogate has no valid encoding. If it were turned into a question mark, byte 3F,
        // it would match the one in the file, so such a search has to find nothing.
        QTest::newRow("replace-unencodable-search") << "Replace" << QByteArray("a%3Fb")
            << "\\ud800" << "X" << QByteArray("a%3Fb");
        // A line matches when it begins with the search text after leading blanks, and it is then
        // replaced whole, blanks included. The first two lines become "K" and keep their own CR LF
        // and LF. "x Key=3" has the text further in and stays, but gains the line end it lacked.
        QTest::newRow("linereplace-indented-and-crlf") << "LineReplace"
            << QByteArray("Key=1%0D%0A   Key=2%0Ax Key=3") << "Key=" << "K"
            << QByteArray("K%0D%0AK%0Ax Key=3%0A");
        // Unlike in Replace, an empty search matches here, because each line begins with it. The
        // empty middle line counts too, which gives three times "z".
        QTest::newRow("linereplace-empty-search") << "LineReplace" << QByteArray("a%0A%0Ab%0A")
            << "" << "z" << QByteArray("z%0Az%0Az%0A");
        // The matching line loses its invalid byte FE together with the rest of its text. The line
        // before it, with FF and 00, has to come through byte for byte.
        QTest::newRow("linereplace-keeps-invalid-bytes") << "LineReplace"
            << QByteArray("%FF%00%0AKey=%FE%0A") << "Key=" << "Key=new"
            << QByteArray("%FF%00%0AKey=new%0A");
        // The mark is not part of the first line, so " K" still matches behind its blank. The line
        // end added after "x" is two bytes, 0A 00, in the file's own encoding.
        QTest::newRow("linereplace-utf16le") << "LineReplace"
            << QByteArray("%FF%FE %00K%00%0A%00x%00") << "K" << "L"
            << QByteArray("%FF%FEL%00%0A%00x%00%0A%00");
        // A file of no bytes has no line, so even the empty search has nothing to match and no
        // line end is added.
        QTest::newRow("linereplace-empty-file") << "LineReplace" << QByteArray() << "" << "z"
            << QByteArray();
    }

    // Only the matched bytes change: marks, line ends and bytes that are no
    // valid text stay as they were.
    void textEdits()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, content);
        QFETCH(QString, search);
        QFETCH(QString, replacement);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("f"));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromPercentEncoding(content));
        file.close();

        // "\uXXXX" in the table stands for that UTF-16 code unit.
        const auto decode = [](QString text) {
            const int at = text.indexOf(QLatin1String("\\u"));
            if (at >= 0)
                text.replace(at, 6, QChar(ushort(text.mid(at + 2, 4).toUInt(nullptr, 16))));
            return text;
        };
        QScopedPointer<UpdateOperation> op(create(operation));
        op->setArguments({fileName, decode(search), decode(replacement)});
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The expectation is decoded and encoded again to bring both sides to the same spelling.
        // toPercentEncoding() writes "=" as %3D, so the table's "k=e" would not equal the file's
        // "k%3De" as it stands.
        QCOMPARE(file.readAll().toPercentEncoding(), QByteArray::fromPercentEncoding(expected).toPercentEncoding());
    }

    void writeFailureKeepsFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");

        // Over the child's limit, but small enough to sit in the write buffer
        // until the final flush.
        const QString big(4500, QLatin1Char('b'));
        QTest::newRow("replace") << "Replace" << QStringList{"@D@/f", "a", big}
            << "Failed to open @D@/f for writing";
        QTest::newRow("linereplace") << "LineReplace" << QStringList{"@D@/f", "a", big}
            << "Failed to open '@D@/f' for writing.";
        // The file already holds 101 bytes, so the result would have 101 + 4500 = 4601, above the
        // limit of 4096. The same sum applies to AppendFile in the next row.
        QTest::newRow("prependfile") << "PrependFile" << QStringList{"@D@/f", big}
            << "Could not write to file @D@/f: *";
        QTest::newRow("appendfile") << "AppendFile" << QStringList{"@D@/f", big}
            << "Could not write to file @D@/f: *";
    }

    // A write that runs out of room (here: a file-size limit on a child that
    // runs the operation) is reported, and the file keeps its old bytes; the
    // appended file comes back through undo.
    void writeFailureKeepsFile()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        if (!VnxTest::haveProgram(QStringLiteral("prlimit")))
            QSKIP("prlimit is needed to limit the child's file size");

        QTemporaryDir dir;
        const QString root = dir.path();
        // The old file is 100 letters and a line end, far below the limit, so neither it nor a
        // backup of it runs into the limit. Only the new content does.
        build(root, {"f=" + QString(100, QLatin1Char('a')) + "%0A#640"});
        const QStringList before = manifest(root);

        QByteArray output;
        // prlimit sets the limit and then starts the helper, so the test's own process can still
        // write larger files.
        const int code = VnxTest::run(QStringLiteral("prlimit"),
            QStringList{"--fsize=4096", VnxTest::copyForAnyUser(VnxTest::helperPath(QStringLiteral("fileop"))), operation}
                + at(arguments, root), &output);
        // The helper ends with 0 even when its operation fails. A different code means that it did
        // not run properly, and the operation's own result has to be read from the output.
        QCOMPARE(code, 0);
        const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
        // The first line reads "perform", the returned value as 0 or 1, the error code and the
        // error text.
        const QString expected = QLatin1String("perform 0 128 ") + at(text, root);
        QVERIFY2(textMatches(lines.value(0), expected), output.constData());
        // value() gives an empty string when there is no second line, so a missing undo line is
        // accepted. One that is there has to report success.
        if (lines.value(1).startsWith(QLatin1String("undo")))
            QVERIFY2(lines.value(1).startsWith(QLatin1String("undo 1 ")), output.constData());
        QCOMPARE(manifest(root), before);
    }

    // A failure after files were copied is reported with 128, so that the
    // engine undoes it, and undo removes exactly what was copied.
    void copyDirectoryFailureIsUndone()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        // The copy walks the source in the file system's own order, which
        // may follow the names (hashed) or the order of creation (tmpfs):
        // arrange a file that is listed before the folder that will fail.
        QString first;
        QString second;
        const QString data = root + QLatin1String("/x/data");
        // Two ways to give out the names and two orders of creation make up to four arrangements.
        // The first in which the plain file is listed ahead of the folder is kept.
        for (const auto &names : {qMakePair(QStringLiteral("p"), QStringLiteral("q")),
                                  qMakePair(QStringLiteral("q"), QStringLiteral("p"))}) {
            for (bool fileFirst : {true, false}) {
                // The previous arrangement has to go first, because a name that was a file there
                // is a folder in this one.
                QDir(root + QLatin1String("/x")).removeRecursively();
                const QString file = "x/data/" + names.first + "=F";
                const QString folder = "x/data/" + names.second + "/g=G";
                build(root, fileFirst ? QStringList{file, folder} : QStringList{folder, file});
                QDirIterator order(data, QDir::AllEntries | QDir::Hidden | QDir::System
                    | QDir::NoDotAndDotDot);
                // The first entry the iterator delivers decides. This relies on the operation
                // walking the same folder in the same order shortly afterwards.
                if (QFileInfo(order.next()).fileName() == names.first) {
                    first = names.first;
                    second = names.second;
                    break;
                }
            }
            // The break above leaves just the inner loop. A filled name shows that an arrangement
            // was found and must be kept.
            if (!first.isEmpty())
                break;
        }
        QVERIFY2(!first.isEmpty(), "no arrangement lists the file first");
        // A file stands where the copy needs a folder of that name. The plain file has been copied
        // by then, so the failure comes halfway through the work.
        build(root, {"y/keep=K", "y/data/" + second + "=in the way"});
        const QStringList before = manifest(root);

        Varnix::CopyDirectoryOperation op;
        op.setArguments({root + "/x/data", root + "/y/"});
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(), "Could not create " + root + "/y/data/" + second);
        // The list holds what was copied up to the failure and nothing else. Undo works from it,
        // which is why it has to be in the stored form although perform failed.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList(),
            QStringList{root + "/y/data/" + first});

        Varnix::CopyDirectoryOperation restored;
        QVERIFY(restored.fromXml(op.toXml()));
        QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
        QCOMPARE(manifest(root), before);
        // Undo also clears the list, so the operation no longer claims files that are gone.
        QCOMPARE(restored.value(QStringLiteral("files")).toStringList(), QStringList());
    }

    void objectOperations()
    {
        QTemporaryDir dir;
        build(dir.path(), {"x/data/f=F", "a=A"});

        Varnix::CopyDirectoryOperation copy;
        // The checks go through a QObject pointer to show that the class has its own meta-object
        // with the full name, and that a cast at run time finds the base class.
        QObject *object = &copy;
        QCOMPARE(object->metaObject()->className(), "Varnix::CopyDirectoryOperation");
        QCOMPARE(qobject_cast<RzUpdater::UpdateOperation *>(object), &copy);
        QSignalSpy copied(&copy, &Varnix::CopyDirectoryOperation::outputTextChanged);
        // The slash makes the destination x/ plus data, which is the source itself. This failed
        // call must not emit the signal: the count further down is still 1.
        copy.setArguments({dir.filePath("x/data"), dir.filePath("x/")});
        QVERIFY(!copy.performOperation()); // onto itself
        copy.setArguments({dir.filePath("x/data"), dir.filePath("y")});
        QVERIFY(QDir().mkpath(dir.filePath("y")));
        QVERIFY(copy.performOperation());
        QCOMPARE(copied.count(), 1);
        // The target "y" has no slash at its end, so the copy goes beside it, and the signal names
        // data/f directly below the root.
        QCOMPARE(copied.at(0).at(0).toString(), dir.filePath("data/f"));

        Varnix::SimpleMoveFileOperation move;
        QVERIFY(qobject_cast<RzUpdater::UpdateOperation *>(&move));
        QSignalSpy moved(&move, &Varnix::SimpleMoveFileOperation::outputTextChanged);
        move.setArguments({dir.filePath("a"), dir.filePath("b")});
        QVERIFY(move.performOperation());
        QVERIFY(move.undoOperation());
        // One signal comes from perform and one from undo. The second names the way back, from b
        // to a.
        QCOMPARE(moved.count(), 2);
        QCOMPARE(moved.at(1).at(0).toString(),
            QString("Move '%1' to '%2'.").arg(dir.filePath("b"), dir.filePath("a")));
    }

    void simpleMoveFailureKeepsTarget()
    {
        QTemporaryDir dir;
        build(dir.path(), {"b=B"});
        const QStringList before = manifest(dir.path());
        Varnix::SimpleMoveFileOperation op;
        op.setArguments({dir.filePath("a"), dir.filePath("b")});
        // The source is missing. This operation does not restore an overwritten target, so it has
        // to fail before it touches b.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QVERIFY2(op.errorString().startsWith(QString("Cannot move source '%1' to target '%2': ")
            .arg(dir.filePath("a"), dir.filePath("b"))), qPrintable(op.errorString()));
        QCOMPARE(manifest(dir.path()), before);
    }

    void mkdirUndo_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("uninstallOnly");
        QTest::addColumn<QStringList>("afterUndo");
        // The file "late" is added after perform and does not belong to the operation. Without
        // force, undo fails on the folder that is not empty. With force, everything from a/b down
        // goes, and with uninstall-only just the folder named by the argument.
        QTest::newRow("keeps-foreign-file") << false << false << QStringList{"a/b/c/late=L"};
        QTest::newRow("force-removes-it") << true << false << QStringList{"a/", "!a/b"};
        QTest::newRow("uninstall-only-argument") << true << true << QStringList{"a/b/", "!a/b/c"};
    }

    // A relative argument names the same directory in backup, perform and
    // undo, wherever the process stands.
    void mkdirUndo()
    {
        QFETCH(bool, force);
        QFETCH(bool, uninstallOnly);
        QFETCH(QStringList, afterUndo);

        QTemporaryDir dir;
        build(dir.path(), {"a/", "elsewhere/"});
        const QString previous = QDir::currentPath();
        // The working directory belongs to the whole process and would carry over into later
        // tests. The guard is declared after the temporary directory and so runs first, which
        // means the process has left it before it is deleted.
        const auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(dir.filePath("elsewhere")));

        MkdirOperation op;
        // The path is given relative to the root, such as "tmp/x/a/b/c", while the process stands
        // in "elsewhere". The value checked below shows that the operation resolves it from the
        // root and not from the working directory.
        op.setArguments({QDir::root().relativeFilePath(dir.filePath("a/b/c"))});
        op.backup();
        // The value holds the topmost folder that was missing: a exists, so a/b is the first one
        // to be made, and undo can start from there.
        QCOMPARE(op.value("createddir").toString(), dir.filePath("a/b"));
        QVERIFY(op.performOperation());
        QVERIFY(QFileInfo(dir.filePath("a/b/c")).isDir());
        build(dir.path(), {"a/b/c/late=L"});
        op.setValue("forceremoval", force);
        op.setValue("uninstall-only", uninstallOnly);
        // In the uninstall-only row the value is "/", so the expected tree comes about only if
        // undo goes by the argument a/b/c. In the other rows the value is a/b, as backup() had set
        // it.
        op.setValue("createddir", uninstallOnly ? QStringLiteral("/") : dir.filePath("a/b"));

        const bool undone = op.undoOperation();
        // The outcome follows the force flag: the foreign file makes the plain removal fail and
        // does not stop the forced one.
        QCOMPARE(undone, force);
        if (!undone) {
            QCOMPARE(op.errorString(), QString("Cannot remove directory %1: Directory not empty")
                .arg(dir.filePath("a/b")));
        }
        const QString failure = mismatch(dir.path(), afterUndo);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The folder it made, replaced by a link to a folder outside: undo never
    // empties what the link points to; the link goes only with the rest.
    void mkdirUndoTakesLinksAsLinks_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("forced") << true;
        QTest::newRow("not forced") << false;
    }

    void mkdirUndoTakesLinksAsLinks()
    {
        QFETCH(bool, force);
        QTemporaryDir dir;
        build(dir.path(), {"a/", "outside/file=mine", "outside/sub/"});
        // Just the outside folder is captured, since a/b differs before and after by intention.
        const QStringList outsideBefore = manifest(dir.filePath("outside"));
        MkdirOperation op;
        op.setArguments({dir.filePath("a/b")});
        op.backup();
        QVERIFY(op.performOperation());
        // The real folder has to go first to free its name for the link, which build() then
        // creates in its place.
        QVERIFY(QDir().rmdir(dir.filePath("a/b")));
        build(dir.path(), {"a/b->@D@/outside"});
        op.setValue("forceremoval", force);

        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QCOMPARE(manifest(dir.filePath("outside")), outsideBefore);
        // Both cases report success. With force the link itself is removed, and without force it
        // stays. In both, "a/" remains because it existed before.
        const QString failure = mismatch(dir.path(), { force ? "!a/b" : "a/b->@D@/outside", "a/" });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A folder of the installation's target replaced by a link to a folder
    // outside between perform and undo: undo never removes, moves or writes
    // what the link points to, and the link stays.
    void undoTakesTargetLinksAsLinks_data()
    {
        QTest::addColumn<QStringList>("fixture");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");

        // The outside tree has the same relative names as the target, f and d/f, so an undo that
        // went through the link would find files to remove or overwrite.
        const QStringList outside{"outside/f=out", "outside/d/f=out"};
        QTest::newRow("copy") << QStringList{"src=new", "t/a/f=old"} + outside << "Copy"
            << QStringList{"@D@/src", "@D@/t/a/f"};
        QTest::newRow("delete") << QStringList{"t/a/f=old", "outside/"} << "Delete"
            << QStringList{"@D@/t/a/f"};
        QTest::newRow("move") << QStringList{"src=new", "t/a/"} + outside << "Move"
            << QStringList{"@D@/src", "@D@/t/a/f"};
        QTest::newRow("copydirectory") << QStringList{"s/d/f=new", "t/a/"} + outside
            << "CopyDirectory" << QStringList{"@D@/s/d", "@D@/t/a/"};
    }

    void undoTakesTargetLinksAsLinks()
    {
        QFETCH(QStringList, fixture);
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        build(dir.path(), fixture);
        // The operation learns the installation's target folder from this object. It is declared
        // ahead of the operation and is therefore destroyed after it.
        Varnix::PackageManagerCore core(Varnix::BinaryContent::InstallerMarker);
        core.setValue(QStringLiteral("TargetDir"), dir.filePath("t"));
        QScopedPointer<UpdateOperation> op(create(operation));
        op->setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        op->setArguments(at(arguments, dir.path()));
        op->backup();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        // The folder is moved aside rather than deleted, so the operation's files and backups
        // still exist under t/real while their recorded paths now lead through the link.
        QVERIFY(QDir().rename(dir.filePath("t/a"), dir.filePath("t/real")));
        build(dir.path(), {"t/a->@D@/outside"});
        // The folder outside holds what the real one holds (backups too), so
        // that a path followed through the link finds what it looks for.
        const QDir real(dir.filePath("t/real"));
        QDirIterator it(real.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString copy = dir.filePath("outside/" + real.relativeFilePath(it.next()));
            QDir().mkpath(QFileInfo(copy).path());
            // QFile::copy() does not overwrite, so files already outside keep their text "out" and
            // only missing ones, such as backups, are added.
            QFile::copy(it.filePath(), copy);
        }
        const QStringList outsideBefore = manifest(dir.filePath("outside"));

        // The return value is left open: undo may refuse the path or find nothing to do. What is
        // checked is that the outside tree and the link are unchanged.
        op->undoOperation();
        QCOMPARE(manifest(dir.filePath("outside")), outsideBefore);
        const QString failure = mismatch(dir.path(), {"t/a->@D@/outside"});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The value is a bare pointer to the local object above, so it is taken out of the
        // operation before the two go out of scope.
        op->clearValue(QStringLiteral("installer"));
    }

    void storedForm_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("stored");
        // Copy and Delete leave their backup out of the stored form, while Move writes it.
        // performAndUndo() depends on this difference when it expects the warning about a lost
        // backup.
        QTest::newRow("copy-drops-backup") << "Copy" << "backupOfExistingDestination" << false;
        QTest::newRow("delete-drops-backup") << "Delete" << "backupOfExistingFile" << false;
        QTest::newRow("move-keeps-backup") << "Move" << "backupOfExistingDestination" << true;
    }

    void storedForm()
    {
        QFETCH(QString, operation);
        QFETCH(QString, key);
        QFETCH(bool, stored);
        QScopedPointer<UpdateOperation> op(create(operation));
        op->setValue(key, QStringLiteral("/nowhere/backup"));
        // An ordinary value travels along to show that only the backup is filtered out and not the
        // whole set of values.
        op->setValue(QStringLiteral("component"), QStringLiteral("c"));
        QScopedPointer<UpdateOperation> restored(create(operation));
        QVERIFY(restored->fromXml(op->toXml()));
        QCOMPARE(restored->hasValue(key), stored);
        QCOMPARE(restored->value(QStringLiteral("component")).toString(), QStringLiteral("c"));
        // Leaving the value out of the XML must not remove it from the operation itself, which
        // still needs its backup for an undo in the same run.
        QCOMPARE(op->value(key).toString(), QStringLiteral("/nowhere/backup"));
        op->clearValue(QStringLiteral("component"));
        if (!stored) // nothing else to keep: no empty "values" element either
            QVERIFY(op->toXml().documentElement().firstChildElement(QStringLiteral("values")).isNull());
    }

    void unprivileged_data()
    {
        QTest::addColumn<QStringList>("fixture");
        QTest::addColumn<int>("directoryMode"); // toolkit permission bits, of the tree's root
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        // This is the helper's complete output: one line for perform and, after a failed perform,
        // one for undo. Each holds the returned value, the error code and the error text.
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("after"); // empty: the tree as before

        const QStringList files{"a=A#644", "b=B#644", "d/"};

        // The root-owned destination cannot be put aside: Copy refuses, and
        // its undo leaves the file alone.
        QTest::newRow("copy-refuses") << files << 0x7555 << "Copy" << QStringList{"@D@/a", "@D@/b"}
            << "perform 0 128 Could not backup file @D@/b.\n"
               "undo 0 128 Could not restore backup file into @D@/b: No such file or directory\n"
            << QStringList();
        // A file that cannot be opened in place is replaced by a copy of its
        // own that takes the text.
        QTest::newRow("append-through-copy") << files << 0x7777 << "AppendFile" << QStringList{"@D@/a", "+"}
            << "perform 1 0 \n" << QStringList{"a=A+"};
        // Mode 0x7555 lets only the owner change the directory's entries. Undo returns 1 because
        // no folder was removed and none has to be made, while the code and text it prints are
        // still those of the failed perform.
        QTest::newRow("rmdir-denied") << files << 0x7555 << "Rmdir" << QStringList{"@D@/d"}
            << "perform 0 128 Could not remove folder @D@/d: Permission denied\nundo 1 128 "
               "Could not remove folder @D@/d: Permission denied\n"
            << QStringList();
        // The source file cannot be read: the copy fails on its first file,
        // after it made its folders, and undo removes them.
        QTest::newRow("copydir-first-file-fails") << QStringList{"x/data/sub/f=F#600"} << 0x7777
            << "CopyDirectory" << QStringList{"@D@/x/data", "@D@/"}
            << "perform 0 128 Could not copy @D@/x/data/sub/f to @D@/data/sub/f, error was: "
               "Cannot open @D@/x/data/sub/f for input\nundo 1 128 Could not copy @D@/x/data/sub/f "
               "to @D@/data/sub/f, error was: Cannot open @D@/x/data/sub/f for input\n"
            << QStringList();
    }

    // Permission failures, from a child that runs as an unprivileged user on
    // a root-owned tree.
    void unprivileged()
    {
        QFETCH(QStringList, fixture);
        QFETCH(int, directoryMode);
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(QStringList, after);
        // Only root can make a tree that belongs to it and then start a child under a different
        // user.
        if (!VnxTest::haveProgram(QStringLiteral("setpriv")) || ::geteuid() != 0)
            QSKIP("needs root and setpriv to run a child as another user");

        QTemporaryDir dir(QStringLiteral("/tmp/vnx-fileops-XXXXXX"));
        build(dir.path(), fixture);
        // The mode is set after the build and on the tree's root alone. It decides whether the
        // child may create, rename or remove entries directly below it.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(directoryMode)));
        const QStringList before = manifest(dir.path());

        QByteArray printed;
        const int code = VnxTest::run(QStringLiteral("setpriv"),
            QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                        VnxTest::copyForAnyUser(VnxTest::helperPath(QStringLiteral("fileop"))), operation}
                + at(arguments, dir.path()), &printed);
        // The helper ends with 0 for failed operations too, so a different code says that the
        // child could not be started as this user. That is a limit of the machine and leads to a
        // skip, not a failure.
        if (code != 0)
            QSKIP(qPrintable("the unprivileged child could not run: " + QString::fromLocal8Bit(printed)));
        QCOMPARE(QString::fromLocal8Bit(printed), at(output, dir.path()));
        const QString failure = mismatch(dir.path(), after);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        if (after.isEmpty())
            QCOMPARE(manifest(dir.path()), before);
    }

    // A Move whose source cannot be removed (its folder is read-only) fails
    // with a text and a code that gets it undone, and its undo takes the
    // copy away and puts the old destination back.
    void moveFromReadOnlyFolder()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount the source folder read-only or to run a child as another user");
        QTemporaryDir dir(QStringLiteral("/tmp/vnx-fileops-XXXXXX"));
        const QString root = dir.path();
        build(root, {"ro/a=A#644", "d/b=old#644"});
        const QStringList before = manifest(root);
        // The operation and its arguments are shared by both ways of running the child, so they
        // are put together once.
        const QStringList move{"Move", root + "/ro/a", root + "/d/b"};

        // A read-only bind mount seen only by the child; without mount
        // rights, a root-owned folder that the child's user cannot write.
        QByteArray printed;
        // The value stays at -1 when unshare is not there, which leads on to the second way just
        // as a failed mount does.
        int code = -1;
        if (VnxTest::haveProgram(QStringLiteral("unshare"))) {
            // In the script "$1" is the folder: it is bound onto itself and then remounted
            // read-only. After the shift, "$@" is the helper with its arguments, which replaces
            // the shell. Private propagation keeps the mount out of the namespace the test runs
            // in.
            code = VnxTest::run(QStringLiteral("unshare"),
                QStringList{"--mount", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift "
                            "&& exec \"$@\"", "sh", root + "/ro",
                            VnxTest::helperPath(QStringLiteral("fileop"))} + move, &printed);
        }
        QStringList expected = before;
        if (code != 0 && VnxTest::haveProgram(QStringLiteral("setpriv"))) {
            // Here the source folder is not writable, while the destination's folder and file are,
            // so the copy and its backup succeed and just the removal of the source fails.
            QVERIFY(QFile::setPermissions(root + "/ro", QFileDevice::Permissions(0x5555)));
            QVERIFY(QFile::setPermissions(root + "/d", QFileDevice::Permissions(0x7777)));
            QVERIFY(QFile::setPermissions(root + "/d/b", QFileDevice::Permissions(0x6666)));
            // The permissions were changed on purpose, so the reference is taken again. The
            // earlier manifest would differ in three modes.
            expected = manifest(root);
            code = VnxTest::run(QStringLiteral("setpriv"),
                QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                            VnxTest::copyForAnyUser(VnxTest::helperPath(QStringLiteral("fileop")))}
                    + move, &printed);
        }
        if (code != 0)
            QSKIP(qPrintable("neither a read-only mount nor another user is possible here: "
                + QString::fromLocal8Bit(printed)));

        const QStringList lines = QString::fromLocal8Bit(printed).split(QLatin1Char('\n'));
        QVERIFY2(lines.value(0).startsWith("perform 0 128 Could not remove source file "
            + root + "/ro/a: "), printed.constData());
        QVERIFY2(lines.value(1).startsWith(QLatin1String("undo 1 ")), printed.constData());
        QCOMPARE(manifest(root), expected);
    }

    // A backup name is a file of its own from the moment it is handed out, so
    // that nothing else can take it before the backup moves in.
    void backupNamesAreTakenAtOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        const QString first = localBackupFileName(path);
        // The same path is asked for twice while the first name is still in use, so the second
        // call has to choose a different one.
        const QString second = localBackupFileName(path);
        // The path is escaped because it contains dots and may contain other signs with a meaning
        // in a pattern. Behind it come a dot and exactly six letters or digits.
        const QRegularExpression form(QLatin1Char('^') + QRegularExpression::escape(path)
            + QLatin1String("\\.[A-Za-z0-9]{6}$"));
        for (const QString &name : {first, second}) {
            QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
            QVERIFY2(QFileInfo(name).isFile(), qPrintable(name));
        }
        QVERIFY(first != second);
        // In a folder that does not exist no file can be made, and the empty string is how the
        // caller learns of it.
        QCOMPARE(localBackupFileName(dir.filePath(QStringLiteral("missing/f.txt"))), QString());
    }

    // A file that cannot be removed (immutable) after its backup was made:
    // perform says why and asks for undo, and undo only drops the backup.
    void deleteOfFileThatCannotBeRemoved()
    {
        if (::geteuid() != 0 || !VnxTest::haveProgram(QStringLiteral("chattr")))
            QSKIP("needs root and chattr to make a file that cannot be removed");
        QTemporaryDir dir;
        const QString root = dir.path();
        build(root, {"d/a=A#644"});
        const QString file = root + QStringLiteral("/d/a");
        if (VnxTest::run(QStringLiteral("chattr"), {"+i", file}) != 0)
            QSKIP("the file system here has no immutable files");
        // The guard is declared after the temporary directory and runs before it, so the file can
        // be removed again when the directory is cleaned up. It also runs when a check ends the
        // test early.
        const auto unlock = qScopeGuard([&] { VnxTest::run(QStringLiteral("chattr"), {"-i", file}); });
        const QStringList before = manifest(root);
        {
            // The inner block ends the operation before the last comparison, so a backup left
            // behind by the undo or by the object's end would show up in the manifest.
            DeleteOperation op;
            op.setArguments({file});
            op.backup();
            QCOMPARE(op.error(), 0);
            QVERIFY(!op.performOperation());
            QCOMPARE(op.error(), 128);
            QVERIFY2(op.errorString().startsWith("Cannot remove file " + file + ": "),
                qPrintable(op.errorString()));
            QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        }
        QCOMPARE(manifest(root), before);
    }

    void deleteOfMissingFile()
    {
        QTemporaryDir dir;
        DeleteOperation op;
        op.setArguments({dir.filePath("none")});
        op.backup();
        // backup() already reports the missing file, since there is nothing it could save.
        QCOMPARE(op.error(), 128);
        QVERIFY2(op.errorString().startsWith("Cannot create backup of " + dir.filePath("none") + ": "),
            qPrintable(op.errorString()));
        // Perform succeeds all the same, because the file is absent as wanted. Undo then has no
        // backup to put back and has to say so instead of claiming success.
        QVERIFY(op.performOperation());
        QVERIFY(!op.undoOperation());
        QVERIFY2(op.errorString().startsWith("Cannot restore backup file for " + dir.filePath("none")),
            qPrintable(op.errorString()));
    }
};

VNX_TEST_MAIN_CORE(tst_FileOperations)
#include "tst_fileoperations.moc"
