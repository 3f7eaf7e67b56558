/*
 * Tests how the License operation writes license texts into a "Licenses" folder below TargetDir
 * and how undo takes them away again. Most tests compare a snapshot of the whole temporary tree
 * before and after a step, so a stray file or folder anywhere in it is noticed. One core object
 * serves all tests, while init() gives each test a new directory and points TargetDir at it. The
 * names and texts travel in the "licenses" value, and the folder is recorded as the operation's
 * argument during perform.
 */
#include "operations/licenseoperation.h"
#include "operationstep.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "testfiles.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>

using namespace Varnix;
using OperationStep::Perform;
using OperationStep::Undo;

namespace {

} // namespace

class tst_LicenseOperation : public QObject
{
    Q_OBJECT

    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<QTemporaryDir> m_dir;

    // The target lies one level below the temporary directory, so a file that lands just outside
    // the target still shows up in a snapshot of m_dir.
    QString target() const { return m_dir->filePath(QStringLiteral("target")); }

    void prepare(LicenseOperation &op, const QVariantMap &licenses)
    {
        op.setValue(QStringLiteral("licenses"), licenses);
        // The operation gets a plain pointer, and m_core keeps the ownership.
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig("<Name>A</Name><Version>1</Version>"));
        // The configuration is registered before the core is constructed.
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
    }

    void init()
    {
        // Resetting deletes the previous directory object, which removes its tree from the disk.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(QDir().mkpath(target()));
        // The core lives on between tests, so without this it would still point at the directory
        // just deleted.
        m_core->setValue(QStringLiteral("TargetDir"), target());
    }

    void performThenRestoredUndo_data()
    {
        QTest::addColumn<QStringList>("foreign"); // files someone else puts into Licenses
        QTest::newRow("folder-removed") << QStringList();
        QTest::newRow("foreign-file-keeps-folder") << QStringList{QStringLiteral("mine.txt")};
    }

    void performThenRestoredUndo()
    {
        QFETCH(QStringList, foreign);
        const QMap<QString, QByteArray> before = VnxTest::treeContents(m_dir->path());

        LicenseOperation op;
        prepare(op, {{QStringLiteral("gpl.txt"), QStringLiteral("line one\nline two\n")},
                     {QStringLiteral("Vendor Licence.html"), QStringLiteral("<p>\u00e9</p>")}});
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));

        const QString licenses = target() + QLatin1String("/Licenses");
        // No arguments were set before, so the folder was recorded by perform itself. A later undo
        // finds it there without needing the core.
        QCOMPARE(op.arguments(), QStringList(licenses));
        QCOMPARE(VnxTest::fileContents(licenses + QLatin1String("/gpl.txt")), QByteArray("line one\nline two\n"));
        // Decoding with the local 8-bit encoding compares the accented letter as text, whatever
        // bytes that encoding uses for it.
        QCOMPARE(QString::fromLocal8Bit(VnxTest::fileContents(licenses + QLatin1String("/Vendor Licence.html"))),
            QStringLiteral("<p>\u00e9</p>"));
        QCOMPARE(QDir(licenses).entryList(QDir::Files).size(), 2);

        // These files appear only after perform, so the operation has no record of them and undo
        // must leave them alone.
        for (const QString &name : foreign) {
            QFile file(licenses + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        // Stored without the core, as the engine stores it.
        op.clearValue(QStringLiteral("installer"));
        const std::unique_ptr<RzUpdater::UpdateOperation> later(OperationStep::restored(op));
        QVERIFY(later);
        QVERIFY2(OperationStep::run(later.get(), Undo), qPrintable(later->errorString()));
        // Without foreign files undo must bring back the exact earlier tree. With "mine.txt" the
        // folder stays as a "<dir>" entry beside that one empty file, while the two license files
        // are gone.
        QMap<QString, QByteArray> expected = before;
        if (!foreign.isEmpty()) {
            expected.insert(QStringLiteral("target/Licenses"), "<dir>");
            for (const QString &name : foreign)
                expected.insert(QStringLiteral("target/Licenses/") + name, QByteArray());
        }
        QCOMPARE(VnxTest::treeContents(m_dir->path()), expected);
    }

    void undoToleratesMissingFile()
    {
        LicenseOperation op;
        prepare(op, {{QStringLiteral("a.txt"), QStringLiteral("a")},
                     {QStringLiteral("b.txt"), QStringLiteral("b")}});
        QVERIFY(OperationStep::run(&op, Perform));
        // One of the two files is removed by hand. Undo must still succeed, delete the other one
        // and remove the folder.
        QVERIFY(QFile::remove(target() + QLatin1String("/Licenses/a.txt")));
        QVERIFY(OperationStep::run(&op, Undo));
        QVERIFY(!QFileInfo::exists(target() + QLatin1String("/Licenses")));
    }

    // Licence names come from repository metadata: none of these may write
    // anything anywhere, not even the good name next to it.
    void hostileNamesWriteNothing_data()
    {
        QTest::addColumn<QString>("name");
        // From target/Licenses the two steps up lead to the temporary directory itself, so an
        // escaped file would appear in the snapshot.
        QTest::newRow("parent-escape") << QStringLiteral("../../escaped.txt");
        QTest::newRow("sub-folder") << QStringLiteral("sub/licence.txt");
        // The backslash is an ordinary character in Unix file names but a separator on Windows.
        // The name is refused on either.
        QTest::newRow("backslash") << QStringLiteral("..\\escaped.txt");
        QTest::newRow("absolute") << QStringLiteral("/etc/vnx-licence.txt");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dotdot") << QStringLiteral("..");
        QTest::newRow("empty") << QString();
        // The length is given because the string would otherwise end at the NUL and the row would
        // test the plain name "a".
        QTest::newRow("nul") << QString::fromLatin1("a\0b.txt", 7);
        QTest::newRow("line-feed") << QStringLiteral("a\nb.txt");
        QTest::newRow("escape-char") << QStringLiteral("a\x1b[2Jb.txt");
    }

    void hostileNamesWriteNothing()
    {
        QFETCH(QString, name);
        const QMap<QString, QByteArray> before = VnxTest::treeContents(m_dir->path());
        LicenseOperation op;
        // The map is walked in key order, so "sub/licence.txt" comes after "good.txt". Checking
        // each name only when its file is due would already have written the good one by then.
        prepare(op, {{QStringLiteral("good.txt"), QStringLiteral("fine")},
                     {name, QStringLiteral("hostile")}});
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), int(LicenseOperation::UserDefinedError));
        QVERIFY2(op.errorString().startsWith(QLatin1String("Invalid license file name \"")),
            qPrintable(op.errorString()));
        // The refused name is quoted in the message, but a line feed or escape character in it
        // must not come through raw.
        QVERIFY2(!op.errorString().contains(QLatin1Char('\n')) && !op.errorString().contains(QChar(0x1b)),
            qPrintable(op.errorString()));
        QCOMPARE(VnxTest::treeContents(m_dir->path()), before);

        // The engine undoes a failure with code 128: that must not remove
        // anything either.
        QVERIFY(OperationStep::run(&op, Undo));
        QCOMPARE(VnxTest::treeContents(m_dir->path()), before);
    }

    void undoStaysInsideLicenceFolder_data()
    {
        QTest::addColumn<QString>("folder"); // relative to the temporary dir; "" none
        QTest::newRow("no-folder-recorded") << QString();
        // This folder exists and holds "keep.txt", but it is not called "Licenses", so undo may
        // not delete from it.
        QTest::newRow("not-a-licence-folder") << QStringLiteral("target");
    }

    void undoStaysInsideLicenceFolder()
    {
        QFETCH(QString, folder);
        QFile keep(target() + QLatin1String("/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        const QMap<QString, QByteArray> before = VnxTest::treeContents(m_dir->path());

        LicenseOperation op;
        // The list names the very file that must survive. An undo relying on the recorded folder
        // and names alone would delete it.
        op.setValue(QStringLiteral("licenses"), QVariantMap{{QStringLiteral("keep.txt"), QString()}});
        if (!folder.isEmpty())
            op.setArguments(QStringList(m_dir->filePath(folder)));
        // Undo reports success although it deletes nothing in either row.
        QVERIFY(OperationStep::run(&op, Undo));
        QCOMPARE(VnxTest::treeContents(m_dir->path()), before);
    }

    void errors_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("withLicenses");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QString>("text");
        // The step goes through the table as an int and is cast back in the test, so the enum
        // needs no registration as a meta type.
        QTest::newRow("perform-no-licences") << int(Perform) << false << true
            << "No license files found to copy.";
        QTest::newRow("perform-no-core") << int(Perform) << true << false
            << "Needed installer object in License operation is empty.";
        QTest::newRow("undo-no-licences") << int(Undo) << false << true
            << "No license files found to delete.";
    }

    void errors()
    {
        QFETCH(int, step);
        QFETCH(bool, withLicenses);
        QFETCH(bool, withCore);
        QFETCH(QString, text);
        LicenseOperation op;
        if (withLicenses)
            op.setValue(QStringLiteral("licenses"), QVariantMap{{QStringLiteral("a.txt"), QStringLiteral("a")}});
        if (withCore)
            op.setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        QVERIFY(!OperationStep::run(&op, OperationStep::Step(step)));
        QCOMPARE(op.error(), int(LicenseOperation::UserDefinedError));
        QCOMPARE(op.errorString(), text);
        // This holds for the missing core as well: the error is raised before the folder is
        // created.
        QVERIFY(!QFileInfo::exists(target() + QLatin1String("/Licenses")));
    }

    void unwritableFolderIsReported()
    {
        // A file where the folder belongs: no permission trick that root
        // would ignore.
        QFile blocker(target() + QLatin1String("/Licenses"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LicenseOperation op;
        prepare(op, {{QStringLiteral("a.txt"), QStringLiteral("a")}});
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), int(LicenseOperation::UserDefinedError));
        // The message names the license file that could not be written, not the folder that is
        // blocked.
        QCOMPARE(op.errorString(), QStringLiteral("Can not write license file: %1.")
            .arg(target() + QLatin1String("/Licenses/a.txt")));
    }
};

VNX_TEST_MAIN_CORE(tst_LicenseOperation)
#include "tst_licenseoperation.moc"
