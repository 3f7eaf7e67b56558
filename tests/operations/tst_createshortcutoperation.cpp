/*
 * Checks CreateShortcutOperation by running it on real files in temporary directories and reading
 * the written links back with the external lnkinfo program, so the format is judged by a separate
 * parser. A typical case sets the arguments, calls backup() so that the folders about to be
 * created are recorded, performs the operation, and then inspects the disk before and after undo.
 * Cases that depend on the environment or on the start menu setting change them through guard
 * objects, whose destructors run even when a failed check leaves the test function early.
 */
#include "operations/createshortcutoperation.h"
#include "platform/knownfolders.h"
#include "remote/qsettingswrapper.h"
#include "platform/shellnotifier.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

namespace {

// Restores an environment variable when the test leaves.
class EnvironmentRestorer
{
public:
    // Reads the variable at construction, so a guard must be built before the test calls
    // qputenv(). The "was set" flag is kept apart from the value because qgetenv() returns an
    // empty array both for an unset variable and for an empty one.
    explicit EnvironmentRestorer(const char *name)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name)) {}
    ~EnvironmentRestorer()
    {
        // A variable that did not exist is removed again instead of being left behind empty, since
        // programs may treat the two differently.
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char *m_name;
    bool m_wasSet;
    QByteArray m_value;
};

const QString UserShellFolders = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows"
    "\\CurrentVersion\\Explorer\\User Shell Folders");

// Sets the user's "Programs" shell folder for one test.
class ProgramsValue
{
public:
    explicit ProgramsValue(const QString &value)
    {
        // The settings object is local and synced at once, so the value is written out before the
        // operation under test looks for it.
        QSettingsWrapper settings(UserShellFolders, QSettings::NativeFormat);
        settings.setValue(QStringLiteral("Programs"), value);
        settings.sync();
    }
    // Removes the value instead of restoring an earlier one, so unlike EnvironmentRestorer this
    // class presumes that "Programs" was not set before.
    ~ProgramsValue()
    {
        QSettingsWrapper settings(UserShellFolders, QSettings::NativeFormat);
        settings.remove(QStringLiteral("Programs"));
        settings.sync();
    }
};

// lnkinfo's "name : value" lines; the "Contains ..." lines map to an empty value.
QMap<QString, QString> readLink(const QString &path, bool *ok)
{
    // The exit status alone decides *ok, which is written on every call and so must not be null.
    // Whatever was printed is parsed even on failure, so callers check ok before they trust the
    // map.
    QByteArray output;
    *ok = VnxTest::run(QStringLiteral("lnkinfo"), { path }, &output) == 0;
    QMap<QString, QString> fields;
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // Splits at the first ": " so that later colons stay in the value: "Local path : /x" has
        // its colon at index 11, giving the key "Local path" and the value "/x". The key is
        // trimmed but the value is not, so comparisons are exact. A name printed twice keeps its
        // last value.
        const int colon = line.indexOf(QLatin1String(": "));
        if (colon > 0)
            fields.insert(line.left(colon).trimmed(), line.mid(colon + 2));
        else if (line.trimmed().startsWith(QLatin1String("Contains")))
            fields.insert(line.trimmed(), QString());
    }
    return fields;
}



} // namespace

class tst_CreateShortcutOperation : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and data row, so without lnkinfo the whole class is skipped,
    // including the tests that never read a link back.
    void init()
    {
        if (!VnxTest::haveProgram(QStringLiteral("lnkinfo")))
            QSKIP("lnkinfo (liblnk-utils) is not installed");
    }

    void writesEveryField_data()
    {
        // Both orders must give the same link, which shows that keyword arguments are recognised
        // by their text and not by their position.
        QTest::addColumn<bool>("keywordsFirst");
        QTest::newRow("keywords-last") << false;
        QTest::newRow("keywords-first") << true;
    }

    void writesEveryField()
    {
        QFETCH(bool, keywordsFirst);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("bin/program"));
        QVERIFY(VnxTest::writeTestFile(program, "#!/bin/sh\n"));
        const QString link = dir.filePath(QStringLiteral("menu/Vendor/App.lnk"));

        const QStringList keywords{ QStringLiteral("workingDirectory=/opt/work dir"),
            QStringLiteral("iconPath=/opt/icons/app.ico"), QStringLiteral("iconId=3") };
        // The third positional argument is a single string whose quotes belong to it; it must
        // reach the link unsplit and unchanged.
        const QStringList positional{ program, link, QStringLiteral("--flag \"quoted value\"") };
        CreateShortcutOperation op;
        op.setArguments(keywordsFirst ? keywords + positional : positional + keywords);

        QStringList notified;
        // The observer holds a reference to the local list and records only start menu changes,
        // ignoring other kinds.
        ShellNotifier::setObserver([&notified](ShellNotifier::Change change, const QString &path) {
            if (change == ShellNotifier::Change::StartMenu)
                notified << path;
        });
        // Has to run while "menu" does not exist yet, because the "createddirs" value checked
        // below lists the folders missing at this moment.
        op.backup();
        const bool performed = op.performOperation();
        // Removed before the first check that can return from the function, as otherwise the
        // observer would outlive the list it refers to.
        ShellNotifier::setObserver(ShellNotifier::Observer());
        QVERIFY2(performed, qPrintable(op.errorString()));
        // The comparison includes the order: the user's folder is announced first, then the one
        // for all users.
        QCOMPARE(notified, (QStringList{ KnownFolders::userPrograms(), KnownFolders::allUsersPrograms() }));

        // A symbolic link would also lead to the program, so the entry must be shown to be a file
        // of its own, and the program must still have its old content.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(VnxTest::fileContents(program), QByteArray("#!/bin/sh\n"));
        bool ok = false;
        const QMap<QString, QString> fields = readLink(link, &ok);
        QVERIFY(ok);
        QCOMPARE(fields.value(QStringLiteral("Local path")), program);
        QCOMPARE(fields.value(QStringLiteral("Working directory")), QStringLiteral("/opt/work dir"));
        QCOMPARE(fields.value(QStringLiteral("Command line arguments")),
            QStringLiteral("--flag \"quoted value\""));
        QCOMPARE(fields.value(QStringLiteral("Icon location")), QStringLiteral("/opt/icons/app.ico"));
        QCOMPARE(fields.value(QStringLiteral("Icon index")), QStringLiteral("3"));
        // The size describes the target, not the link: "#!/bin/sh" and its line feed make 10
        // bytes.
        QCOMPARE(fields.value(QStringLiteral("File size")), QStringLiteral("10 bytes"));

        // Undo acts on the link and the folders made for it, never on the target.
        QCOMPARE(op.value(QStringLiteral("createddirs")).toStringList(),
            (QStringList{ dir.filePath(QStringLiteral("menu/Vendor")), dir.filePath(QStringLiteral("menu")) }));
        // The recorded list is deepest first, so "menu/Vendor" is gone by the time "menu" is tried
        // and each folder is empty when its turn comes. The "bin" folder is not in the list and
        // stays with the program.
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("menu"))));
        QCOMPARE(VnxTest::fileContents(program), QByteArray("#!/bin/sh\n"));
    }

    void optionalFields_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("linkArguments"); // null: not in the file
        QTest::addColumn<QString>("iconLocation");  // null: not in the file
        QTest::addColumn<QString>("iconIndex");
        // The "@" is replaced by the temporary directory and a slash, so "@bin" means the folder
        // of the program, which is the default working directory.
        QTest::newRow("nothing-optional") << QStringList() << "@bin" << QString() << QString() << "0";
        // An empty text is no text to the format's readers.
        QTest::newRow("empty-arguments") << QStringList{ "" } << "@bin" << QString() << QString() << "0";
        QTest::newRow("icon-without-index") << QStringList{ "iconPath=/i.png" } << "@bin" << QString()
                                            << "/i.png" << "0";
        // An index without an icon path is dropped: 4 is given, 0 is read back.
        QTest::newRow("index-without-icon") << QStringList{ "iconId=4" } << "@bin" << QString()
                                            << QString() << "0";
        // Text that is no number counts as index 0 and does not make the operation fail.
        QTest::newRow("unparsable-index") << QStringList{ "iconPath=/i.png", "iconId=x" } << "@bin"
                                          << QString() << "/i.png" << "0";
        // An empty value acts as if the keyword were missing, so the program's folder is used and
        // not an empty path.
        QTest::newRow("empty-working-directory") << QStringList{ "workingDirectory=" } << "@bin"
                                                 << QString() << QString() << "0";
    }

    void optionalFields()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, workingDirectory);
        QFETCH(QString, linkArguments);
        QFETCH(QString, iconLocation);
        QFETCH(QString, iconIndex);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("bin/program"));
        QVERIFY(VnxTest::writeTestFile(program, "x"));
        const QString link = dir.filePath(QStringLiteral("App.lnk"));
        // Performing works without a preceding backup(); nothing is undone here.
        CreateShortcutOperation op;
        op.setArguments(QStringList{ program, link } + extra);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

        bool ok = false;
        const QMap<QString, QString> fields = readLink(link, &ok);
        QVERIFY(ok);
        workingDirectory.replace(QLatin1String("@"), dir.path() + QLatin1Char('/'));
        QCOMPARE(fields.value(QStringLiteral("Working directory")), workingDirectory);
        // Presence is tested through the "Contains" lines because value() returns an empty string
        // both for a missing key and for an empty text.
        QCOMPARE(fields.contains(QStringLiteral("Contains a command line arguments string")),
            !linkArguments.isNull());
        if (!linkArguments.isNull())
            QCOMPARE(fields.value(QStringLiteral("Command line arguments")), linkArguments);
        QCOMPARE(fields.contains(QStringLiteral("Contains an icon location string")), !iconLocation.isNull());
        if (!iconLocation.isNull())
            QCOMPARE(fields.value(QStringLiteral("Icon location")), iconLocation);
        QCOMPARE(fields.value(QStringLiteral("Icon index")), iconIndex);
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Keywords do not count towards the required two, so only "/bin/true" is left here.
        QTest::newRow("one-positional") << QStringList{ "iconPath=/i.png", "/bin/true" };
        // The second "iconId=" is not taken and counts as a positional argument.
        QTest::newRow("second-keyword-positional")
            << QStringList{ "iconId=1", "/bin/true", "/tmp/a.lnk", "args", "iconId=2" };
    }

    void argumentErrors()
    {
        QFETCH(QStringList, arguments);
        CreateShortcutOperation op;
        op.setArguments(arguments);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(Operation::InvalidArguments));
        // The number in the message counts all arguments, keywords included, and not the
        // positional ones that decide the failure: the rows report 2 and 5, although they have 1
        // and 4 positional arguments.
        QCOMPARE(op.errorString(), QString::fromLatin1("Invalid arguments in CreateShortcut: %1 "
            "arguments given, 2 or 3 expected (optional: 'workingDirectory=...', 'iconPath=...', "
            "'iconId=...').").arg(arguments.size()));
        // Undo after a rejected perform has nothing to take back and must still report success.
        QVERIFY(op.undoOperation());
    }

    void replacesWhatIsAtTheLinkPath_data()
    {
        QTest::addColumn<bool>("symbolicLink");
        QTest::newRow("old-link-file") << false;
        // A link to the program must be replaced, not written through.
        QTest::newRow("symbolic-link-to-program") << true;
    }

    void replacesWhatIsAtTheLinkPath()
    {
        QFETCH(bool, symbolicLink);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("program"));
        QVERIFY(VnxTest::writeTestFile(program, "program"));
        const QString link = dir.filePath(QStringLiteral("App.lnk"));
        // QFile::link() takes the existing target first and the new name second.
        if (symbolicLink)
            QVERIFY(QFile::link(program, link));
        else
            QVERIFY(VnxTest::writeTestFile(link, "old"));

        CreateShortcutOperation op;
        op.setArguments({ program, link });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // If the old entry were opened for writing, the symbolic link would be followed and the
        // link data would land in the program.
        QCOMPARE(VnxTest::fileContents(program), QByteArray("program"));
        QVERIFY(!QFileInfo(link).isSymLink());
        // Neither "old" nor "program" starts with these bytes, so this also proves that new
        // content was written.
        QVERIFY(VnxTest::fileContents(link).startsWith(QByteArray::fromHex("4c000000")));
    }

    void failsWhenOldEntryStays()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("App.lnk"));
        QVERIFY(VnxTest::writeTestFile(link + QLatin1String("/inside"), "x"));
        // Neither removable (a folder with content) nor movable aside: the
        // temporary folder is inside it, and a folder cannot move into itself.
        EnvironmentRestorer restorer("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(link));

        CreateShortcutOperation op;
        op.setArguments({ QStringLiteral("/bin/true"), link });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(Operation::UserDefinedError));
        // Only the start of the message is compared; the text after "Renaming " is shown if the
        // check fails.
        QVERIFY2(op.errorString().startsWith(QString::fromLatin1("Failed to overwrite %1: Renaming ")
            .arg(link)), qPrintable(op.errorString()));
        // A failed overwrite must leave the old entry and its content in place.
        QCOMPARE(VnxTest::fileContents(link + QLatin1String("/inside")), QByteArray("x"));
    }

    void createdFoldersUndoneUntilNotEmpty()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("a/b/c/App.lnk"));
        CreateShortcutOperation op;
        op.setArguments({ QStringLiteral("/bin/true"), link });
        op.backup();
        QCOMPARE(op.value(QStringLiteral("createddirs")).toStringList(), (QStringList{
            dir.filePath(QStringLiteral("a/b/c")), dir.filePath(QStringLiteral("a/b")),
            dir.filePath(QStringLiteral("a")) }));
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // This file keeps "a" from being empty, so undo removes "a/b/c" and "a/b", stops at "a"
        // and still succeeds.
        QVERIFY(VnxTest::writeTestFile(dir.filePath(QStringLiteral("a/keep")), "x"));
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("a/b"))));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("a/keep"))));

        // The parent folder of this link exists already, so nothing is recorded and undo would
        // have no folder to remove.
        CreateShortcutOperation existing;
        existing.setArguments({ QStringLiteral("/bin/true"), dir.filePath(QStringLiteral("App.lnk")) });
        existing.backup();
        QCOMPARE(existing.value(QStringLiteral("createddirs")).toStringList(), QStringList());
    }

    void undoCleansOnlyInsideStartMenu_data()
    {
        QTest::addColumn<QString>("programs"); // how the start menu is found
        QTest::addColumn<QString>("linkFolder");
        QTest::addColumn<QString>("keep");     // a file that keeps its folder
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QStringList>("kept");
        // Undo climbs from the link's folder and removes what is empty, but the start menu folder
        // itself, "data/applications", stays.
        QTest::newRow("emptied-folders")
            << "data" << "data/applications/Vendor/Product" << ""
            << QStringList{ "data/applications/Vendor" } << QStringList{ "data/applications" };
        QTest::newRow("stops-at-non-empty")
            << "data" << "data/applications/Vendor/Product" << "data/applications/Vendor/readme"
            << QStringList{ "data/applications/Vendor/Product" } << QStringList{ "data/applications/Vendor" };
        QTest::newRow("link-in-programs-itself")
            << "data" << "data/applications" << "" << QStringList() << QStringList{ "data/applications" };
        // A plain text prefix test would take "applications2" for a part of "applications"; the
        // match must end at a path separator.
        QTest::newRow("name-starts-like-programs")
            << "data" << "data/applications2/Vendor" << "" << QStringList()
            << QStringList{ "data/applications2/Vendor" };
        // The variable stands between percent signs in the stored value, so the start menu is only
        // found if it is expanded to the "menu" folder.
        QTest::newRow("registry-value-expanded")
            << "registry" << "menu/Programs/Vendor" << "" << QStringList{ "menu/Programs/Vendor" }
            << QStringList{ "menu/Programs" };
        QTest::newRow("outside-programs-folders")
            << "data" << "x/y" << "" << QStringList() << QStringList{ "x/y" };
    }

    void undoCleansOnlyInsideStartMenu()
    {
        QFETCH(QString, programs);
        QFETCH(QString, linkFolder);
        QFETCH(QString, keep);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        // Both guards exist for every row, whichever variable the row changes. Locals are
        // destroyed in reverse order, so the settings value goes first, then the variables are
        // restored, and the directory is deleted last.
        EnvironmentRestorer dataHome("XDG_DATA_HOME");
        EnvironmentRestorer menu("VNX_TEST_MENU");
        std::unique_ptr<ProgramsValue> value;
        if (programs == QLatin1String("data")) {
            qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        } else if (programs == QLatin1String("registry")) {
            qputenv("VNX_TEST_MENU", QFile::encodeName(dir.filePath(QStringLiteral("menu"))));
            value.reset(new ProgramsValue(QStringLiteral("%VNX_TEST_MENU%/Programs")));
        }

        // The folders were there before the link: only the start-menu rule removes them.
        QVERIFY(QDir(dir.path()).mkpath(linkFolder));
        if (!keep.isEmpty())
            QVERIFY(VnxTest::writeTestFile(dir.filePath(keep), "x"));
        CreateShortcutOperation op;
        op.setArguments({ QStringLiteral("/bin/true"), dir.filePath(linkFolder + QLatin1String("/App.lnk")) });
        // The folders exist by now, so none is recorded as created and the ordinary undo rule
        // leaves them alone.
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(op.undoOperation());

        QVERIFY(!QFileInfo::exists(dir.filePath(linkFolder + QLatin1String("/App.lnk"))));
        for (const QString &path : qAsConst(gone))
            QVERIFY2(!QFileInfo::exists(dir.filePath(path)), qPrintable(path));
        for (const QString &path : qAsConst(kept))
            QVERIFY2(QFileInfo(dir.filePath(path)).isDir(), qPrintable(path));
    }
};

// The class is declared in a source file, so its moc output has to be included here, after the
// declaration.
VNX_TEST_MAIN_CORE(tst_CreateShortcutOperation)
#include "tst_createshortcutoperation.moc"
