/*
 * Tests registering a file type in a registry that is kept as INI files, one per hive, below the
 * directory named by VNX_REGISTRY_ROOT. Helpers fill, clear and list Software/Classes of a hive,
 * and the tests compare these listings before perform, after it and after undo. The main test runs
 * each row both in this process and through an elevated server. An observer collects the shell
 * notifications, which are checked along with the values. Since the hive files outlast a single
 * test, init() clears them and the list each time.
 */
#include "foundation/binarycontent.h"
#include "operationstep.h"
#include "core/packagemanagercore.h"
#include "operations/registerfiletypeoperation.h"
#include "remote/remoteclient.h"
#include "platform/shellnotifier.h"
#include "testfiles.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <optional>

using namespace Varnix;
using OperationStep::Perform;
using OperationStep::Undo;

namespace {

const QString Classes = QStringLiteral("Software/Classes");

QString hiveFile(const QString &hive)
{
    // The variable is read on each call, so a test that changes the root redirects the helpers
    // too. "HKEY_CURRENT_USER" becomes "<root>/HKEY_CURRENT_USER.ini".
    return qEnvironmentVariable("VNX_REGISTRY_ROOT") + QLatin1Char('/') + hive
        + QLatin1String(".ini");
}

// Every value below Software\Classes of a hive as "key=value", read from a
// copy so that this process's settings cache never answers for what the
// elevated server wrote.
QStringList classes(const QString &hive = QStringLiteral("HKEY_CURRENT_USER"))
{
    const QString file = hiveFile(hive);
    // A hive without a file counts as one without values.
    if (!QFileInfo::exists(file))
        return QStringList();
    static int copies = 0;
    // Each copy needs a new name: QFile::copy() does not overwrite an existing file, and QSettings
    // could answer for a reused path from its cache.
    const QString copy = QDir::temp().filePath(QStringLiteral("hive-copy-%1.ini").arg(++copies));
    if (!QFile::copy(file, copy))
        return { QStringLiteral("<unreadable>") };
    QSettings settings(copy, QSettings::IniFormat);
    settings.beginGroup(Classes);
    QStringList lines;
    // Keys come back relative to the group and include those of nested groups, such as
    // ".txt/OpenWithProgIds/txt_auto_file".
    for (const QString &key : settings.allKeys())
        lines << key + QLatin1Char('=') + settings.value(key).toString();
    // Whole lines are sorted by character code, and expected lists must follow that order.
    // Capitals precede small letters, and "Vendor.Doc/Default=" precedes "Vendor.Doc/DefaultIcon"
    // because "=" sorts before "I".
    lines.sort();
    return lines;
}

void writeClasses(const QStringList &entries)
{
    // The values are written to the file at the latest when this object is destroyed on return, so
    // a following classes() call finds them in its copy.
    QSettings settings(hiveFile(QStringLiteral("HKEY_CURRENT_USER")), QSettings::IniFormat);
    settings.beginGroup(Classes);
    for (const QString &entry : entries) {
        // Only the first equals sign separates: ".txt/Default=old.prog" gives the key
        // ".txt/Default" and the value "old.prog", and further signs stay in the value.
        const int equals = entry.indexOf(QLatin1Char('='));
        settings.setValue(entry.left(equals), entry.mid(equals + 1));
    }
}

void clearClasses()
{
    QSettings settings(hiveFile(QStringLiteral("HKEY_CURRENT_USER")), QSettings::IniFormat);
    // Removing a group name removes all keys below it as well.
    settings.remove(Classes);
    QSettings machine(hiveFile(QStringLiteral("HKEY_LOCAL_MACHINE")), QSettings::IniFormat);
    machine.remove(Classes);
}

} // namespace

class tst_RegisterFileTypeOperation : public QObject
{
    Q_OBJECT

    QList<ShellNotifier::Change> m_notified;

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig("<Name>A</Name><Version>1</Version>"));
        // The observer is set once and stays for the whole run. It keeps the kind of change and
        // ignores the path.
        ShellNotifier::setObserver([this](ShellNotifier::Change change, const QString &) {
            m_notified.append(change);
        });
    }

    void init()
    {
        clearClasses();
        m_notified.clear();
    }

    void cleanup()
    {
    }

    void performThenRestoredUndo_data()
    {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("afterPerform");

        // Without a ProgId argument the extension supplies the name: "txt" gives "txt_auto_file".
        // An argument such as "ProgId=Vendor.Doc" may stand anywhere and does not shift the
        // others, while an empty "ProgId=" counts as not given.
        const struct {
            const char *name;
            QStringList before;
            QStringList arguments;
            QStringList afterPerform;
        } rows[] = {
            { "new-extension", {}, {"txt", "edit %1"},
              {".txt/Default=txt_auto_file", ".txt/OpenWithProgIds/txt_auto_file=",
               "Applications/txt_auto_file/shell/Open/Command/Default=edit %1",
               "txt_auto_file/shell/Open/Command/Default=edit %1"} },
            { "all-optionals-progid-in-middle", {},
              {"vnd", "ProgId=Vendor.Doc", "run %1", "Vendor document", "application/x-vnd",
               "/icons/vnd.png"},
              {".vnd/Content Type=application/x-vnd", ".vnd/Default=Vendor.Doc",
               ".vnd/OpenWithProgIds/Vendor.Doc=",
               "Applications/Vendor.Doc/shell/Open/Command/Default=run %1",
               "Vendor.Doc/Default=Vendor document", "Vendor.Doc/DefaultIcon/Default=/icons/vnd.png",
               "Vendor.Doc/shell/Open/Command/Default=run %1"} },
            { "empty-optionals-and-progid", {}, {"abc", "cmd", "", "", "", "ProgId="},
              {".abc/Default=abc_auto_file", ".abc/OpenWithProgIds/abc_auto_file=",
               "Applications/abc_auto_file/shell/Open/Command/Default=cmd",
               "abc_auto_file/shell/Open/Command/Default=cmd"} },
            { "existing-extension-with-subkeys",
              {".txt/Default=old.prog", ".txt/ShellNew/NullFile=", "old.prog/Default=Old"},
              {"txt", "edit %1"},
              {".txt/Default=txt_auto_file", ".txt/OpenWithProgIds/txt_auto_file=",
               ".txt/ShellNew/NullFile=",
               "Applications/txt_auto_file/shell/Open/Command/Default=edit %1",
               "old.prog/Default=Old", "txt_auto_file/shell/Open/Command/Default=edit %1"} },
            { "existing-progid-and-application",
              {"Shared.Prog/Default=Shared", "Shared.Prog/shell/Open/Command/Default=other %1",
               "Applications/Shared.Prog/FriendlyAppName=Other"},
              {"ext", "ProgId=Shared.Prog", "mine %1"},
              {".ext/Default=Shared.Prog", ".ext/OpenWithProgIds/Shared.Prog=",
               "Applications/Shared.Prog/FriendlyAppName=Other",
               "Applications/Shared.Prog/shell/Open/Command/Default=mine %1",
               "Shared.Prog/Default=Shared", "Shared.Prog/shell/Open/Command/Default=mine %1"} },
        };
        for (const auto &row : rows) {
            // Each row runs twice with the same expected values, since the result must not depend
            // on which process writes the registry.
            for (const bool elevated : {false, true}) {
                QTest::newRow((QByteArray(row.name) + (elevated ? "-elevated" : "-local")).constData())
                    << elevated << row.before << row.arguments << row.afterPerform;
            }
        }
    }

    void performThenRestoredUndo()
    {
        QFETCH(bool, elevated);
        QFETCH(QStringList, before);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, afterPerform);

        writeClasses(before);
        // Read back rather than taken from the column, because the entries there need not be
        // sorted: one row lists "Shared.Prog" before "Applications".
        const QStringList initial = classes();
        // The server is created only for elevated rows. As a local object it is also destroyed
        // when a failing check leaves the function early.
        std::optional<VnxTest::SameUserServer> server;
        if (elevated) {
            server.emplace();
            QVERIFY(server->isActive());
        }

        RegisterFileTypeOperation op;
        op.setArguments(arguments);
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        QCOMPARE(classes(), afterPerform);
        // One notification for the whole perform, not one for each value written.
        QCOMPARE(m_notified, QList<ShellNotifier::Change>{ShellNotifier::Change::FileAssociations});

        // Undo runs on an operation rebuilt from the stored form, so the earlier values it puts
        // back must have been saved with it.
        const std::unique_ptr<RzUpdater::UpdateOperation> later(OperationStep::restored(op));
        QVERIFY(later);
        QVERIFY2(OperationStep::run(later.get(), Undo), qPrintable(later->errorString()));
        QCOMPARE(classes(), initial);
        // Undo adds exactly one more notification.
        QCOMPARE(m_notified.size(), 2);
        // In elevated rows the connection must still be up after both steps, and in local rows
        // there must be none.
        QCOMPARE(RemoteClient::instance().isActive(), elevated);
    }

    void foreignChangeKeepsTheirs()
    {
        RegisterFileTypeOperation op;
        op.setArguments({QStringLiteral("txt"), QStringLiteral("edit %1")});
        QVERIFY(OperationStep::run(&op, Perform));
        // Another program takes over the extension between the two steps. Undo must keep its
        // default and its OpenWithProgIds entry, and still remove the entries made by perform.
        writeClasses({QStringLiteral(".txt/Default=other.prog"),
            QStringLiteral(".txt/OpenWithProgIds/other.prog=")});
        QVERIFY(OperationStep::run(&op, Undo));
        QCOMPARE(classes(), (QStringList{QStringLiteral(".txt/Default=other.prog"),
            QStringLiteral(".txt/OpenWithProgIds/other.prog=")}));
    }

    void rootFollowsAllUsers_data()
    {
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<QString>("hive");
        QTest::newRow("true") << "true" << "HKEY_LOCAL_MACHINE";
        // The value is compared with regard to case, so "True" does not select the machine-wide
        // hive.
        QTest::newRow("other-case") << "True" << "HKEY_CURRENT_USER";
        QTest::newRow("false") << "false" << "HKEY_CURRENT_USER";
    }

    void rootFollowsAllUsers()
    {
        QFETCH(QString, allUsers);
        QFETCH(QString, hive);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        core.setValue(QStringLiteral("AllUsers"), allUsers);
        RegisterFileTypeOperation op;
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        op.setArguments({QStringLiteral("dat"), QStringLiteral("open %1")});
        QVERIFY(OperationStep::run(&op, Perform));
        QVERIFY2(classes(hive).contains(QStringLiteral(".dat/Default=dat_auto_file")),
            qPrintable(classes(hive).join(QLatin1Char(','))));
        const QString other = hive == QLatin1String("HKEY_LOCAL_MACHINE")
            ? QStringLiteral("HKEY_CURRENT_USER") : QStringLiteral("HKEY_LOCAL_MACHINE");
        // Exactly one hive may be touched, so the other one must have no classes at all.
        QCOMPARE(classes(other), QStringList());
        QVERIFY(OperationStep::run(&op, Undo));
        QCOMPARE(classes(hive), QStringList());
    }

    void argumentErrors_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("perform-one") << int(Perform) << QStringList{"txt"} << 1
            << "Invalid arguments in RegisterFileType: 1 arguments given, 2 to 5 expected.";
        // The ProgId argument is taken out before the count is checked, which leaves one and is
        // too few. The message still counts what was given and therefore says 2.
        QTest::newRow("perform-progid-counted-in-text") << int(Perform)
            << QStringList{"txt", "ProgId=x"} << 1
            << "Invalid arguments in RegisterFileType: 2 arguments given, 2 to 5 expected.";
        QTest::newRow("perform-six") << int(Perform) << QStringList{"a", "b", "c", "d", "e", "f"} << 1
            << "Invalid arguments in RegisterFileType: 6 arguments given, 2 to 5 expected.";
        // Undo sets the text only; a restored operation's code is still 0.
        QTest::newRow("undo-one") << int(Undo) << QStringList{"txt", "ProgId=x"} << 0
            << "Register File Type: Invalid arguments";
    }

    void argumentErrors()
    {
        QFETCH(int, step);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, text);
        RegisterFileTypeOperation op;
        op.setArguments(arguments);
        QVERIFY(!OperationStep::run(&op, OperationStep::Step(step)));
        QCOMPARE(op.error(), code);
        QCOMPARE(op.errorString(), text);
        // A refused step must neither write a value nor notify the shell.
        QCOMPARE(classes(), QStringList());
        QVERIFY(m_notified.isEmpty());
    }

    void unwritableRegistryIsReported()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray root = qgetenv("VNX_REGISTRY_ROOT");
        // The new root lies below a regular file. No directory can be created there, so the hive
        // file cannot be written, whatever rights the process has.
        qputenv("VNX_REGISTRY_ROOT", QFile::encodeName(blocker + QLatin1String("/registry")));
        // The guard also runs when a failing check returns early. Otherwise the changed root would
        // stay in the environment for everything that runs later in this process.
        const auto restore = qScopeGuard([root] { qputenv("VNX_REGISTRY_ROOT", root); });

        RegisterFileTypeOperation op;
        op.setArguments({QStringLiteral("txt"), QStringLiteral("edit %1")});
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), int(Operation::UserDefinedError));
        QCOMPARE(op.errorString(), QStringLiteral("Cannot register file type txt: the registry "
            "key HKEY_CURRENT_USER is not writable."));
    }
};

// The moc file is included after this because the Q_OBJECT class is defined in a source file and
// not in a header.
VNX_TEST_MAIN_CORE(tst_RegisterFileTypeOperation)
#include "tst_registerfiletypeoperation.moc"
