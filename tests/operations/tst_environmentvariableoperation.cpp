/*
 * Runs the environment variable operation through perform and undo and compares the registry and
 * the in-process table before and after. A test builds the operation from an argument list, runs
 * it through OperationStep, and in several cases undoes it on a copy restored from its stored
 * form, as a later run would. Registry access goes through short-lived settings objects on a user
 * key and a machine key, and the table is a shared singleton. Both outlive a data row, and so does
 * the list of recorded notifications, so the list is emptied before a row and the test variable is
 * deleted after it.
 */
#include "operations/environmentvariableoperation.h"
#include "operationstep.h"
#include "remote/qsettingswrapper.h"
#include "platform/shellnotifier.h"
#include "operations/temporaryenvironment.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <optional>

using namespace Varnix;
using OperationStep::Perform;
using OperationStep::Undo;

namespace {

const QString UserKey = QStringLiteral("HKEY_CURRENT_USER\\Environment");
// argumentErrors builds its expected message from this text, so it has to match the path the
// operation reports character for character.
const QString MachineKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
// cleanup() deletes this name from both keys and from the table, so it must not be a variable that
// anything else relies on.
const QString Name = QStringLiteral("VNX_TEST_VARIABLE");

// Every environment value of both keys, as "key: name=value".
QStringList registryState()
{
    // An empty value still gives a line, "key: name=", while a missing one gives none, so
    // comparing two snapshots tells the two apart. The order of the lines counts as well.
    QStringList lines;
    for (const QString &key : { UserKey, MachineKey }) {
        QSettingsWrapper settings(key, QSettings::NativeFormat);
        for (const QString &name : settings.allKeys())
            lines << key + QLatin1String(": ") + name + QLatin1Char('=')
                    + settings.value(name).toString();
    }
    return lines;
}

// An invalid value deletes the name, whereas QVariant("") is valid and stores an empty string. A
// failing QCOMPARE in here records the failure and leaves this helper, but the calling test runs
// on.
void writeRegistry(const QString &key, const QString &name, const QVariant &value)
{
    QSettingsWrapper settings(key, QSettings::NativeFormat);
    if (value.isValid())
        settings.setValue(name, value);
    else
        settings.remove(name);
    settings.sync();
    // Through the server only calls with a result wait: this one makes sure
    // the write is done before anybody else reads.
    QCOMPARE(settings.status(), QSettings::NoError);
}

QString readRegistry(const QString &key, const QString &name)
{
    QSettingsWrapper settings(key, QSettings::NativeFormat);
    // The marker keeps a missing value distinct from an empty one, which
    // storedWithoutPresenceWritesOldValue depends on.
    return settings.contains(name) ? settings.value(name).toString() : QStringLiteral("<absent>");
}

std::unique_ptr<EnvironmentVariableOperation> operation(const QStringList &arguments)
{
    auto op = std::make_unique<EnvironmentVariableOperation>();
    op->setArguments(arguments);
    return op;
}

std::unique_ptr<RzUpdater::UpdateOperation> restored(const RzUpdater::UpdateOperation &op)
{
    // The caller owns the rebuilt operation. It is a separate object, so an undo on it can use
    // just what the first one had stored.
    return std::unique_ptr<RzUpdater::UpdateOperation>(OperationStep::restored(op));
}

} // namespace

class tst_EnvironmentVariableOperation : public QObject
{
    Q_OBJECT

    QList<ShellNotifier::Change> m_notified;

private slots:
    void initTestCase()
    {
        // One registration serves the whole test object. The string argument is ignored because
        // the tests check the kind and number of notifications.
        ShellNotifier::setObserver([this](ShellNotifier::Change change, const QString &) {
            m_notified.append(change);
        });
    }

    // Runs before each data row, so the notification counts below belong to one row alone.
    void init()
    {
        m_notified.clear();
    }

    void cleanup()
    {
        // This is done here and not at the end of the tests because a failed check returns from
        // the test function early, while cleanup() still runs.
        writeRegistry(UserKey, Name, QVariant());
        writeRegistry(MachineKey, Name, QVariant());
        TemporaryEnvironment::instance().remove(Name);
    }

    void persistentPerformAndUndo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariant>("before"); // invalid: the variable does not exist
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("elevated");

        // Default constructed and therefore invalid, which writeRegistry takes as "delete the
        // name".
        const QVariant absent;
        QTest::newRow("default-is-persistent-user") << QStringList{ Name, "v1" } << absent
                                                    << UserKey << false;
        QTest::newRow("replaces-existing") << QStringList{ Name, "new", "true" }
                                           << QVariant("old") << UserKey << false;
        // The old value is empty but present: undo has to write "" back and not delete the
        // variable, or the registry snapshots differ.
        QTest::newRow("existing-empty-value-stays") << QStringList{ Name, "new", "true", "false" }
                                                    << QVariant("") << UserKey << false;
        QTest::newRow("machine-wide") << QStringList{ Name, "v3", "true", "true" } << absent
                                      << MachineKey << false;
        // "TRUE" in the fourth argument does not select the machine key, so the value is expected
        // under the user key.
        QTest::newRow("system-must-be-exactly-true") << QStringList{ Name, "v4", "true", "TRUE" }
                                                     << absent << UserKey << false;
        QTest::newRow("machine-wide-elevated") << QStringList{ Name, "v5", "true", "true" }
                                               << QVariant("old") << MachineKey << true;
        QTest::newRow("new-variable-elevated") << QStringList{ Name, "v6" } << absent << UserKey
                                               << true;
    }

    void persistentPerformAndUndo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QVariant, before);
        QFETCH(QString, key);
        QFETCH(bool, elevated);

        // Declared at function level so that a started server stays up through perform, undo and
        // the final comparison.
        std::optional<VnxTest::SameUserServer> server;
        if (elevated) {
            server.emplace();
            QVERIFY(server->isActive());
            QSettingsWrapper probe(key, QSettings::NativeFormat);
            // The answer does not matter. The access is made so that the check below can ask which
            // way it went.
            probe.contains(Name);
            QVERIFY2(probe.isConnectedToServer(), "registry access goes through the server");
        }
        writeRegistry(key, Name, before);
        // Taken after the old value is in place and over both keys, so a write that strays into
        // the other key shows up as well.
        const QStringList stateBefore = registryState();

        auto op = operation(arguments);
        QVERIFY2(OperationStep::run(op.get(), Perform), qPrintable(op->errorString()));
        QCOMPARE(op->error(), 0);
        QCOMPARE(readRegistry(key, Name), arguments.at(1));
        QVERIFY(!TemporaryEnvironment::instance().contains(Name));
        // Perform reports one environment change. The size check at the end of the test expects
        // the undo to add none.
        QCOMPARE(m_notified, QList<ShellNotifier::Change>{ ShellNotifier::Change::Environment });

        // Undone by a later run that read the operation back.
        auto later = restored(*op);
        QVERIFY(later);
        QVERIFY2(OperationStep::run(later.get(), Undo), qPrintable(later->errorString()));
        QCOMPARE(registryState(), stateBefore);
        QCOMPARE(m_notified.size(), 1);
    }

    // Operations stored without the presence flag are undone as they always
    // were: by writing the old value back.
    void storedWithoutPresenceWritesOldValue()
    {
        // The variable does not exist beforehand, so the stored old value is empty. With the flag
        // cleared, undo writes that empty value, and the result is "" and not "<absent>".
        auto op = operation({ Name, "v" });
        QVERIFY(OperationStep::run(op.get(), Perform));
        op->clearValue(QStringLiteral("oldvaluepresent"));
        auto later = restored(*op);
        QVERIFY(OperationStep::run(later.get(), Undo));
        QCOMPARE(readRegistry(UserKey, Name), QString());
    }

    void temporaryPerformAndUndo_data()
    {
        QTest::addColumn<QString>("persistent");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QVariant>("inTable"); // invalid: not in the table before

        QTest::newRow("false-new") << "false" << Name << QVariant();
        QTest::newRow("one-is-not-true") << "1" << Name << QVariant();
        QTest::newRow("upper-case-is-not-true") << "TRUE" << Name << QVariant();
        QTest::newRow("replaces-table-entry") << "false" << Name << QVariant("earlier");
        QTest::newRow("empty-table-entry") << "false" << Name << QVariant("");
        QTest::newRow("shadows-process-variable") << "false" << "HOME" << QVariant();
    }

    void temporaryPerformAndUndo()
    {
        QFETCH(QString, persistent);
        QFETCH(QString, variable);
        QFETCH(QVariant, inTable);

        TemporaryEnvironment &table = TemporaryEnvironment::instance();
        // cleanup() removes the test variable alone, so the row that uses HOME needs its own
        // removal. The guard also runs when a check returns early.
        auto tableRemove = qScopeGuard([&] { table.remove(variable); });
        if (inTable.isValid())
            table.setValue(variable, inTable.toString());
        // Presence and value are both kept, because an entry holding "" and a missing entry can
        // read the same.
        const bool wasInTable = table.contains(variable);
        const QString valueBefore = table.value(variable);
        const QStringList registryBefore = registryState();

        auto op = operation({ variable, "temporary", persistent });
        QVERIFY(OperationStep::run(op.get(), Perform));
        QCOMPARE(table.value(variable), QStringLiteral("temporary"));
        // The old value stored with the operation has to be the one the table gave, since the
        // restored copy works from stored values.
        QCOMPARE(op->value(QStringLiteral("oldvalue")).toString(), valueBefore);
        QCOMPARE(registryState(), registryBefore);

        auto later = restored(*op);
        QVERIFY(OperationStep::run(later.get(), Undo));
        QCOMPARE(table.contains(variable), wasInTable);
        QCOMPARE(table.value(variable), valueBefore);
        QCOMPARE(registryState(), registryBefore);
        // A change that stays in the table is not announced to the shell, neither by perform nor
        // by undo.
        QVERIFY(m_notified.isEmpty());
    }

    void undoLeavesChangedVariable()
    {
        auto persistent = operation({ Name, "mine" });
        QVERIFY(OperationStep::run(persistent.get(), Perform));
        // The variable no longer holds the "mine" that perform wrote, so undo must refuse and keep
        // the newer value.
        writeRegistry(UserKey, Name, QStringLiteral("theirs"));
        QVERIFY(!OperationStep::run(persistent.get(), Undo));
        QCOMPARE(persistent->error(), int(RzUpdater::UpdateOperation::UserDefinedError));
        QCOMPARE(persistent->errorString(), QString());
        QCOMPARE(readRegistry(UserKey, Name), QStringLiteral("theirs"));

        auto temporary = operation({ Name, "mine", "false" });
        QVERIFY(OperationStep::run(temporary.get(), Perform));
        TemporaryEnvironment::instance().setValue(Name, QStringLiteral("theirs"));
        QVERIFY(!OperationStep::run(temporary.get(), Undo));
        // The temporary case also returns false, but with error code 0, unlike the persistent one
        // above.
        QCOMPARE(temporary->error(), 0);
        QCOMPARE(TemporaryEnvironment::instance().value(Name), QStringLiteral("theirs"));
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("registryRoot"); // empty: the test's own
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("none") << QStringList() << QString() << 1
            << "Invalid arguments in EnvironmentVariable: 0 arguments given, 2 to 4 expected.";
        QTest::newRow("one") << QStringList{ Name } << QString() << 1
            << "Invalid arguments in EnvironmentVariable: 1 arguments given, 2 to 4 expected.";
        QTest::newRow("five") << QStringList{ Name, "v", "true", "false", "x" } << QString() << 1
            << "Invalid arguments in EnvironmentVariable: 5 arguments given, 2 to 4 expected.";
        QTest::newRow("registry-not-writable") << QStringList{ Name, "v" } << "file/below" << 128
            << "Registry path HKEY_CURRENT_USER\\Environment is not writable";
        QTest::newRow("machine-not-writable") << QStringList{ Name, "v", "true", "true" }
            << "file/below" << 128 << QString("Registry path %1 is not writable").arg(MachineKey);
    }

    void argumentErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, registryRoot);
        QFETCH(int, code);
        QFETCH(QString, text);

        QTemporaryDir dir;
        const QByteArray savedRoot = qgetenv("VNX_REGISTRY_ROOT");
        // Runs before cleanup(), which must write to the usual root again, and before the
        // temporary directory is deleted, as the guard is destroyed first.
        auto restoreRoot = qScopeGuard([&] { qputenv("VNX_REGISTRY_ROOT", savedRoot); });
        if (!registryRoot.isEmpty()) {
            // A root below a plain file can never be created.
            QFile file(dir.filePath(QStringLiteral("file")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            qputenv("VNX_REGISTRY_ROOT", QFile::encodeName(dir.filePath(registryRoot)));
        }

        auto op = operation(arguments);
        QVERIFY(!OperationStep::run(op.get(), Perform));
        QCOMPARE(op->error(), code);
        QCOMPARE(op->errorString(), text);
        // A perform that failed must not have recorded an old value for a later undo to write
        // back.
        QVERIFY(!op->hasValue(QStringLiteral("oldvalue")));

        // Clears the error left by perform, so what is read after the undo comes from the undo
        // itself.
        op->setError(0, QLatin1String(""));
        const bool undone = OperationStep::run(op.get(), Undo);
        // With a wrong argument count undo fails too, but without code or text. For the rows with
        // an unwritable registry its result is left open.
        if (code == 1) {
            QVERIFY(!undone);
            QCOMPARE(op->error(), 0);
            QCOMPARE(op->errorString(), QString());
        }
        QVERIFY(!TemporaryEnvironment::instance().contains(Name));
    }
};

VNX_TEST_MAIN_CORE(tst_EnvironmentVariableOperation)
#include "tst_environmentvariableoperation.moc"
