/*
 * Extracts real 7z archives into temporary folders and checks what is on disk after perform, undo,
 * commit and restore. The usual path is to write a source tree, pack it with the 7zz program, run
 * Perform into a target folder and compare snapshots of that folder. Undo runs on the same object,
 * or on a new one filled from the XML form where a later process is meant. Apart from one test
 * with its own folder, sources, archives and targets share one temporary directory, so their names
 * must not collide, and some data rows reuse an archive that an earlier row built.
 */
#include "foundation/binarycontent.h"
#include "foundation/binaryformatenginehandler.h"
#include "operations/extractarchiveoperation.h"
#include "operations/init.h"
#include "operationstep.h"
#include "core/packagemanagercore.h"
#include "testfiles.h"
#include "operations/updateoperationfactory.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>

#include <memory>

using namespace Varnix;
using RzUpdater::UpdateOperation;

namespace {

using OperationStep::Perform;
using OperationStep::Undo;

// Makes a 7z archive of the tree at source with 7zz.
QString makeArchive(const QString &source, const QString &archive, const QStringList &switches = {})
{
    QByteArray output;
    // Runs inside source and packs ".", so the names in the archive are relative: source/a/b.txt
    // is stored as a/b.txt. If the archive already exists, the "a" command adds to it, which the
    // named-twice rows use.
    const int code = VnxTest::run(QStringLiteral("7zz"), QStringList{QStringLiteral("a"),
        QStringLiteral("-bd"), archive} + switches + QStringList{QStringLiteral(".")}, &output, source);
    // On failure the tool's output is returned in place of the path, so a caller that compares or
    // prints the result shows why packing failed.
    return code == 0 ? archive : QString::fromLocal8Bit(output);
}

} // namespace

class tst_ExtractArchiveOperation : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files made for one data row are still there for the
    // next.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig("<Name>A</Name><Version>1</Version>"));
        Varnix::init();
        // Checked up front because makeArchive cannot work without the program. When initTestCase
        // fails, Qt Test runs none of the test functions.
        QVERIFY(VnxTest::haveProgram(QStringLiteral("7zz")));
    }

    void createdByName()
    {
        QScopedPointer<UpdateOperation> op(
            RzUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Extract")));
        QVERIFY(op);
        // The name alone would not prove that the factory made this type, so the cast checks the
        // object itself.
        QVERIFY(dynamic_cast<ExtractArchiveOperation *>(op.data()));
        QCOMPARE(op->name(), QStringLiteral("Extract"));
    }

    void argumentsAndOpenErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList() << 1
            << "Invalid arguments in Extract: 0 arguments given, exactly 2 expected.";
        QTest::newRow("three") << QStringList{"a", "b", "c"} << 1
            << "Invalid arguments in Extract: 3 arguments given, exactly 2 expected.";
        QTest::newRow("missing-archive") << QStringList{"/nonexistent/a.7z", "/tmp/x"} << 128
            << "Could not open /nonexistent/a.7z for reading: No such file or directory.";
        // The expected text stops after the colon, because the reason that follows is not fixed
        // here. The test therefore compares the start of the message.
        QTest::newRow("missing-resource") << QStringList{"installer://nocomponent/a.7z", "/tmp/x"} << 128
            << "Could not open installer://nocomponent/a.7z for reading: ";
    }

    void argumentsAndOpenErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, text);
        ExtractArchiveOperation op;
        op.setArguments(arguments);
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), code);
        // A prefix comparison, with the full text printed when it fails.
        QVERIFY2(op.errorString().startsWith(text), qPrintable(op.errorString()));
    }

    void extractThroughInstallerPathAndUndo()
    {
        const QString source = m_dir.filePath(QStringLiteral("src1"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/a/b.txt"), "hello"));
        const QString archive = makeArchive(source, m_dir.filePath(QStringLiteral("one.7z")));
        QVERIFY2(QFile::exists(archive), qPrintable(archive));
        BinaryFormatEngineHandler::instance()->registerFileResource(
            QStringLiteral("installer://component/one.7z"), archive);

        const QString target = m_dir.filePath(QStringLiteral("target1"));
        // Declared before the operation and so destroyed after it, since the operation holds a
        // plain pointer to the core.
        PackageManagerCore core(BinaryContent::InstallerMarker);
        ExtractArchiveOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        op.setArguments({QStringLiteral("installer://component/one.7z"), target});
        // Connected before the run, or the progress signals would be missed.
        QSignalSpy progress(&op, &ExtractArchiveOperation::progressChanged);
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a/b.txt")), QByteArray("hello"));
        // The order matters to undo: file, then its folder, then the target. Removed in this
        // order, a folder is empty by the time its turn comes.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList(), (QStringList{
            QDir::toNativeSeparators(target + QLatin1String("/a/b.txt")),
            QDir::toNativeSeparators(target + QLatin1String("/a")),
            QDir::toNativeSeparators(target)}));
        QVERIFY(!progress.isEmpty());

        // Undone in a later process: only the stored form survives.
        op.clearValue(QStringLiteral("installer"));
        ExtractArchiveOperation restored;
        // The core pointer was taken out first because a live address has no meaning in the stored
        // form.
        QVERIFY(restored.fromXml(op.toXml().toString()));
        QVERIFY(OperationStep::run(&restored, Undo));
        QVERIFY(!QFileInfo::exists(target));
    }

    // The archive's folder items include folders that were there before;
    // undo removes only those that the extraction made.
    void undoKeepsFoldersThatWereThere()
    {
        // Three cases in one archive: "empty" and "held" are also made in the target beforehand,
        // the second receiving a new file, while "fresh" comes from the extraction alone.
        const QString source = m_dir.filePath(QStringLiteral("src-folders"));
        QVERIFY(QDir().mkpath(source + QLatin1String("/empty")));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/held/x.txt"), "x"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/fresh/y.txt"), "y"));
        const QString archive = makeArchive(source, m_dir.filePath(QStringLiteral("folders.7z")));
        QVERIFY2(QFile::exists(archive), qPrintable(archive));
        const QString target = m_dir.filePath(QStringLiteral("target-folders"));
        QVERIFY(QDir().mkpath(target + QLatin1String("/empty")));
        QVERIFY(QDir().mkpath(target + QLatin1String("/held")));

        ExtractArchiveOperation op;
        op.setArguments({archive, target});
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/fresh/y.txt")), QByteArray("y"));

        ExtractArchiveOperation restored;
        QVERIFY(restored.fromXml(op.toXml().toString()));
        QVERIFY(OperationStep::run(&restored, Undo));
        QVERIFY(QFileInfo(target + QLatin1String("/empty")).isDir());
        QVERIFY(QFileInfo(target + QLatin1String("/held")).isDir());
        // The folder stays but the file extracted into it goes, so keeping a folder does not keep
        // its new contents.
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/held/x.txt")));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/fresh")));
    }

    // What stood where the archive has x.txt is moved aside and kept until
    // the run commits: undo puts it back as it was, commit (or the object
    // going) drops it, and an undo after the commit removes the file.
    void overwrittenEntriesAreKeptUntilCommit_data()
    {
        // What occupies x.txt before perform: a file, a file whose first backup name is taken, a
        // folder, or nothing in the named-twice rows.
        QTest::addColumn<QString>("inTheWay");
        // The backup names beside x.txt once perform is done.
        QTest::addColumn<QStringList>("backups");
        QTest::addColumn<QString>("ending");
        // "released": a rollback could not undo it, so the object going
        // leaves the backup. "shadowed": a later extraction installs its own
        // x.txt.tmpUpdate, which the commit leaves in place.
        for (const char *ending : { "undo", "commit", "destroyed", "released", "shadowed" })
            QTest::newRow(qPrintable(QStringLiteral("file-%1").arg(ending)))
                << "file" << QStringList{"x.txt.tmpUpdate"} << ending;
        // Someone else's file has the first backup name: it is left alone.
        for (const char *ending : { "undo", "commit" })
            QTest::newRow(qPrintable(QStringLiteral("name-taken-%1").arg(ending)))
                << "name-taken" << QStringList{"x.txt.tmpUpdate", "x.txt.tmpUpdate.0"} << ending;
        // The folder is moved aside as one entry, contents included, so a single backup name is
        // expected.
        for (const char *ending : { "undo", "commit" })
            QTest::newRow(qPrintable(QStringLiteral("folder-%1").arg(ending)))
                << "folder" << QStringList{"x.txt.tmpUpdate"} << ending;
        // Nothing was there, but the archive names x.txt twice: the first
        // copy is the extraction's own and is no backup to keep.
        for (const char *ending : { "undo", "commit" })
            QTest::newRow(qPrintable(QStringLiteral("named-twice-%1").arg(ending)))
                << "named-twice" << QStringList() << ending;
    }

    // Three snapshots describe the possible results: "before" for an undo prior to the commit,
    // "committed" for the final state, and "uninstalled" for an undo after the commit. The value
    // of ending picks the steps that run after perform.
    void overwrittenEntriesAreKeptUntilCommit()
    {
        QFETCH(QString, inTheWay);
        QFETCH(QStringList, backups);
        QFETCH(QString, ending);
        const QString source = m_dir.filePath(QStringLiteral("src2"));
        // The source and the two archives are built by the first row that needs them and reused by
        // later ones.
        if (!QFileInfo::exists(source))
            QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/x.txt"), "new"));
        const bool twice = inTheWay == QLatin1String("named-twice");
        const QString archive = m_dir.filePath(twice ? QStringLiteral("twice.7z")
                                                     : QStringLiteral("two.7z"));
        if (!QFileInfo::exists(archive)) {
            if (twice) {
                // Stored in this order, so the later "new" is what stays.
                const QString first = m_dir.filePath(QStringLiteral("src2-first"));
                QVERIFY(VnxTest::writeTestFile(first + QLatin1String("/x.txt"), "first"));
                QCOMPARE(makeArchive(first, archive), archive);
                // Adding x.txt a second time would replace the stored entry. So the first copy is
                // renamed to y.txt, the second is added, and the first is renamed back, which
                // leaves two entries called x.txt.
                QCOMPARE(VnxTest::run(QStringLiteral("7zz"), {"rn", "-bd", archive, "x.txt", "y.txt"}), 0);
                QCOMPARE(makeArchive(source, archive), archive);
                QCOMPARE(VnxTest::run(QStringLiteral("7zz"), {"rn", "-bd", archive, "y.txt", "x.txt"}), 0);
            } else {
                QCOMPARE(makeArchive(source, archive), archive);
            }
        }

        // The row's tag is part of the folder name, because rows leave files behind that would
        // disturb the next one.
        const QString target = m_dir.filePath(QStringLiteral("target2-%1")
            .arg(QTest::currentDataTag()));
        const QString x = target + QLatin1String("/x.txt");
        QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/other.txt"), "other"));
        if (inTheWay == QLatin1String("folder")) {
            // Makes x.txt itself a folder, so the archive's file has to replace a directory.
            QVERIFY(VnxTest::writeTestFile(x + QLatin1String("/inner.txt"), "inner"));
        } else if (!twice) {
            QVERIFY(VnxTest::writeTestFile(x, "old"));
            // The narrow mode helps to tell the original put back from a file written anew.
            QVERIFY(QFile::setPermissions(x, QFile::ReadOwner | QFile::WriteOwner));
        }
        // With x.txt.tmpUpdate taken, the backup of "old" has to go to x.txt.tmpUpdate.0, as the
        // backups column expects.
        if (inTheWay == QLatin1String("name-taken"))
            QVERIFY(VnxTest::writeTestFile(x + QLatin1String(".tmpUpdate"), "someone else's"));
        const QMap<QString, QByteArray> before = VnxTest::treeContents(target, true);
        // The tree once the run is final: x.txt as the archive has it.
        QMap<QString, QByteArray> committed = VnxTest::treeContents(target);
        // Drops x.txt and whatever lies below it, such as x.txt/inner.txt in the folder rows. The
        // name x.txt.tmpUpdate does not match, as a period follows and not a slash, so someone
        // else's file stays expected. erase() returns the next position, hence no increment in the
        // loop header.
        for (auto it = committed.begin(); it != committed.end();) {
            it = it.key() == QLatin1String("x.txt") || it.key().startsWith(QLatin1String("x.txt/"))
                ? committed.erase(it) : it + 1;
        }
        // Copied before x.txt is inserted below: an uninstallation removes the new file and does
        // not bring the old one back.
        QMap<QString, QByteArray> uninstalled = committed;
        committed.insert(QStringLiteral("x.txt"), "new");

        // On the heap so that a row can end the object's life at a chosen point and look at the
        // disk afterwards.
        auto op = std::make_unique<ExtractArchiveOperation>();
        op->setArguments({archive, target});
        QVERIFY2(OperationStep::run(op.get(), Perform), qPrintable(op->errorString()));
        QCOMPARE(VnxTest::fileContents(x), QByteArray("new"));
        // Lists names beginning with the backup name, folders and hidden entries included. For
        // named-twice the list must be empty, even though the second copy replaced the first.
        QCOMPARE(QDir(target).entryList({ QStringLiteral("x.txt.tmpUpdate*") },
            QDir::AllEntries | QDir::Hidden), backups);

        if (ending == QLatin1String("undo")) {
            QVERIFY2(OperationStep::run(op.get(), Undo), qPrintable(op->errorString()));
            QCOMPARE(VnxTest::treeContents(target, true), before);
            return;
        }
        if (ending == QLatin1String("destroyed")) {
            // Without an explicit commit, destroying the operation has to drop the backup just as
            // a commit does.
            op.reset();
            QCOMPARE(VnxTest::treeContents(target), committed);
            return;
        }
        if (ending == QLatin1String("released")) {
            // After the release, the destructor must leave the backup alone, so "old" is expected
            // to survive as x.txt.tmpUpdate.
            op->releaseRollbackBackups();
            op.reset();
            committed.insert(QStringLiteral("x.txt.tmpUpdate"), "old");
            QCOMPARE(VnxTest::treeContents(target), committed);
            return;
        }
        if (ending == QLatin1String("shadowed")) {
            const QString shadowSource = m_dir.filePath(QStringLiteral("src-shadow"));
            // This archive holds a file with the very name of the first operation's backup, so the
            // second perform puts its own file in that place.
            QVERIFY(VnxTest::writeTestFile(shadowSource + QLatin1String("/x.txt.tmpUpdate"), "second"));
            const QString shadow = makeArchive(shadowSource, m_dir.filePath(QStringLiteral("shadow.7z")));
            ExtractArchiveOperation second;
            second.setArguments({shadow, target});
            QVERIFY2(OperationStep::run(&second, Perform), qPrintable(second.errorString()));
            // The run commits in the order it performed.
            op->dropRollbackBackups();
            second.dropRollbackBackups();
            // After both commits the name holds "second", and the full tree comparison shows that
            // no other backup is left, wherever the second perform had moved the "old" copy.
            committed.insert(QStringLiteral("x.txt.tmpUpdate"), "second");
            QCOMPARE(VnxTest::treeContents(target), committed);
            return;
        }
        op->dropRollbackBackups();
        // Besides the new x.txt, this proves that dropping the backup left other.txt and a foreign
        // x.txt.tmpUpdate untouched.
        QCOMPARE(VnxTest::treeContents(target), committed);
        // Undo after the commit is an uninstallation: it does not bring the
        // replaced entry back.
        QVERIFY(OperationStep::run(op.get(), Undo));
        QCOMPARE(VnxTest::treeContents(target), uninstalled);
    }

    // Something took the overwritten file's place after perform: undo says
    // so, and the backup, perhaps the only copy, stays on disk.
    void unrestorableBackupStaysOnDisk()
    {
        const QString source = m_dir.filePath(QStringLiteral("src-blocked"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/x.txt"), "new"));
        const QString archive = makeArchive(source, m_dir.filePath(QStringLiteral("blocked.7z")));
        const QString target = m_dir.filePath(QStringLiteral("target-blocked"));
        const QString x = target + QLatin1String("/x.txt");
        QVERIFY(VnxTest::writeTestFile(x, "old"));

        auto op = std::make_unique<ExtractArchiveOperation>();
        op->setArguments({archive, target});
        QVERIFY2(OperationStep::run(op.get(), Perform), qPrintable(op->errorString()));
        // The extracted file gives way to a folder of the same name with a file in it, so the
        // backup cannot simply be moved back over it.
        QVERIFY(QFile::remove(x));
        QVERIFY(VnxTest::writeTestFile(x + QLatin1String("/held.txt"), "held"));

        QVERIFY(!OperationStep::run(op.get(), Undo));
        QCOMPARE(op->error(), int(UpdateOperation::UserDefinedError));
        QVERIFY2(op->errorString().startsWith(QStringLiteral("Could not restore %1 from %2: ")
            .arg(x, x + QLatin1String(".tmpUpdate"))), qPrintable(op->errorString()));
        // Destroying the operation normally drops its backup. After a failed restore it must not,
        // and the checks below read the disk once the object is gone.
        op.reset();
        QCOMPARE(VnxTest::fileContents(x + QLatin1String(".tmpUpdate")), QByteArray("old"));
        QCOMPARE(VnxTest::fileContents(x + QLatin1String("/held.txt")), QByteArray("held"));
    }

    // An undo that a failed update may take back moves what the extraction
    // made aside: restoreUndone puts it back as it was (bytes and modes),
    // the commit step (or the object going) drops it, and after a restore an
    // undo deletes again. A folder that holds someone else's file stays in
    // place, as a removal would leave it.
    void keptUndo_data()
    {
        QTest::addColumn<QString>("ending");
        // When true, a foreign file is placed in "sub", a folder that the extraction created, so
        // that folder can no longer be moved aside.
        QTest::addColumn<bool>("userFile");
        for (const char *ending : { "restore", "commit", "destroyed", "restore-then-undo",
                 "restore-backup-gone" }) {
            QTest::newRow(ending) << ending << false;
            QTest::newRow(qPrintable(QStringLiteral("%1-user-file").arg(ending)))
                << ending << true;
        }
    }

    // Takes a snapshot of the installed tree, derives the tree expected without the extraction's
    // entries, undoes with keeping switched on, and then follows the chosen ending. Restoring
    // leads back to the first snapshot, the other endings to the second.
    void keptUndo()
    {
        QFETCH(QString, ending);
        QFETCH(bool, userFile);
        const QString source = m_dir.filePath(QStringLiteral("src-kept"));
        const QString archive = m_dir.filePath(QStringLiteral("kept.7z"));
        // Packed by the first row and shared by the rest, which differ only in what happens after
        // the extraction.
        if (!QFileInfo::exists(archive)) {
            QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/x.txt"), "x"));
            QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/sub/y.txt"), "y"));
            QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/sub/deeper/z.txt"), "z"));
            QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/shared/s.txt"), "s"));
            QVERIFY(QDir().mkpath(source + QLatin1String("/empty")));
            QCOMPARE(makeArchive(source, archive), archive);
        }
        const QString target = m_dir.filePath(QStringLiteral("target-kept-%1")
            .arg(QTest::currentDataTag()));
        QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/other.txt"), "other"));
        // "shared" therefore exists before the extraction and has to survive the undo with
        // mine.txt in it.
        QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/shared/mine.txt"), "mine"));

        ExtractArchiveOperation op;
        op.setArguments({archive, target});
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        const QString sub = target + QLatin1String("/sub");
        const QFile::Permissions subMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // The modes change after perform, so a restore has to bring back the state found at undo
        // time and not the one the archive would give.
        QVERIFY(QFile::setPermissions(target + QLatin1String("/x.txt"),
            QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(sub, subMode));
        if (userFile)
            QVERIFY(VnxTest::writeTestFile(sub + QLatin1String("/user.txt"), "user"));
        const QMap<QString, QByteArray> installed = VnxTest::treeContents(target, true);
        // The tree without the extraction's entries.
        QMap<QString, QByteArray> without = installed;
        // "shared" is left out because it was there before. "sub" joins the list just in the rows
        // without a foreign file, since otherwise the folder stays in place.
        QStringList own = { "x.txt", "sub/y.txt", "sub/deeper", "sub/deeper/z.txt",
            "shared/s.txt", "empty" };
        if (!userFile)
            own.append(QStringLiteral("sub"));
        // Requiring that one entry goes per path guards against a path that is missing from the
        // snapshot, which would weaken the comparison unnoticed.
        for (const QString &path : qAsConst(own))
            QVERIFY2(without.remove(path) == 1, qPrintable(path));

        // Undone by a later process: only the stored form survives.
        auto kept = std::make_unique<ExtractArchiveOperation>();
        QVERIFY(kept->fromXml(op.toXml().toString()));
        // Has to come before the undo. Otherwise the entries are deleted and restoreUndone has
        // nothing to put back.
        kept->keepUndoneUntilCommit();
        QVERIFY2(OperationStep::run(kept.get(), Undo), qPrintable(kept->errorString()));
        QMap<QString, QByteArray> undone = VnxTest::treeContents(target, true);
        // A copy of the keys is walked because the loop removes entries from the map.
        const QStringList keys = undone.keys();
        for (const QString &path : keys) {
            // Entries moved aside are still on disk under backup names. Matching anywhere in the
            // path also skips what lies inside a folder that was moved as a whole.
            if (path.contains(QLatin1String(".tmpUpdate")))
                undone.remove(path);
        }
        QCOMPARE(undone, without);

        if (ending == QLatin1String("restore-backup-gone")) {
            // Part of the earlier version is lost: the restore says so.
            QVERIFY(QFile::remove(target + QLatin1String("/x.txt.tmpUpdate")));
            QVERIFY(!kept->restoreUndone());
            QVERIFY2(kept->errorString().contains(QLatin1String("x.txt")), qPrintable(kept->errorString()));
            // One lost backup does not stop the rest: everything but x.txt is expected back, with
            // the call still returning false.
            QMap<QString, QByteArray> restored = installed;
            restored.remove(QStringLiteral("x.txt"));
            QCOMPARE(VnxTest::treeContents(target, true), restored);
            return;
        }
        if (ending == QLatin1String("restore") || ending == QLatin1String("restore-then-undo")) {
            // Restoring must give the tree as installed, including the modes that were set after
            // the extraction.
            QVERIFY2(kept->restoreUndone(), qPrintable(kept->errorString()));
            QCOMPARE(VnxTest::treeContents(target, true), installed);
            // Owner, group and others; the "user" bits repeat one of them.
            QCOMPARE(QFile::permissions(sub) & 0x7077, subMode);
            if (ending == QLatin1String("restore"))
                return;
            // The keeping has ended: this undo is an uninstallation.
            QVERIFY(OperationStep::run(kept.get(), Undo));
            // The last undo deleted the entries, so destroying the object should find nothing more
            // to drop. The comparison at the end covers this.
            kept.reset();
        } else if (ending == QLatin1String("commit")) {
            // The explicit commit and the destruction in the branch below have to leave the same
            // tree.
            kept->dropRollbackBackups();
        } else {
            kept.reset();
        }
        if (userFile)
            without.remove(QStringLiteral("sub/user.txt"));
        // Backup names are not filtered out this time, so a leftover .tmpUpdate entry makes the
        // comparison fail.
        QMap<QString, QByteArray> left = VnxTest::treeContents(target, true);
        // remove() returning 1 shows that the foreign file outlived the undo and the ending. It is
        // then absent from both sides of the comparison.
        if (userFile)
            QVERIFY(left.remove(QStringLiteral("sub/user.txt")) == 1);
        QCOMPARE(left, without);
    }

    // An entry that cannot be moved aside (its backup's name is too long for
    // the file system) stays, and the undo fails instead of passing for done;
    // what was moved aside comes back with the restore.
    void keptUndoThatCannotMoveAsideFails()
    {
        const QString source = m_dir.filePath(QStringLiteral("src-unmovable"));
        // A name of 250 characters fits the usual limit of 255, but with the ten characters of
        // ".tmpUpdate" it would need 260, so the file can be extracted but not moved aside.
        const QString longName = QString(250, QLatin1Char('n'));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/a.txt"), "a"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1Char('/') + longName, "long"));
        const QString archive = makeArchive(source, m_dir.filePath(QStringLiteral("unmovable.7z")));
        QCOMPARE(archive, m_dir.filePath(QStringLiteral("unmovable.7z")));
        const QString target = m_dir.filePath(QStringLiteral("target-unmovable"));
        ExtractArchiveOperation op;
        op.setArguments({archive, target});
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        const QMap<QString, QByteArray> installed = VnxTest::treeContents(target);

        op.keepUndoneUntilCommit();
        // The undo covers a.txt as well, but one entry that cannot be moved is enough to make it
        // fail.
        QVERIFY(!OperationStep::run(&op, Undo));
        QVERIFY2(op.errorString().contains(QLatin1String("Could not move"))
                && op.errorString().contains(longName),
            qPrintable(op.errorString()));
        QCOMPARE(VnxTest::fileContents(target + QLatin1Char('/') + longName), QByteArray("long"));
        // A failed undo can still be taken back: whatever had been moved returns, and the long
        // name never left its place.
        QVERIFY2(op.restoreUndone(), qPrintable(op.errorString()));
        QCOMPARE(VnxTest::treeContents(target), installed);
    }

    void failedPerformRestoresOverwrittenFiles()
    {
        // Stored, one item after another, so that damage to the second item
        // leaves the first one intact and written.
        const QString source = m_dir.filePath(QStringLiteral("src3"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/a.txt"), "NEW-A"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/b.txt"), QByteArray(4096, 'B')));
        // Copy stores the data uncompressed, so the B's can be found in the archive's bytes, and
        // -ms=off keeps the two files in separate blocks.
        const QString archive = makeArchive(source, m_dir.filePath(QStringLiteral("three.7z")),
            {QStringLiteral("-m0=Copy"), QStringLiteral("-ms=off")});
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const int at = bytes.indexOf(QByteArray(64, 'B'));
        // Finding nothing gives -1. A match at 0 is impossible too, because a 7z file begins with
        // its signature.
        QVERIFY(at > 0);
        // The run of B's is 4096 bytes long, so offset 100 lies well inside it. One changed byte
        // keeps the sizes right but breaks the checksum of b.txt.
        bytes[at + 100] = 'X';
        file.seek(0);
        file.write(bytes);
        // Closing writes out buffered data, so the extraction reads the damaged bytes and not the
        // old ones.
        file.close();

        const QString target = m_dir.filePath(QStringLiteral("target3"));
        QVERIFY(VnxTest::writeTestFile(target + QLatin1String("/a.txt"), "ORIGINAL-A"));
        const auto before = VnxTest::treeContents(target);

        ExtractArchiveOperation op;
        op.setArguments({archive, target});
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
        QVERIFY2(op.errorString().startsWith(QStringLiteral("Error while extracting '%1': ").arg(archive)),
            qPrintable(op.errorString()));
        // The first item had already replaced a.txt when the second one failed, so the failing
        // perform itself has to put the original back.
        QCOMPARE(VnxTest::fileContents(target + QLatin1String("/a.txt")), QByteArray("ORIGINAL-A"));

        // The engine undoes a perform that failed with code 128: that must
        // leave the restored original in place.
        QVERIFY(OperationStep::run(&op, Undo));
        // The original a.txt must survive this second cleaning up, and nothing of the damaged
        // b.txt may remain.
        QCOMPARE(VnxTest::treeContents(target), before);
    }

    void cancelStopsExtraction()
    {
        const QString source = m_dir.filePath(QStringLiteral("src4"));
        QByteArray chunk(64 * 1024, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 2654435761u) >> 13);
        // 400 files of 64 KiB make 25 MiB, which leaves plenty to extract after the cancel. The
        // padded numbers run from f0000.bin to f0399.bin.
        for (int i = 0; i < 400; ++i)
            QVERIFY(VnxTest::writeTestFile(source + QStringLiteral("/f%1.bin").arg(i, 4, 10, QLatin1Char('0')), chunk));
        const QString archive = makeArchive(source, m_dir.filePath(QStringLiteral("four.7z")),
            {QStringLiteral("-m0=Copy")});

        const QString target = m_dir.filePath(QStringLiteral("target4"));
        PackageManagerCore core(BinaryContent::InstallerMarker);
        ExtractArchiveOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        op.setArguments({archive, target});
        // The user cancels as soon as the first file is reported.
        connect(&op, &ExtractArchiveOperation::outputTextChanged, &core, [&core] {
            // The signal can come again after the cancel, so the status is set once. With a direct
            // connection this runs on the emitting thread, and the status has changed before the
            // extraction continues.
            if (core.status() != PackageManagerCore::Canceled)
                core.setStatus(PackageManagerCore::Canceled);
        }, Qt::DirectConnection);
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
        const QStringList files = op.value(QStringLiteral("files")).toStringList();
        // A complete run would list at least the 400 files, so a shorter list shows that the
        // cancel took effect on the way.
        QVERIFY2(files.size() < 400, "the extraction ran to its end");

        QVERIFY(OperationStep::run(&op, Undo));
        // The files written before the cancel were recorded, so undo can remove them together with
        // the target folder.
        QVERIFY(!QFileInfo::exists(target));
    }

    // A folder that the extraction made, replaced by a link to a folder
    // outside that holds files of the same names: undo takes the link as the
    // link, whether it removes, keeps aside until the commit or puts back,
    // and with the link on the way to the archive's own directory too.
    void linkInPlaceOfAFolder_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("undo") << "undo";
        QTest::newRow("kept undo, committed") << "commit";
        QTest::newRow("kept undo, put back") << "restore";
        QTest::newRow("link on the way to the directory") << "nested";
    }

    // Extracts, swaps one of the resulting folders for a link to "outside", and undoes. The files
    // in "outside" must stay as they were, whichever way the undo handles its entries.
    void linkInPlaceOfAFolder()
    {
        QFETCH(QString, mode);
        const QString work = m_dir.filePath(QStringLiteral("link-") + mode);
        const QString source = work + QLatin1String("/source");
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/deep/a.txt"), "archive a"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/deep/b.txt"), "archive b"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/top.txt"), "top"));
        const QString archive = makeArchive(source, work + QLatin1String("/deep.7z"));
        QVERIFY2(QFile::exists(archive), qPrintable(archive));
        const QString outside = work + QLatin1String("/outside");
        // The names match what undo would reach through the link: a.txt and b.txt when "deep" is
        // replaced, deep/a.txt when "plugins" is. The archive has no c.txt, so that one is a plain
        // bystander.
        for (const char *name : { "a.txt", "b.txt", "c.txt", "deep/a.txt" })
            QVERIFY(VnxTest::writeTestFile(outside + QLatin1Char('/') + QLatin1String(name), "mine"));
        const auto outsideBefore = VnxTest::treeContents(outside);

        const QString target = work + QLatin1String("/target");
        const bool nested = mode == QLatin1String("nested");
        PackageManagerCore core(BinaryContent::InstallerMarker);
        core.setValue(QStringLiteral("TargetDir"), target);
        ExtractArchiveOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        // In the nested row the extraction goes one level below TargetDir, so the link that
        // replaces "plugins" lies above the extracted files.
        const QString directory = nested ? target + QLatin1String("/plugins") : target;
        op.setArguments({ archive, directory });
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        const QString replaced = nested ? directory : target + QLatin1String("/deep");
        // The swap happens after perform, so the operation's recorded paths still name the folder
        // as it was.
        QVERIFY(QDir(replaced).removeRecursively());
        QVERIFY(QFile::link(outside, replaced));

        if (mode == QLatin1String("commit") || mode == QLatin1String("restore"))
            op.keepUndoneUntilCommit();
        QVERIFY(OperationStep::run(&op, Undo));
        // Checked here and again further down, because dropping and restoring also work on the
        // disk after the undo.
        QCOMPARE(VnxTest::treeContents(outside), outsideBefore);
        if (mode == QLatin1String("commit")) {
            op.dropRollbackBackups();
        } else if (mode == QLatin1String("restore")) {
            QVERIFY2(op.restoreUndone(), qPrintable(op.errorString()));
            // The entry returns as the link that was found, not as the folder the extraction had
            // made.
            QCOMPARE(QFileInfo(replaced).symLinkTarget(), outside);
            QCOMPARE(VnxTest::fileContents(target + QLatin1String("/top.txt")), QByteArray("top"));
        }
        QCOMPARE(VnxTest::treeContents(outside), outsideBefore);
        if (mode != QLatin1String("restore")) {
            QVERIFY(!QFileInfo(replaced).isSymLink());
            QVERIFY(!QFileInfo::exists(target + QLatin1String("/top.txt")));
            // System and Hidden make the listing cover broken links and dot files too, so a
            // forgotten link or backup would be seen.
            const QStringList left = QDir(target).entryList(QDir::AllEntries | QDir::System
                | QDir::NoDotAndDotDot | QDir::Hidden);
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        }
    }

    // A link between the installation's target and the extraction's folder
    // (or in its place) is refused by name, and nothing lands where it points.
    void linkOnTheWayToTheFolderIsRefused_data()
    {
        // The link and the directory are given relative to the target. The outsideFolders are
        // created where the link points, to make the rest of the path exist.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QStringList>("outsideFolders");
        QTest::newRow("the folder itself") << "plugins" << "plugins" << QStringList();
        QTest::newRow("a folder above it, the rest missing") << "lib" << "lib/new/plugins"
                                                             << QStringList();
        // Here target/lib/plugins resolves to a real folder by way of the link, so checking that
        // the directory exists would not reveal it.
        QTest::newRow("a folder above it, the rest there") << "lib" << "lib/plugins"
                                                           << QStringList{ "plugins" };
    }

    void linkOnTheWayToTheFolderIsRefused()
    {
        QFETCH(QString, link);
        QFETCH(QString, directory);
        QFETCH(QStringList, outsideFolders);
        // A separate folder per row, so the short names used here cannot meet those of other tests
        // or rows.
        QTemporaryDir dir;
        const QString work = dir.path();
        QVERIFY(VnxTest::writeTestFile(work + QLatin1String("/source/a.txt"), "archive a"));
        const QString archive = makeArchive(work + QLatin1String("/source"), work + QLatin1String("/a.7z"));
        QVERIFY2(QFile::exists(archive), qPrintable(archive));
        const QString outside = work + QLatin1String("/outside");
        QVERIFY(VnxTest::writeTestFile(outside + QLatin1String("/mine.txt"), "mine"));
        for (const QString &folder : qAsConst(outsideFolders))
            QVERIFY(QDir().mkpath(outside + QLatin1Char('/') + folder));
        const auto outsideBefore = VnxTest::treeContents(outside);
        // Folders are listed on their own as well, so an empty one created through the link would
        // not go unnoticed.
        const QStringList foldersBefore = QDir(outside).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

        const QString target = work + QLatin1String("/target");
        QVERIFY(QDir().mkpath(target));
        // The link is there before perform, unlike in linkInPlaceOfAFolder, so the extraction
        // itself has to stop.
        QVERIFY(QFile::link(outside, target + QLatin1Char('/') + link));
        PackageManagerCore core(BinaryContent::InstallerMarker);
        core.setValue(QStringLiteral("TargetDir"), target);
        ExtractArchiveOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        op.setArguments({ archive, target + QLatin1Char('/') + directory });
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(VnxTest::treeContents(outside), outsideBefore);
        QCOMPARE(QDir(outside).entryList(QDir::Dirs | QDir::NoDotAndDotDot), foldersBefore);
        // The period after the link's name matters: a message that named lib/new/plugins would
        // contain "lib/" but not "lib.", so the text has to point at the link itself.
        QVERIFY2(op.errorString().contains(target + QLatin1Char('/') + link + QLatin1Char('.')),
            qPrintable(op.errorString()));
        // Refusing must not clear the way either: the link is still in place afterwards.
        QVERIFY(QFileInfo(target + QLatin1Char('/') + link).isSymLink());
    }

    void undoWithoutFilesDoesNothing()
    {
        // Perform never ran, so no list of files is stored. Undo has to take that as nothing to do
        // and report success.
        ExtractArchiveOperation op;
        QVERIFY(OperationStep::run(&op, Undo));
    }
};

VNX_TEST_MAIN_CORE(tst_ExtractArchiveOperation)
#include "tst_extractarchiveoperation.moc"
