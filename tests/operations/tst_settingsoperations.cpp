/*
 * Runs two operations that write settings files through perform and undo, and checks what is on
 * disk after each step. The table-driven tests write a starting state, note it, start a server for
 * the elevated rows, perform, and then undo on an object rebuilt from the operation's stored form.
 * The helpers turn a settings file into sorted text lines and back, so a row can state its whole
 * expectation as string lists. The remaining tests cover a change made by someone else, system
 * scope, rejected arguments and stores that cannot be written.
 */
#include "operations/globalsettingsoperation.h"
#include "operationstep.h"
#include "remote/remoteclient.h"
#include "operations/settingsoperation.h"
#include "testfiles.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <optional>

using namespace Varnix;
using OperationStep::Perform;
using OperationStep::Undo;

namespace {

const QString Place = QStringLiteral("@D@");

QStringList placed(QStringList texts, const QString &dir)
{
    // The list was passed by value, so this changes a copy. With dir "/tmp/t",
    // "path=@D@/sub/dir/app.ini" becomes "path=/tmp/t/sub/dir/app.ini".
    for (QString &text : texts)
        text.replace(Place, dir);
    return texts;
}

// The keys below group as "key=value" lines, lists joined with "|"; a file
// that does not exist is one line "<no file>".
QStringList contents(const QString &file, const QString &group = QString())
{
    // A missing file and a file without keys in the group are different results: the first gives
    // this one marker line, the second an empty list.
    if (!QFileInfo::exists(file))
        return { QStringLiteral("<no file>") };
    // Read from a copy under a new name: this process's settings cache must
    // not answer for what another process (the elevated server) wrote.
    static int copies = 0;
    // The counter gives each copy in this process a new name, which is also needed because
    // QFile::copy does not overwrite. The copies lie outside m_dir, so tree() on that folder does
    // not list them.
    const QString copy = QDir::temp().filePath(QStringLiteral("settings-copy-%1.ini").arg(++copies));
    if (!QFile::copy(file, copy))
        return { QStringLiteral("<unreadable>") };
    QSettings settings(copy, QSettings::IniFormat);
    // Keys are listed relative to the group: "Software/Maker/x/Answer" read with group
    // "Software/Maker/x" comes out as "Answer".
    settings.beginGroup(group);
    QStringList lines;
    for (const QString &key : settings.allKeys()) {
        const QVariant v = settings.value(key);
        // QSettings stores a list of one element in an INI file as a plain string, so "List=a"
        // reads the same whichever branch is taken.
        lines << key + QLatin1Char('=') + (v.userType() == QMetaType::QStringList
            ? v.toStringList().join(QLatin1Char('|')) : v.toString());
    }
    // Lists are compared element by element, so rows must give their expected lines in this order,
    // "Answer=42" before "Other=x".
    lines.sort();
    return lines;
}

// Adds to what the file already holds; keys not named in entries stay. The values reach the disk
// at the latest when the QSettings object is destroyed, so the file can be read once this returns.
void writeEntries(const QString &file, const QString &group, const QStringList &entries)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(group);
    for (const QString &entry : entries) {
        // Splits at the first '=', so "Answer=" makes a key with an empty value and a value may
        // itself contain '='. "List=x|y" is stored as a list of x and y.
        const int equals = entry.indexOf(QLatin1Char('='));
        const QString value = entry.mid(equals + 1);
        if (value.contains(QLatin1Char('|')))
            settings.setValue(entry.left(equals), value.split(QLatin1Char('|')));
        else
            settings.setValue(entry.left(equals), value);
    }
}

// Folders and hidden entries are listed too, so an empty folder left behind shows as a difference.
// The iterator promises no order, hence the sort.
QStringList tree(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

// The variable is read at each call, so it must be set before a test or its data function asks for
// a hive.
QString hive(const QString &name)
{
    return qEnvironmentVariable("VNX_REGISTRY_ROOT") + QLatin1Char('/') + name
        + QLatin1String(".ini");
}

} // namespace

class tst_SettingsOperations : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<VnxTest::SameUserServer> m_server;

    // Every row runs once on local settings and once through an elevated
    // server started as this user.
    static void addBothWays(const char *name, const std::function<void(QTestData &)> &fill)
    {
        // The flag is streamed first and fill appends the rest, so "elevated" has to be the first
        // column of any table using this. The name "organization" gives the rows
        // "organization-local" and "organization-elevated".
        fill(QTest::newRow((QByteArray(name) + "-local").constData()) << false);
        fill(QTest::newRow((QByteArray(name) + "-elevated").constData()) << true);
    }

    // Called after the starting state has been written and read, so this process does the setup
    // itself in both kinds of row.
    void startServerIf(bool elevated)
    {
        if (!elevated)
            return;
        m_server.emplace();
        QVERIFY(m_server->isActive());
    }

private slots:
    // Qt Test calls this before each data row, so every row gets an empty folder of its own;
    // replacing the pointer deletes the previous one.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    // Runs after each row, also when a check failed, so that a server does not live on into a
    // local row.
    void cleanup()
    {
        m_server.reset();
    }

    // arguments use @D@ for the temporary directory; file and group say
    // where the value lands (a registry hive is a file of the stand-in).
    void globalConfigPerformUndo_data()
    {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("afterPerform");

        // Each row has keys of its own in the shared hive file.
        const QString hkcu = hive(QStringLiteral("HKEY_CURRENT_USER"));
        // The argument names the key with backslashes, while the group to look in uses slashes:
        // the value is expected as Answer under Software/Maker/<name>.
        const QStringList registry{QStringLiteral("HKEY_CURRENT_USER\\Software\\Maker\\@D@"),
            QStringLiteral("Answer"), QStringLiteral("42")};
        const QString product = QStringLiteral("Software/Maker/@D@");
        addBothWays("registry-new-key", [&](QTestData &row) {
            row << registry << hkcu << product << QStringList{QStringLiteral("Other=x")}
                << QStringList{QStringLiteral("Answer=42"), QStringLiteral("Other=x")};
        });
        addBothWays("registry-existing-key", [&](QTestData &row) {
            row << registry << hkcu << product << QStringList{QStringLiteral("Answer=old")}
                << QStringList{QStringLiteral("Answer=42")};
        });
        // Tells an empty value from a missing one: undo has to bring back "Answer=" and not drop
        // the key.
        addBothWays("registry-existing-empty-value", [&](QTestData &row) {
            row << registry << hkcu << product << QStringList{QStringLiteral("Answer=")}
                << QStringList{QStringLiteral("Answer=42")};
        });
        // Uses the short root name and a key with a slash, which has to land in a subgroup.
        // Earlier rows may already have made the hive file; the check after undo allows for both
        // starts.
        addBothWays("registry-no-hive-yet", [&](QTestData &row) {
            row << QStringList{QStringLiteral("HKCU\\Software\\Fresh@D@"), QStringLiteral("Group/Key"),
                QStringLiteral("v")} << hkcu << QStringLiteral("Software/Fresh@D@") << QStringList()
                << QStringList{QStringLiteral("Group/Key=v")};
        });
        // The elevated server resolves the user's configuration folder from
        // HOME, which is where this process looks too.
        const QString conf = QDir::homePath() + QLatin1String("/.config/Maker/@D@.conf");
        // Four arguments are organization, application, key and value. The key lies at the top
        // level of the .conf file, hence the empty group.
        addBothWays("organization", [&](QTestData &row) {
            row << QStringList{QStringLiteral("Maker"), QStringLiteral("@D@"),
                QStringLiteral("Answer"), QStringLiteral("42")} << conf << QString()
                << QStringList{QStringLiteral("Other=x")}
                << QStringList{QStringLiteral("Answer=42"), QStringLiteral("Other=x")};
        });
        // With the first of five arguments in lower case the value has to land in the user's file;
        // globalConfigSystemScope passes "SystemScope" and expects the system one.
        addBothWays("user-scope-form", [&](QTestData &row) {
            row << QStringList{QStringLiteral("systemscope"), QStringLiteral("Maker"),
                QStringLiteral("@D@"), QStringLiteral("Answer"), QStringLiteral("42")}
                << conf << QString() << QStringList()
                << QStringList{QStringLiteral("Answer=42")};
        });
    }

    void globalConfigPerformUndo()
    {
        QFETCH(bool, elevated);
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QFETCH(QString, group);
        QFETCH(QStringList, before);
        QFETCH(QStringList, afterPerform);

        // @D@ becomes a name of this row's own.
        const QString unique = QFileInfo(m_dir->path()).fileName();
        arguments = placed(arguments, unique);
        file.replace(Place, unique);
        group.replace(Place, unique);
        if (!before.isEmpty())
            writeEntries(file, group, before);
        const QStringList initial = contents(file, group);
        startServerIf(elevated);

        GlobalSettingsOperation op;
        op.setArguments(arguments);
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        // This reads the disk while op still exists, so perform must have written the value out by
        // itself and not leave it to a destructor.
        QCOMPARE(contents(file, group), afterPerform);

        // Undo runs on another object, so whatever it needs, such as the old value, has to be
        // carried by the stored form.
        const std::unique_ptr<RzUpdater::UpdateOperation> later(OperationStep::restored(op));
        QVERIFY(later);
        QVERIFY2(OperationStep::run(later.get(), Undo), qPrintable(later->errorString()));
        QStringList expected = initial;
        if (expected == QStringList{QStringLiteral("<no file>")})
            expected.clear(); // an emptied store may stay behind as a file
        QCOMPARE(contents(file, group), expected);
        // The client has to be active in exactly the elevated rows, which keeps a row from passing
        // by the wrong route.
        QCOMPARE(RemoteClient::instance().isActive(), elevated);
    }

    void globalConfigLeavesForeignChange()
    {
        const QString file = hive(QStringLiteral("HKEY_CURRENT_USER"));
        GlobalSettingsOperation op;
        op.setArguments({QStringLiteral("HKEY_CURRENT_USER\\Software\\Foreign"),
            QStringLiteral("Key"), QStringLiteral("ours")});
        QVERIFY(OperationStep::run(&op, Perform));
        // Changes the value between perform and undo. Undo then has to report success and still
        // keep "theirs", because the store no longer holds the "ours" that perform wrote.
        writeEntries(file, QStringLiteral("Software/Foreign"), {QStringLiteral("Key=theirs")});
        QVERIFY(OperationStep::run(&op, Undo));
        QCOMPARE(contents(file, QStringLiteral("Software/Foreign")),
            QStringList{QStringLiteral("Key=theirs")});
    }

    void globalConfigSystemScope()
    {
        // Machine-wide settings of this process only, so that the test never
        // writes to the machine's configuration.
        const QString system = m_dir->filePath(QStringLiteral("system"));
        // setPath applies only to QSettings objects made later, so it has to come before the
        // operation runs. It holds for the whole process and is not set back here.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, system);
        GlobalSettingsOperation op;
        op.setArguments({QStringLiteral("SystemScope"), QStringLiteral("Maker"),
            QStringLiteral("Machine"), QStringLiteral("Key"), QStringLiteral("v")});
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        QCOMPARE(contents(system + QLatin1String("/Maker/Machine.conf")),
            QStringList{QStringLiteral("Key=v")});
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QLatin1String("/.config/Maker/Machine.conf")));
    }

    void globalConfigUnwritableStore()
    {
        // Below a plain file no folder can be made, whatever rights we have.
        const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
        writeEntries(blocker, QString(), {QStringLiteral("Key=v")});
        GlobalSettingsOperation op;
        op.setArguments({blocker + QLatin1String("/store.conf"), QStringLiteral("Key"),
            QStringLiteral("w")});
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), int(Operation::UserDefinedError));
        QCOMPARE(op.errorString(), QStringLiteral("Settings are not writable"));
        // After a failed perform no "oldvalue" may be recorded, since nothing was replaced.
        QVERIFY(!op.hasValue(QStringLiteral("oldvalue")));
    }

    // The file is @D@/sub/dir/app.ini below the temporary directory; ops are
    // performed in order and undone newest first, each undo on the operation
    // restored from its stored form.
    void settingsPerformUndo_data()
    {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<QStringList>("before");      // empty: no file
        QTest::addColumn<QList<QStringList>>("operations");
        QTest::addColumn<QStringList>("afterPerform");
        QTest::addColumn<QStringList>("afterUndo");   // "<before>": as before

        // Arguments are name=value pairs in free order: "set-new-key-beside-others" puts the path
        // last.
        const QString path = QStringLiteral("path=@D@/sub/dir/app.ini");
        // This marker asks for more than equal contents: settingsPerformUndo then compares the
        // folder tree as well.
        const QStringList same{QStringLiteral("<before>")};
        addBothWays("set-new-file", [&](QTestData &row) {
            row << QStringList()
                << QList<QStringList>{{path, "method=set", "key=Group/Key", "value=v"}}
                << QStringList{"Group/Key=v"} << same;
        });
        addBothWays("set-existing-key-restored", [&](QTestData &row) {
            row << QStringList{"Key=old", "Other=x"}
                << QList<QStringList>{{path, "method=set", "key=Key", "value=new"}}
                << QStringList{"Key=new", "Other=x"} << same;
        });
        addBothWays("set-new-key-beside-others", [&](QTestData &row) {
            row << QStringList{"Other=x"}
                << QList<QStringList>{{"key=Key", "value=new", "method=set", path}}
                << QStringList{"Key=new", "Other=x"} << same;
        });
        // Perform gives "a" and then "a|b"; undo takes off b and then a. There was no file at the
        // start, so the file and sub/dir have to go too.
        addBothWays("add-twice-then-undo-both", [&](QTestData &row) {
            row << QStringList()
                << QList<QStringList>{{path, "method=add_array_value", "key=List", "value=a"},
                                      {path, "method=add_array_value", "key=List", "value=b"}}
                << QStringList{"List=a|b"} << same;
        });
        addBothWays("add-to-existing-list", [&](QTestData &row) {
            row << QStringList{"List=x|y"}
                << QList<QStringList>{{path, "method=add_array_value", "key=List", "value=z"}}
                << QStringList{"List=x|y|z"} << same;
        });
        // Undoing a removal has to succeed, but the key is not expected back: Other=x stays alone.
        addBothWays("remove-without-value", [&](QTestData &row) {
            row << QStringList{"Key=v", "Other=x"}
                << QList<QStringList>{{path, "method=remove", "key=Key"}}
                << QStringList{"Other=x"} << QStringList{"Other=x"};
        });
        // Only the first match goes, so a|b|a without a is b|a, and undo is expected to leave it
        // that way.
        addBothWays("remove-array-value-first-only", [&](QTestData &row) {
            row << QStringList{"List=a|b|a"}
                << QList<QStringList>{{path, "method=remove_array_value", "key=List", "value=a"}}
                << QStringList{"List=b|a"} << QStringList{"List=b|a"};
        });
    }

    void settingsPerformUndo()
    {
        QFETCH(bool, elevated);
        QFETCH(QStringList, before);
        QFETCH(QList<QStringList>, operations);
        QFETCH(QStringList, afterPerform);
        QFETCH(QStringList, afterUndo);

        const QString file = m_dir->filePath(QStringLiteral("sub/dir/app.ini"));
        if (!before.isEmpty())
            writeEntries(file, QString(), before);
        const QStringList initialTree = tree(m_dir->path());
        const QStringList initial = contents(file);
        startServerIf(elevated);

        std::vector<std::unique_ptr<RzUpdater::UpdateOperation>> stored;
        // Each operation is destroyed at the end of its pass, so only the restored ones reach the
        // undo loop. Each is restored right after its own perform, before the next changes the
        // file.
        for (const QStringList &arguments : operations) {
            SettingsOperation op;
            op.setArguments(placed(arguments, m_dir->path()));
            QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
            stored.emplace_back(OperationStep::restored(op));
            QVERIFY(stored.back());
        }
        QCOMPARE(contents(file), afterPerform);

        for (auto it = stored.rbegin(); it != stored.rend(); ++it)
            QVERIFY2(OperationStep::run(it->get(), Undo), qPrintable((*it)->errorString()));
        if (afterUndo == QStringList{QStringLiteral("<before>")}) {
            // If there was no file, initial is the "<no file>" line, so even an empty file left
            // behind fails here.
            QCOMPARE(contents(file), initial);
            // A file and folders that perform made are gone again.
            QCOMPARE(tree(m_dir->path()), initialTree);
        } else {
            QCOMPARE(contents(file), afterUndo);
        }
        QCOMPARE(RemoteClient::instance().isActive(), elevated);
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");
        QTest::newRow("global-two") << "GlobalConfig" << QStringList{"a", "b"}
            << "Invalid arguments in GlobalConfig: 2 arguments given, 3, 4 or 5 expected.";
        QTest::newRow("global-six") << "GlobalConfig" << QStringList{"a", "b", "c", "d", "e", "f"}
            << "Invalid arguments in GlobalConfig: 6 arguments given, 3, 4 or 5 expected.";
        QTest::newRow("settings-no-key") << "Settings"
            << QStringList{"path=/x.ini", "method=set", "value=v"}
            << "Missing argument(s) 'key' calling 'Settings' with arguments "
               "'path=/x.ini; method=set; value=v'.";
        // All missing names are reported at once, joined with "; " like the arguments that were
        // given.
        QTest::newRow("settings-no-path-no-method") << "Settings"
            << QStringList{"key=k", "value=v"}
            << "Missing argument(s) 'path; method' calling 'Settings' with arguments 'key=k; value=v'.";
        QTest::newRow("settings-no-value-for-set") << "Settings"
            << QStringList{"path=/x.ini", "method=set", "key=k"}
            << "Missing argument(s) 'value' calling 'Settings' with arguments "
               "'path=/x.ini; method=set; key=k'.";
        // Method names are matched with their case: "Set" is refused although "set" is valid.
        QTest::newRow("settings-method-case") << "Settings"
            << QStringList{"path=/x.ini", "method=Set", "key=k", "value=v"}
            << "Current method argument calling 'Settings' with arguments "
               "'path=/x.ini; method=Set; key=k; value=v' is not supported. Please use set, "
               "remove, add_array_value or remove_array_value.";
    }

    void argumentErrors()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        // Undo gets the same arguments without a perform before it, and has to refuse them with
        // the same code and text. A new object for each step keeps the first error from passing
        // for the second.
        for (const auto step : {Perform, Undo}) {
            std::unique_ptr<Operation> op;
            if (operation == QLatin1String("Settings"))
                op.reset(new SettingsOperation);
            else
                op.reset(new GlobalSettingsOperation);
            op->setArguments(arguments);
            QVERIFY(!OperationStep::run(op.get(), step));
            QCOMPARE(op->error(), int(Operation::InvalidArguments));
            QCOMPARE(op->errorString(), text);
        }
        // The refused rows name this path, so it must not have been created.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/x.ini")));
    }

    void settingsWriteFailures_data()
    {
        QTest::addColumn<QString>("file"); // below the temporary directory
        QTest::addColumn<QString>("error"); // prefix
        // Below a plain file no folder can be made, whatever rights we have.
        QTest::newRow("folder-cannot-be-made") << "blocker/sub/app.ini" << "Could not create folder";
        // The parent folder exists here, so the failure comes only when settings are written to a
        // path that is a directory.
        QTest::newRow("file-is-a-folder") << "folder" << "Failed to write settings";
    }

    void settingsWriteFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        writeEntries(m_dir->filePath(QStringLiteral("blocker")), QString(), {QStringLiteral("k=v")});
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("folder"))));
        SettingsOperation op;
        op.setArguments({QStringLiteral("path=") + m_dir->filePath(file),
            QStringLiteral("method=set"), QStringLiteral("key=k"), QStringLiteral("value=v")});
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), int(Operation::UserDefinedError));
        QVERIFY2(op.errorString().startsWith(error), qPrintable(op.errorString()));
    }
};

// The moc output is included by hand because the Q_OBJECT class is defined in this source file and
// not in a header.
VNX_TEST_MAIN_CORE(tst_SettingsOperations)
#include "tst_settingsoperations.moc"
