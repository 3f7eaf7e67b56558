/*
 * Tests three small operations: one that asks for a restart on exit, one whose undo refuses to go
 * on while named programs are running, and one that reports progress. Two copies of a helper
 * program are started before the first test and left hanging until the last, so the process checks
 * have real targets. The first two operations take a package manager core as a value under a
 * shared key, and some rows leave it out. The restart flag is static state, so tests that turn it
 * on hold a guard that clears it.
 */
#include "foundation/binarycontent.h"
#include "operations/fakestopprocessforupdateoperation.h"
#include "operations/minimumprogressoperation.h"
#include "operationstep.h"
#include "core/packagemanagercore.h"
#include "foundation/selfrestarter.h"
#include "operations/selfrestartoperation.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <memory>

using namespace Varnix;
using OperationStep::Backup;
using OperationStep::Perform;
using OperationStep::Undo;

// Lets Step be a column type in minimumProgress_data and be read with QFETCH. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(OperationStep::Step)

namespace {

const QString InstallerKey = QStringLiteral("installer");

// A SelfRestarter that never restarts this test: it has no program, and
// leaves the flag off when it goes.
struct Restarter
{
    // Declared before restarter because members are initialized in this order and restarter is
    // given the array. The destructor body runs before the members go, so the flag is cleared
    // while restarter still exists.
    char *argv[1] = { nullptr };
    SelfRestarter restarter { 0, argv };
    ~Restarter() { SelfRestarter::setRestartOnExit(false); }
};

} // namespace

class tst_SmallOperations : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<QProcess *> m_running;
    QString m_running1; // absolute path of a running program
    QString m_running2; // file name of another running program

    // A copy of the probe under its own name, left hanging.
    QString startHanging(const QString &name)
    {
        // The result is the full path, or an empty string as soon as a step fails; initTestCase
        // checks for that. QFile::copy keeps the permissions, so the copy can be executed.
        const QString path = m_dir.filePath(name);
        if (!QFile::copy(VnxTest::helperPath(QStringLiteral("execprobe")), path))
            return QString();
        auto *process = new QProcess(this);
        const QString pidFile = path + QLatin1String(".pid");
        process->start(path, { QStringLiteral("hang"), pidFile });
        if (!process->waitForStarted())
            return QString();
        // Appended as soon as the program has started, so that cleanupTestCase ends it even if the
        // wait below runs out.
        m_running.append(process);
        // Running once its image is the copy, not the starting process.
        if (!QTest::qWaitFor([&] { return QFile::exists(pidFile); }, 5000))
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig("<Name>A</Name><Version>1</Version>"));
        // The process id in the names keeps two simultaneous runs of this test from finding each
        // other's programs.
        const QString unique = QString::number(QCoreApplication::applicationPid());
        m_running1 = startHanging(QLatin1String("probe-one-") + unique);
        // The file name of an empty path is empty too, so a failed start is still caught by the
        // check below.
        m_running2 = QFileInfo(startHanging(QLatin1String("probe-two-") + unique)).fileName();
        QVERIFY(!m_running1.isEmpty() && !m_running2.isEmpty());
    }

    void cleanupTestCase()
    {
        // The programs are meant to hang, so they have to be killed; waiting makes sure they are
        // gone before the QProcess objects and the folder are destroyed.
        for (QProcess *process : qAsConst(m_running)) {
            process->kill();
            process->waitForFinished();
        }
    }

    void selfRestart_data()
    {
        QTest::addColumn<qint64>("marker"); // 0: no core
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("restarter");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("updater") << qint64(BinaryContent::UpdaterMarker) << QStringList() << true
                                 << true << 0 << QString();
        QTest::newRow("package-manager") << qint64(BinaryContent::PackageManagerMarker)
                                         << QStringList() << true << true << 0 << QString();
        QTest::newRow("installer") << qint64(BinaryContent::InstallerMarker) << QStringList()
            << true << false << 128 << "Self Restart: Only valid within updater or packagemanager mode.";
        QTest::newRow("uninstaller") << qint64(BinaryContent::UninstallerMarker) << QStringList()
            << true << false << 128 << "Self Restart: Only valid within updater or packagemanager mode.";
        // The marker is one that otherwise succeeds, so only the extra argument can be the cause.
        // It gives code 1, where a wrong mode or a missing core gives 128.
        QTest::newRow("with-argument") << qint64(BinaryContent::UpdaterMarker)
            << QStringList{ "x" } << true << false << 1 << "Self Restart: Invalid arguments";
        QTest::newRow("no-core") << qint64(0) << QStringList() << true << false << 128
            << "Installer object needed in 'SelfRestart' operation is empty.";
        // Perform has to fail here without setting an error: the code stays 0 and the text empty.
        QTest::newRow("no-restarter") << qint64(BinaryContent::UpdaterMarker) << QStringList()
                                      << false << false << 0 << QString();
    }

    void selfRestart()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, arguments);
        QFETCH(bool, restarter);
        QFETCH(bool, success);
        QFETCH(int, code);
        QFETCH(QString, text);

        std::unique_ptr<Restarter> guard(restarter ? new Restarter : nullptr);
        std::unique_ptr<PackageManagerCore> core(marker ? new PackageManagerCore(marker) : nullptr);
        SelfRestartOperation op;
        op.setArguments(arguments);
        if (core)
            op.setValue(InstallerKey, QVariant::fromValue(core.get()));

        // Has to succeed even in rows where perform will fail, and has to come first, because it
        // records the flag that undo puts back.
        QVERIFY(OperationStep::run(&op, Backup));
        QCOMPARE(OperationStep::run(&op, Perform), success);
        QCOMPARE(op.error(), code);
        QCOMPARE(op.errorString(), text);
        QCOMPARE(SelfRestarter::restartOnExit(), success);

        // Undone by a later run: the flag goes back to what backup saw.
        op.clearValue(InstallerKey);
        // The core pointer was removed before storing, as it means nothing to a later run. Undo
        // therefore has to work without a core, and also after a perform that failed.
        std::unique_ptr<RzUpdater::UpdateOperation> later(OperationStep::restored(op));
        QVERIFY(later);
        QVERIFY(OperationStep::run(later.get(), Undo));
        QVERIFY(!SelfRestarter::restartOnExit());
    }

    void selfRestartUndoKeepsEarlierRequest()
    {
        Restarter guard;
        PackageManagerCore core(BinaryContent::UpdaterMarker);
        // Set before backup, so backup records true. Undo has to return to that value and not
        // simply switch the flag off.
        SelfRestarter::setRestartOnExit(true);
        SelfRestartOperation op;
        op.setValue(InstallerKey, QVariant::fromValue(&core));
        QVERIFY(OperationStep::run(&op, Backup));
        QVERIFY(OperationStep::run(&op, Perform));
        QVERIFY(OperationStep::run(&op, Undo));
        QVERIFY(SelfRestarter::restartOnExit());
    }

    void fakeStopUndo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        // The operation's single argument is a comma-separated list. @1@ becomes a full path and
        // @2@ a bare file name, so both ways of naming a program are covered.
        const QString none = QStringLiteral("/nonexistent/never-runs");
        QTest::newRow("none-running") << QStringList{ none + ",never-runs-either" } << true << true
                                      << 0 << QString();
        QTest::newRow("one-of-two-running") << QStringList{ none + ",@2@" } << true << false
            << 128 << "This process should be stopped before continuing: @2@";
        // Empty parts between commas are skipped. Two hits give the plural text with a bullet line
        // for each; the single hit in the row above gives one sentence.
        QTest::newRow("empty-parts-ignored") << QStringList{ ",@1@,," + none + ",@2@," } << true
            << false << 128
            << QString::fromUtf8("These processes should be stopped before continuing: "
                                 "\n   \u2022 @1@\n   \u2022 @2@");
        QTest::newRow("no-argument") << QStringList() << true << false << 1
                                     << "Number of arguments does not match: one is required";
        QTest::newRow("two-arguments") << QStringList{ "@1@", "@2@" } << true << false << 1
                                       << "Number of arguments does not match: one is required";
        QTest::newRow("no-core") << QStringList{ "@1@" } << false << false << 128
                                 << "Could not get package manager core.";
    }

    void fakeStopUndo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withCore);
        QFETCH(bool, success);
        QFETCH(int, code);
        QFETCH(QString, text);

        // Used on the arguments and on the expected text alike, so the message has to name a
        // program just as the argument did.
        const auto expand = [this](QString value) {
            return value.replace(QLatin1String("@1@"), m_running1)
                .replace(QLatin1String("@2@"), m_running2);
        };
        for (QString &argument : arguments)
            argument = expand(argument);

        PackageManagerCore core(BinaryContent::UpdaterMarker);
        FakeStopProcessForUpdateOperation op;
        op.setArguments(arguments);
        if (withCore)
            op.setValue(InstallerKey, QVariant::fromValue(&core));
        // Perform has to succeed in every row, even with a wrong argument count or no core; the
        // failures are expected from undo.
        QVERIFY(OperationStep::run(&op, Perform));

        // Plants an error before undo. A successful undo is expected to bring the code back to 0
        // but keep the text "earlier"; a failing one replaces both.
        op.setError(64, QStringLiteral("earlier"));
        QCOMPARE(OperationStep::run(&op, Undo), success);
        QCOMPARE(op.error(), code);
        QCOMPARE(op.errorString(), success ? QStringLiteral("earlier") : expand(text));
    }

    void fakeStopPerformAlwaysSucceeds()
    {
        FakeStopProcessForUpdateOperation op;
        QVERIFY(OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), 0);
        QVERIFY(qobject_cast<RzUpdater::UpdateOperation *>(&op));
    }

    void minimumProgress_data()
    {
        QTest::addColumn<OperationStep::Step>("step");
        QTest::newRow("perform") << Perform;
        QTest::newRow("undo") << Undo;
    }

    void minimumProgress()
    {
        QFETCH(OperationStep::Step, step);
        MinimumProgressOperation op;
        op.setArguments({ QStringLiteral("ignored") });
        // Has to be connected before the step runs, or the signal would be missed. Each step is to
        // send it exactly once, with 1.0, and the argument set above must not matter.
        QSignalSpy spy(&op, &MinimumProgressOperation::progressChanged);
        QVERIFY(OperationStep::run(&op, step));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toDouble(), 1.0);
        QVERIFY(qobject_cast<RzUpdater::UpdateOperation *>(&op));
    }
};

VNX_TEST_MAIN_CORE(tst_SmallOperations)
#include "tst_smalloperations.moc"
