/*
 * Checks that CreateDesktopEntryOperation writes a desktop entry, keeps a copy of one that was
 * there before, and takes both steps back on undo. A relative entry name lands in the applications
 * folder of the first XDG_DATA_DIRS directory, which systemApplications() works out for the
 * comparisons; an absolute name is used unchanged. The steps are called directly in the order
 * backup, perform, undo. Some undos run on a second object filled from the first one's XML, to
 * show that the stored values are enough for a later process.
 */
#include "operations/createdesktopentryoperation.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

namespace {

const QString Contents = QStringLiteral("Type=Application\nName=Tool\nExec=tool");



// Success is an exit code of 0. The callers show the collected output as the failure text.
bool validates(const QString &path, QByteArray *output)
{
    return VnxTest::run(QStringLiteral("desktop-file-validate"), { path }, output) == 0;
}

// The applications folder of the first data directory of the test's tree.
QString systemApplications()
{
    return qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':')).first()
        + QLatin1String("/applications");
}

// Puts an environment variable back at the end of the scope. QVERIFY and QCOMPARE return from the
// test function when they fail, so a reset written as the last statement would be skipped and
// later tests would see the changed variable.
class EnvironmentRestorer
{
public:
    explicit EnvironmentRestorer(const char *name) : m_name(name), m_value(qgetenv(name)) {}
    ~EnvironmentRestorer() { qputenv(m_name, m_value); }

private:
    // Just the pointer is kept, so the name must outlive the object, as the string literals used
    // here do.
    const char *m_name;
    QByteArray m_value;
};

} // namespace

class tst_CreateDesktopEntryOperation : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and data row, and a skip here skips that test
    // too, including those that never call the validator.
    void init()
    {
        if (!VnxTest::haveProgram(QStringLiteral("desktop-file-validate")))
            QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    }

    void argumentCount()
    {
        CreateDesktopEntryOperation op;
        op.setArguments({ QStringLiteral("tool.desktop") });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(Operation::InvalidArguments));
        QCOMPARE(op.errorString(), QStringLiteral("Invalid arguments in CreateDesktopEntry: 1 "
            "arguments given, exactly 2 expected."));
        // An operation that has neither arguments nor a performed step has nothing to undo, which
        // counts as success.
        CreateDesktopEntryOperation empty;
        QVERIFY(empty.undoOperation());
    }

    void writesEntry_data()
    {
        QTest::addColumn<QString>("contents");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("lines") << Contents << QByteArray("[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n");
        // One line feed is added after the contents whether or not they already end in one, so
        // "Exec=tool\n" ends up with two.
        QTest::newRow("trailing-line-feed") << Contents + QLatin1Char('\n')
            << QByteArray("[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n\n");
        QTest::newRow("utf-8") << Contents + QString::fromUtf8("\nName[de]=Werkzeug \xc3\xa4")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\nName[de]=Werkzeug \xc3\xa4\n");
    }

    void writesEntry()
    {
        QFETCH(QString, contents);
        QFETCH(QByteArray, expected);
        CreateDesktopEntryOperation op;
        op.setArguments({ QStringLiteral("vnx-tool.desktop"), contents });
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

        const QString path = systemApplications() + QLatin1String("/vnx-tool.desktop");
        QCOMPARE(op.value(QStringLiteral("directory")).toString(), systemApplications());
        QCOMPARE(VnxTest::fileContents(path), expected);
        // Qt's permission flags use one hexadecimal digit per class, so 0x0755 reads like the
        // octal mode 755. The mask drops the separate owner digit, 0x7000, which Qt reports beside
        // the one for the current user.
        QCOMPARE(QFile::permissions(path) & 0x0777, QFileDevice::Permissions(0x0755));
        QByteArray output;
        QVERIFY2(validates(path, &output), output.constData());

        QVERIFY(op.undoOperation());
        QVERIFY(!QFile::exists(path));
    }

    // The folders made for the entry go with its undo, also in a later run.
    void undoRemovesFoldersItMade()
    {
        QTemporaryDir dir;
        EnvironmentRestorer restorer("XDG_DATA_DIRS");
        // The folder "share" does not exist yet, so perform has to make both it and "applications"
        // below it.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QStringLiteral("share"))));
        CreateDesktopEntryOperation op;
        op.setArguments({ QStringLiteral("vnx-tool.desktop"), Contents });
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("share/applications/vnx-tool.desktop"))));

        CreateDesktopEntryOperation restored;
        QVERIFY(restored.fromXml(op.toXml().toString()));
        QVERIFY(restored.undoOperation());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("share"))));
        // The temporary directory was there before perform, so undo must stop below it.
        QVERIFY(QFileInfo(dir.path()).isDir());
    }

    void absoluteNameIsUsedAsItIs()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub/tool.desktop"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
        CreateDesktopEntryOperation op;
        op.setArguments({ path, Contents });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(QFile::exists(path));
        // The "directory" value is stored for relative names; an absolute path needs no folder to
        // be found again.
        QVERIFY(!op.hasValue(QStringLiteral("directory")));
    }

    void restoresEarlierEntry()
    {
        const QString path = systemApplications() + QLatin1String("/vnx-earlier.desktop");
        const QByteArray earlier("[Desktop Entry]\nType=Application\nName=Earlier\nExec=earlier\n");
        QVERIFY(VnxTest::writeTestFile(path, earlier));

        CreateDesktopEntryOperation op;
        op.setArguments({ QStringLiteral("vnx-earlier.desktop"), Contents });
        op.backup();
        const QString backup = op.value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
        // The copy lies beside the entry, under the entry's path plus ".tmp." and a further
        // suffix. It must be complete before perform overwrites the original.
        QVERIFY(backup.startsWith(path + QLatin1String(".tmp.")));
        QCOMPARE(VnxTest::fileContents(backup), earlier);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(VnxTest::fileContents(path).contains("Name=Tool"));

        // Undo in a later process, with other data directories by then: the
        // stored folder is used.
        EnvironmentRestorer restorer("XDG_DATA_DIRS");
        // From here on the folder can no longer be worked out from the environment, so undo
        // succeeds only if it reads "directory" from the restored values.
        qputenv("XDG_DATA_DIRS", "/nonexistent");
        CreateDesktopEntryOperation restored;
        QVERIFY(restored.fromXml(op.toXml().toString()));
        QVERIFY(restored.undoOperation());
        QCOMPARE(VnxTest::fileContents(path), earlier);
        QVERIFY(!QFile::exists(backup));
        QByteArray output;
        QVERIFY2(validates(path, &output), output.constData());
        // The applications folder is shared with the other tests, so the entry this test planted
        // has to go.
        QVERIFY(QFile::remove(path));
    }

    void missingBackupIsOnlyLogged()
    {
        const QString path = systemApplications() + QLatin1String("/vnx-lost.desktop");
        QVERIFY(VnxTest::writeTestFile(path, "[Desktop Entry]\n"));
        CreateDesktopEntryOperation op;
        op.setArguments({ QStringLiteral("vnx-lost.desktop"), Contents });
        op.backup();
        QVERIFY(op.performOperation());
        QVERIFY(QFile::remove(op.value(QStringLiteral("backupOfExistingDesktopEntry")).toString()));
        // The expected message must be announced before undo runs; QtTest fails the test if it
        // never arrives. Losing the copy does not fail the undo, which still removes the new
        // entry.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Could not restore original desktop entry at .*vnx-lost.desktop.* does not exist anymore.")));
        QVERIFY(op.undoOperation());
        QVERIFY(!QFile::exists(path));
    }

    void linkAtEntryPathIsReplaced()
    {
        QTemporaryDir dir;
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        const QString path = dir.filePath(QStringLiteral("tool.desktop"));
        // The link points at a file that does not exist. Writing through it would create
        // "elsewhere", so its absence at the end shows that the link itself was replaced.
        QVERIFY(QFile::link(elsewhere, path));
        CreateDesktopEntryOperation op;
        op.setArguments({ path, Contents });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(!QFileInfo::exists(elsewhere));
    }
};

VNX_TEST_MAIN_CORE(tst_CreateDesktopEntryOperation)
#include "tst_createdesktopentryoperation.moc"
