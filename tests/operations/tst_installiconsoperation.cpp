/*
 * Runs the InstallIcons operation against real files below the first directory of XDG_DATA_DIRS
 * and checks both the resulting tree and the values the operation records. Perform moves icons
 * from a source folder to the icon folder, and undo uses the recorded values to move them back,
 * also from an operation restored from XML. Two tests act from inside outputTextChanged, which is
 * emitted while perform is running, to block a target or to cancel. The tests share the icon
 * folder, so cleanup() removes it after each of them.
 */
#include "operations/installiconsoperation.h"
#include "core/packagemanagercore.h"
#include "testfiles.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

using namespace Varnix;

namespace {



// The icon folder below the first data directory of the test's tree.
QString iconFolder()
{
    // Only the first entry counts: "/a:/b" gives "/a/icons".
    return qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':')).first()
        + QLatin1String("/icons");
}

constexpr qint64 InstallerMarker = 0x12023233;

} // namespace

class tst_InstallIconsOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig("<Name>A</Name><Version>1</Version>"));
    }

    void cleanup()
    {
        // Also runs after each data row. A folder left behind would already exist for the next
        // row, and "createddirectories" would then come out shorter than expected.
        QDir(iconFolder()).removeRecursively();
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString count = QStringLiteral("Invalid arguments in InstallIcons: %1 arguments given, "
            "1 or 2 expected (Sourcepath, [Vendorprefix]).");
        QTest::newRow("none") << QStringList() << count.arg(0);
        QTest::newRow("three") << QStringList{ "a", "b", "c" } << count.arg(3);
        // A single empty argument passes the count check, so it gets its own message but the same
        // InvalidArguments code.
        QTest::newRow("empty-source") << QStringList{ "" }
                                      << "Invalid Argument: source folder must not be empty.";
    }

    void argumentErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        InstallIconsOperation op;
        op.setArguments(arguments);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(Operation::InvalidArguments));
        QCOMPARE(op.errorString(), message);
    }

    void installsAndUndoes_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("installed");
        QTest::newRow("names-kept") << "" << "foo-bar.png" << "foo-bar.png";
        // The prefix replaces the text before the first dash only: "foo-bar-baz.png" with "acme"
        // becomes "acme-bar-baz.png".
        QTest::newRow("prefix-replaces-vendor") << "acme" << "foo-bar.png" << "acme-bar.png";
        // Without a dash the whole base name is replaced and the suffix kept, so "bar.png" becomes
        // "acme.png".
        QTest::newRow("no-dash") << "acme" << "bar.png" << "acme.png";
        QTest::newRow("several-dashes") << "acme" << "foo-bar-baz.png" << "acme-bar-baz.png";
        QTest::newRow("two-dots") << "acme" << "foo-bar.svg.png" << "acme-bar.svg.png";
        QTest::newRow("no-suffix") << "acme" << "foo-bar" << "acme-bar";
    }

    void installsAndUndoes()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, file);
        QFETCH(QString, installed);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("icons"));
        const QString sourceIcon = source + QLatin1String("/hicolor/48x48/apps/") + file;
        QVERIFY(VnxTest::writeTestFile(sourceIcon, "icon"));

        InstallIconsOperation op;
        // An empty prefix column means that the second argument is left out, not that an empty one
        // is passed.
        op.setArguments(prefix.isEmpty() ? QStringList{ source } : QStringList{ source, prefix });
        // The spy has to exist before performOperation(), because the signals are emitted during
        // that call and are not repeated.
        QSignalSpy spy(&op, &InstallIconsOperation::outputTextChanged);
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

        const QString target = iconFolder() + QLatin1String("/hicolor/48x48/apps/") + installed;
        QCOMPARE(op.value(QStringLiteral("directory")).toString(), iconFolder());
        QCOMPARE(VnxTest::fileContents(target), QByteArray("icon"));
        // The icons are moved rather than copied, and the emptied source folder goes away with
        // them.
        QVERIFY(!QFileInfo::exists(source));
        // The list holds pairs of source and target, so one icon gives two entries.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList(), (QStringList{ sourceIcon, target }));
        // Folders are listed deepest first, the order in which they can be removed once empty. The
        // icon folder itself is not in the list.
        QCOMPARE(op.value(QStringLiteral("createddirectories")).toStringList(), (QStringList{
            iconFolder() + QLatin1String("/hicolor/48x48/apps"), iconFolder() + QLatin1String("/hicolor/48x48"),
            iconFolder() + QLatin1String("/hicolor") }));
        // The announced path carries the original file name: with prefix "acme" it ends in
        // "foo-bar.png", although the icon is installed as "acme-bar.png".
        QVERIFY(spy.contains(QVariantList{ iconFolder() + QLatin1String("/hicolor/48x48/apps/") + file }));

        // Undo in a later process: the stored form is all it has.
        InstallIconsOperation restored;
        QVERIFY(restored.fromXml(op.toXml().toString()));
        QVERIFY(restored.undoOperation());
        QCOMPARE(VnxTest::fileContents(sourceIcon), QByteArray("icon"));
        QVERIFY(!QFileInfo::exists(iconFolder() + QLatin1String("/hicolor")));
        // The icon folder was made for this run, and goes with it.
        QVERIFY(!QFileInfo::exists(iconFolder()));
    }

    void replacedIconComesBack()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("icons"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/apps/tool.png"), "new"));
        const QString target = iconFolder() + QLatin1String("/apps/tool.png");
        // This also creates the icon folder and "apps" before the operation runs, which is why no
        // created directories are expected below.
        QVERIFY(VnxTest::writeTestFile(target, "old"));

        InstallIconsOperation op;
        op.setArguments({ source });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(VnxTest::fileContents(target), QByteArray("new"));
        const QStringList backups = op.value(QStringLiteral("backupfiles")).toStringList();
        // Backups are recorded as pairs too, first the replaced file and then its copy, so one
        // replaced icon gives two entries.
        QCOMPARE(backups.size(), 2);
        QCOMPARE(backups.at(0), target);
        QCOMPARE(VnxTest::fileContents(backups.at(1)), QByteArray("old"));
        // The folder was there before: it is not the operation's to remove.
        QVERIFY(op.value(QStringLiteral("createddirectories")).toStringList().isEmpty());

        QVERIFY(op.undoOperation());
        QCOMPARE(VnxTest::fileContents(target), QByteArray("old"));
        // Undo uses up the backup: the old icon is back in its place and no second copy stays
        // behind.
        QVERIFY(!QFileInfo::exists(backups.at(1)));
        QCOMPARE(VnxTest::fileContents(source + QLatin1String("/apps/tool.png")), QByteArray("new"));
    }

    void failedPerformLeavesOriginals()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("icons"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/a.png"), "new-a"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/b.png"), "new-b"));
        const QString targets[] = { iconFolder() + QLatin1String("/a.png"), iconFolder() + QLatin1String("/b.png") };
        // Both targets exist beforehand, so either icon needs a backup, whichever of the two the
        // walk reaches first.
        QVERIFY(VnxTest::writeTestFile(targets[0], "old-a"));
        QVERIFY(VnxTest::writeTestFile(targets[1], "old-b"));

        // The second icon finds its place blocked by a folder, which can be
        // neither backed up nor replaced.
        int announced = 0;
        QString blocked;
        InstallIconsOperation op;
        // The signal is emitted before the announced target is backed up, and this direct
        // connection runs the lambda at once. The change to the disk therefore lands between the
        // announcement and the backup of the second icon.
        connect(&op, &InstallIconsOperation::outputTextChanged, this, [&](const QString &target) {
            if (++announced == 2) {
                blocked = target;
                // The file has to go first, since a folder of the same name cannot be created
                // while it is there.
                QFile::remove(blocked);
                VnxTest::writeTestFile(blocked + QLatin1String("/inside"), "x");
            }
        });
        op.setArguments({ source });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(Operation::UserDefinedError));
        QVERIFY2(op.errorString().startsWith(QLatin1String("Could not backup file ") + blocked),
            qPrintable(op.errorString()));

        // The walk order is not fixed, so the icon that was finished is worked out from the
        // blocked one: if "a.png" was blocked, "b.png" was done first and must hold "old-b" again.
        const QString done = blocked == targets[0] ? targets[1] : targets[0];
        const QByteArray original = blocked == targets[0] ? "old-b" : "old-a";
        QCOMPARE(VnxTest::fileContents(done), original);
        // The engine undoes a failed operation once more; that must leave the
        // restored original alone.
        QVERIFY(op.undoOperation());
        QCOMPARE(VnxTest::fileContents(done), original);
    }

    void cancelStopsTheWalk()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("icons"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/a.png"), "a"));
        QVERIFY(VnxTest::writeTestFile(source + QLatin1String("/b.png"), "b"));

        // The user cancels while the first icon is on its way.
        PackageManagerCore core(InstallerMarker);
        core.setStatus(PackageManagerCore::Running);
        InstallIconsOperation op;
        op.setArguments({ source });
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        // The slot takes no path, so Qt drops the argument. The first announcement already
        // cancels, before that icon has been moved.
        connect(&op, &InstallIconsOperation::outputTextChanged, &core, &PackageManagerCore::setCanceled);
        // Cancelling is not reported as a failure: perform still returns true.
        QVERIFY(op.performOperation());
        // Two entries are one pair, so the icon under way was finished and the second was not
        // started.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList().size(), 2);
        // The source folder has to stay, because it still holds the icon that was not moved.
        QVERIFY(QFileInfo(source).isDir());
    }
};

VNX_TEST_MAIN_CORE(tst_InstallIconsOperation)
#include "tst_installiconsoperation.moc"
