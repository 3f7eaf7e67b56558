/*
 * Runs operations on worker threads and checks their results, signals, log traces and rollback,
 * then exercises the engine's helpers for sorting, status, process matching and rights. A probe
 * operation notes its steps and threads, and a message handler collects the log lines under a
 * mutex. init() builds a fresh core and runner before each test or data row and cleanup() destroys
 * them. The progress coordinator, message box handler and thread pool are shared by the whole
 * process, so their state is reset or put back where a later test would notice.
 */
#include "archive/lib7z.h"
#include "components/component.h"
#include "core/dependencygraph.h"
#include "core/operationrunner.h"
#include "foundation/errors.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "gui/messageboxhandler.h"
#include "operations/extractarchiveoperation.h"
#include "operations/init.h"
#include "operations/updateoperation.h"
#include "support/repositorywriter.h"
#include "fixtures.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QMutex>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <functional>

using namespace Varnix;

namespace {

// The debug lines of the current test.
QMutex s_linesMutex;
// Read and written only under s_linesMutex, since messages may come from a pool thread and the
// main thread at once. init() empties it, so a data row does not see the lines of the one before.
QStringList s_lines;

// Keeps the text alone and drops type and context. While it is installed nothing is printed, so
// the previous handler has to be put back before a check can report a failure.
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker _(&s_linesMutex);
    s_lines.append(message);
}

// Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
QStringList capturedLines()
{
    QMutexLocker _(&s_linesMutex);
    return s_lines;
}

} // namespace

// An operation that says where each step ran and reports like a real one.
class ProbeOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)

public:
    // The arguments and the component set here are what the expected traces in steps_data() spell
    // out: "Alpha" and "a, b". Changing them means changing those rows.
    explicit ProbeOperation(const QString &name = QStringLiteral("Probe"))
    {
        setName(name);
        setArguments({QStringLiteral("a"), QStringLiteral("b")});
        setValue(QStringLiteral("component"), QStringLiteral("Alpha"));
    }

    // Both lists are filled without a lock. The tests read them after the call that ran the step
    // has returned, when no worker is writing any more.
    void backup() override { m_steps.append(QStringLiteral("backup")); m_threads.append(QThread::currentThread()); }
    // Reports in a fixed order: text, half progress, the optional call into the main thread, full
    // progress. Progress reaches 1 even when m_succeed is false, and the error is set last, so a
    // failing probe differs only in its result and error text.
    bool performOperation() override
    {
        m_steps.append(QStringLiteral("perform"));
        m_threads.append(QThread::currentThread());
        emit outputTextChanged(QStringLiteral("probing"));
        emit progressChanged(0.5);
        if (!m_mainThreadMethod.isEmpty())
            emit requestBlockingExecution(m_mainThreadMethod);
        emit progressChanged(1);
        if (!m_succeed)
            setError(UserDefinedError, QStringLiteral("probe failed"));
        return m_succeed;
    }
    bool undoOperation() override { m_steps.append(QStringLiteral("undo")); m_threads.append(QThread::currentThread()); return true; }
    bool testOperation() override { return true; }
    // Carries over the name alone; switches such as m_succeed and the recorded steps start afresh
    // in the copy.
    Operation *clone() const override { return new ProbeOperation(name()); }

    // Runs in the main thread on request of the perform step.
    Q_INVOKABLE void mainThreadStep()
    {
        // The thread is noted before the callback runs, so it is known even if the callback starts
        // a nested step.
        m_mainThreadStepThread = QThread::currentThread();
        if (m_inMainThread)
            m_inMainThread();
    }

    QStringList m_steps;
    QList<QThread *> m_threads;
    bool m_succeed = true;
    // Name of an invokable method of this object, sent as text with the request. Empty means that
    // the perform step asks for nothing.
    QString m_mainThreadMethod;
    std::function<void()> m_inMainThread;
    QThread *m_mainThreadStepThread = nullptr;
    bool m_cancelled = false;

signals:
    void outputTextChanged(const QString &text);
    void progressChanged(double fraction);
    void requestBlockingExecution(const QString &method);

public slots:
    void cancelOperation() { m_cancelled = true; }
};

// An extraction whose undo cannot run, as when the rights it needs could
// not be had.
class UndoRefusingExtract : public ExtractArchiveOperation
{
public:
    // Throws instead of returning false, so the caller meets an undo that never started, not one
    // that ran and failed.
    bool undoOperation() override { throw Varnix::Error(QStringLiteral("no rights for the undo")); }
};

class tst_OperationRunner : public QObject
{
    Q_OBJECT

    std::unique_ptr<PackageManagerCore> m_core;
    // Belongs to m_core and is fetched anew in init(); it is not deleted here and must not be used
    // once the core is gone.
    PackageManagerCorePrivate *m_engine = nullptr;
    std::unique_ptr<OperationRunner> m_runner;
    QtMessageHandler m_previousHandler = nullptr;

private slots:
    void initTestCase()
    {
        Lib7z::initSevenZ();
        registerOperations();
        QVERIFY(VnxTest::registerInstallerConfig());
    }

    // Qt Test calls this before each data row as well, so no row inherits values, components or
    // recorded operations from another. The coordinator is a singleton and would otherwise carry
    // progress over into the check for 50 percent.
    void init()
    {
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
        m_engine = m_core->engine();
        m_runner.reset(new OperationRunner(m_core.get()));
        ProgressCoordinator::instance()->reset();
        QMutexLocker _(&s_linesMutex);
        s_lines.clear();
    }

    // The runner was given a plain pointer to the core, so it has to go first.
    void cleanup()
    {
        m_runner.reset();
        m_core.reset();
    }

    void steps_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("trace");

        const QString arguments = QStringLiteral("\t- arguments: a, b");
        QTest::newRow("backup") << int(OperationRunner::Backup) << "Probe" << "backup"
            << QStringList{"backup Alpha operation: Probe", arguments, "Done"};
        QTest::newRow("perform") << int(OperationRunner::Perform) << "Probe" << "perform"
            << QStringList{"perform Alpha operation: Probe", arguments, "Done"};
        QTest::newRow("undo") << int(OperationRunner::Undo) << "Probe" << "undo"
            << QStringList{"undo Alpha operation: Probe", arguments, "Done"};
        // The step still runs and is still recorded by the probe, but this operation name must
        // leave no line in the log.
        QTest::newRow("minimum-progress-untraced") << int(OperationRunner::Perform)
            << "MinimumProgress" << "perform" << QStringList();
    }

    // Each step runs on the pool while the main thread keeps its events
    // going, and leaves its trace.
    void steps()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QString, step);
        QFETCH(QStringList, trace);

        ProbeOperation operation(name);
        // The handler is in place for this one call only, and is put back before the first check,
        // because a failing QVERIFY returns at once and would leave it installed.
        m_previousHandler = qInstallMessageHandler(captureMessages);
        const bool result = OperationRunner::performOperationThreaded(&operation,
            OperationRunner::OperationType(type));
        qInstallMessageHandler(m_previousHandler);

        QVERIFY(result);
        QCOMPARE(operation.m_steps, QStringList(step));
        // The current thread is the main thread here, so a difference shows that the step ran
        // elsewhere.
        QVERIFY(operation.m_threads.first() != QThread::currentThread());
        QCOMPARE(capturedLines(), trace);
    }

    void failingStepReportsFalse()
    {
        ProbeOperation operation;
        operation.m_succeed = false;
        QVERIFY(!OperationRunner::performOperationThreaded(&operation, OperationRunner::Perform));
        QCOMPARE(operation.errorString(), QStringLiteral("probe failed"));
        // 7 is a type without a step; the answer must be false, although the operation itself
        // could run.
        QVERIFY(!OperationRunner::runOperation(&operation, OperationRunner::OperationType(7)));
    }

    void wiredOperationReports()
    {
        ProbeOperation operation;
        QSignalSpy detail(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged);
        // The operation is given a share of 0.5 of the whole, so its final fraction of 1 brings
        // the total to 50 percent.
        m_runner->connectOperationToInstaller(&operation, 0.5);
        QVERIFY(OperationRunner::performOperationThreaded(&operation, OperationRunner::Perform));
        // The signals were emitted in a pool thread and may arrive through the event loop, so
        // these checks keep processing events until the value is there or the time is up.
        QTRY_COMPARE(ProgressCoordinator::instance()->progressInPercentage(), 50);
        QTRY_COMPARE(detail.count(), 1);
        QCOMPARE(detail.at(0).at(0).toString(), QStringLiteral("probing"));

        m_core->interrupt();
        // Checked without running the event loop in between, so the cancel slot must have been
        // called within interrupt() itself.
        QVERIFY(operation.m_cancelled);
        QCOMPARE(OperationRunner::countProgressOperations(QList<Operation *>{&operation}), 1);
    }

    void blockingCallRunsInMainThread_data()
    {
        QTest::addColumn<bool>("fromPool");
        QTest::addColumn<bool>("nestedStep");
        // Zero leaves the pool at the size it has.
        QTest::addColumn<int>("poolSize");
        QTest::newRow("from-pool") << true << false << 0;
        // The main thread answers in the middle of its own nested wait for a
        // step of another operation, on a pool with a single thread.
        QTest::newRow("nested-step-on-full-pool") << true << true << 1;
        QTest::newRow("from-main-thread") << false << false << 0;
    }

    void blockingCallRunsInMainThread()
    {
        QFETCH(bool, fromPool);
        QFETCH(bool, nestedStep);
        QFETCH(int, poolSize);

        QThreadPool *pool = QThreadPool::globalInstance();
        const int previousSize = pool->maxThreadCount();
        // The global pool is shared with the other tests. The guard restores it on every way out,
        // including the early return of a failed check.
        const auto restore = qScopeGuard([pool, previousSize] {
            pool->setMaxThreadCount(previousSize);
        });
        if (poolSize > 0)
            pool->setMaxThreadCount(poolSize);

        ProbeOperation operation;
        ProbeOperation inner(QStringLiteral("Inner"));
        operation.m_mainThreadMethod = QStringLiteral("mainThreadStep");
        if (nestedStep) {
            // In the one-thread case the outer perform step occupies the only pool thread while it
            // waits for this callback, and the callback waits for another pooled step. The inner
            // step must still get to run, or both would wait forever.
            operation.m_inMainThread = [&inner] {
                OperationRunner::performOperationThreaded(&inner, OperationRunner::Perform);
            };
        }
        m_runner->connectOperationCallMethodRequest(&operation);
        m_runner->connectOperationCallMethodRequest(&operation); // wired once all the same
        int calls = 0;
        // A copy is needed because the next line replaces the original. The wrapper counts the
        // call and then runs the nested step if there is one; calling an empty std::function would
        // throw.
        const std::function<void()> step = operation.m_inMainThread;
        operation.m_inMainThread = [&calls, step] { ++calls; if (step) step(); };
        // The direct variant emits the request from the main thread itself, where waiting for the
        // main thread to answer would never end, so the call has to be made in place.
        const bool result = fromPool
            ? OperationRunner::performOperationThreaded(&operation, OperationRunner::Perform)
            : OperationRunner::runOperation(&operation, OperationRunner::Perform);
        QVERIFY(result);
        QCOMPARE(operation.m_mainThreadStepThread, QThread::currentThread());
        // A second connection would run the method twice and make this 2.
        QCOMPARE(calls, 1);
        if (nestedStep)
            QCOMPARE(inner.m_steps, QStringList(QStringLiteral("perform")));
    }

    void pathsForUninstallation_data()
    {
        QTest::addColumn<QString>("path");      // relative to the sandbox
        QTest::addColumn<bool>("wipe");
        QTest::addColumn<QStringList>("expected"); // "name forceremoval arguments"

        // A Copy entry has an empty first argument and the path as its second, hence the comma
        // before "@". The "-" stands for a forceremoval value that was never set, as opposed to
        // one set to false.
        QTest::newRow("file") << "tree/file.txt" << false
            << QStringList{"Copy - ,@/tree/file.txt"};
        // With wipe set, the one directory entry covers the whole tree, and none of its files is
        // listed.
        QTest::newRow("directory-wiped") << "tree" << true
            << QStringList{"Mkdir true @/tree"};
        // The directory given comes first with forceremoval false, then its contents, hidden files
        // included. Subdirectories get no forceremoval value. The entries after the first stand in
        // sorted order, because the test sorts them before comparing.
        QTest::newRow("directory-walked") << "tree" << false
            << QStringList{"Mkdir false @/tree", "Copy - ,@/tree/.hidden",
                   "Copy - ,@/tree/file.txt", "Copy - ,@/tree/sub/inner", "Mkdir - @/tree/sub"};
    }

    void pathsForUninstallation()
    {
        QFETCH(QString, path);
        QFETCH(bool, wipe);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("tree/sub"))));
        for (const char *file : {"tree/file.txt", "tree/.hidden", "tree/sub/inner"}) {
            QFile f(dir.filePath(QLatin1String(file)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Gives the "@Sandbox@" placeholder in the registered path its value, so the test also
        // covers the replacement of variables.
        m_core->setValue(QStringLiteral("Sandbox"), dir.path());
        m_engine->registerPathsForUninstallation(
            {{QStringLiteral("@Sandbox@/") + path, wipe}}, QStringLiteral("Alpha"));

        QStringList actual;
        for (const Operation *operation : m_engine->m_operationLists.sessionOperations()) {
            QCOMPARE(operation->value(QStringLiteral("component")).toString(),
                QStringLiteral("Alpha"));
            const QVariant force = operation->value(QStringLiteral("forceremoval"));
            // The three-argument form of arg() fills all places in one pass, so a percent sign in
            // a path is not taken for a place marker. The temporary folder becomes "@" to make the
            // text the same on each run.
            actual.append(QStringLiteral("%1 %2 %3").arg(operation->name(),
                force.isValid() ? force.toString() : QStringLiteral("-"),
                operation->arguments().join(QLatin1Char(','))).replace(dir.path(), QStringLiteral("@")));
        }
        // The walk's order is the file system's; what matters is the set.
        if (!actual.isEmpty())
            std::sort(actual.begin() + 1, actual.end());
        QCOMPARE(actual, expected);
        // The new operations must have gone on to the session, with none left behind among the
        // owned ones.
        QVERIFY(m_engine->m_operationLists.ownedOperations().isEmpty());
    }

    void processMatching_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("running");
        QTest::newRow("full-path") << "/opt/Corvid/bin/Corvid.Tool.bin" << true;
        QTest::newRow("file-name") << "Corvid.Tool.bin" << true;
        // The base name ends at the first dot: "Corvid.Tool.bin" answers to "Corvid", but not to
        // "Tool" from its middle.
        QTest::newRow("base-name") << "Corvid" << true;
        // Paths here tell letter cases apart.
        QTest::newRow("other-case") << "corvid" << false;
        QTest::newRow("other-part") << "Tool" << false;
        QTest::newRow("directory") << "/opt/Corvid/bin" << false;
    }

    void processMatching()
    {
        QFETCH(QString, name);
        QFETCH(bool, running);
        // The first process has no path, as a process list may hold such entries; it must not
        // count as a match for any of the names.
        const QList<RzUpdater::ProcessInfo> processes{{1, QString()},
            {2, QStringLiteral("/opt/Corvid/bin/Corvid.Tool.bin")}};
        QCOMPARE(PackageManagerCorePrivate::isProcessRunning(name, processes), running);
    }

    // The fallback after a refused elevation needs a person who starts the
    // server by hand; an answer given in nobody's place ends the run at once
    // instead of waiting for a server that never comes.
    void refusedElevationWithoutPerson_data()
    {
        QTest::addColumn<int>("defaultAction");
        QTest::addColumn<int>("preset"); // NoButton: none
        // Two ways to answer without a person: a default action that accepts every box, and a
        // preset for this one box while the default still asks.
        QTest::newRow("default-action") << int(MessageBoxHandler::Accept) << int(QMessageBox::NoButton);
        QTest::newRow("preset-ok") << int(MessageBoxHandler::Ask) << int(QMessageBox::Ok);
    }

    void refusedElevationWithoutPerson()
    {
        QFETCH(int, defaultAction);
        QFETCH(int, preset);
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::DefaultAction(defaultAction));
        const auto restore = qScopeGuard([handler] {
            handler->setDefaultAction(MessageBoxHandler::Ask);
        });
        // No later case asks this box, so the preset may stay.
        if (preset != QMessageBox::NoButton) {
            // The preset is tied to the box's identifier, so this text has to equal the one passed
            // to the call below.
            handler->setAutomaticAnswer(QStringLiteral("AuthorizationError"),
                QMessageBox::StandardButton(preset));
        }
        QVERIFY(!PackageManagerCorePrivate::askAfterRefusedElevation(
            QStringLiteral("AuthorizationError"), QStringLiteral("t"), QStringLiteral("x")));
    }

    // A package record without the field stores an empty text: no rights
    // are asked for. Only the exact text "false" is a no otherwise.
    void requiresAdminRights_data()
    {
        QTest::addColumn<QVariant>("value"); // invalid: never set
        QTest::addColumn<bool>("required");
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("false") << QVariant(QStringLiteral("false")) << false;
        QTest::newRow("true") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("other-case") << QVariant(QStringLiteral("False")) << true;
    }

    void requiresAdminRights()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, required);
        // The first component never sets the field, so the result depends on the second alone, and
        // the search must not stop at the first.
        auto plain = new Component(m_core.get());
        plain->setValue(QStringLiteral("Name"), QStringLiteral("Plain"));
        auto probed = new Component(m_core.get());
        probed->setValue(QStringLiteral("Name"), QStringLiteral("Probed"));
        // An invalid value skips the call altogether, which keeps "absent" apart from "empty",
        // where the field is set to an empty text.
        if (value.isValid())
            probed->setValue(QStringLiteral("RequiresAdminRights"), value.toString());
        QCOMPARE(PackageManagerCorePrivate::anyRequiresAdminRights({plain, probed}), required);
    }

    void status()
    {
        QSignalSpy changed(m_core.get(), &PackageManagerCore::statusChanged);
        m_engine->setStatus(PackageManagerCore::Failure, QStringLiteral("it broke"));
        QCOMPARE(m_core->error(), QStringLiteral("it broke"));
        // The same status again, now without a text: the old error must be cleared, yet no second
        // statusChanged may follow, which the count of 1 checks.
        m_engine->setStatus(PackageManagerCore::Failure);
        QCOMPARE(m_core->error(), QString());
        QCOMPARE(changed.count(), 1);
        QVERIFY(m_engine->statusCanceledOrFailed());
    }

    void checkStatesRestored()
    {
        auto component = VnxTest::makeComponent(m_core.get(), { { "Name", "A" } });
        m_core->appendRootComponent(component);
        component->setCheckState(Qt::Checked);
        m_engine->m_componentLists.storeCheckState();
        component->setCheckState(Qt::Unchecked);
        // Set by hand to stand for a finished calculation. Restoring changes the selection the
        // calculation was based on, so the restore has to reset it.
        m_engine->m_componentsToInstallCalculated = true;
        m_engine->m_componentLists.restoreCheckState();
        QCOMPARE(component->checkState(), Qt::Checked);
        QVERIFY(!m_engine->m_componentsToInstallCalculated);

        // Nothing saved: nothing changes, the cached calculation stays.
        component->setCheckState(Qt::Unchecked);
        m_engine->m_componentsToInstallCalculated = true;
        // The first restore used up the saved states, so this one finds none and must leave both
        // the unchecked box and the flag alone.
        m_engine->m_componentLists.restoreCheckState();
        QCOMPARE(component->checkState(), Qt::Unchecked);
        QVERIFY(m_engine->m_componentsToInstallCalculated);
    }

    void dependencyGraph_data()
    {
        QTest::addColumn<QStringList>("edges");   // "node:target,target"
        QTest::addColumn<QStringList>("order");   // empty: any order
        QTest::addColumn<QStringList>("cycle");   // the names the cycle report holds

        QTest::newRow("chain") << QStringList{"A:B", "B:C", "C:"} << QStringList{"C", "B", "A"}
            << QStringList();
        // "Outside" is never added as a node, only named as a target, and must still come out of
        // the sort ahead of A.
        QTest::newRow("target-only-name") << QStringList{"A:Outside"}
            << QStringList{"Outside", "A"} << QStringList();
        QTest::newRow("two-way-cycle") << QStringList{"A:B", "B:A"} << QStringList()
            << QStringList{"A", "B"};
        QTest::newRow("longer-cycle") << QStringList{"A:B", "B:C", "C:A"} << QStringList()
            << QStringList{"A", "B", "C"};
    }

    void dependencyGraph()
    {
        QFETCH(QStringList, edges);
        QFETCH(QStringList, order);
        QFETCH(QStringList, cycle);

        DependencyGraph graph;
        for (const QString &row : qAsConst(edges)) {
            const QString node = row.section(QLatin1Char(':'), 0, 0);
            // The node is added before its edges because addNode() on a known name drops the edges
            // it has. A row such as "C:" has an empty second part, which SkipEmptyParts turns into
            // no edges at all.
            graph.addNode(node);
            graph.addEdges(node, row.section(QLatin1Char(':'), 1)
                .split(QLatin1Char(','), Qt::SkipEmptyParts));
        }
        const QStringList sorted = graph.sort();
        QCOMPARE(graph.hasCycle(), !cycle.isEmpty());
        // Cycle rows leave the order empty, since no order can satisfy them; the sort still
        // returns and the cycle is asked for afterwards.
        if (!order.isEmpty())
            QCOMPARE(sorted, order);
        if (!cycle.isEmpty()) {
            const QPair<QString, QString> ends = graph.cycle();
            QVERIFY2(cycle.contains(ends.first) && cycle.contains(ends.second)
                    && ends.first != ends.second,
                qPrintable(ends.first + QLatin1Char(' ') + ends.second));
            // The pair must be a real edge in its own direction. For A:B, B:C, C:A the report may
            // be A and B, B and C, or C and A, but not A and C.
            QVERIFY(graph.edges(ends.first).contains(ends.second));
        }
    }

    void sortOperations_data()
    {
        QTest::addColumn<QStringList>("components");  // "name:dependency,dependency"
        QTest::addColumn<QStringList>("owners");      // one operation each, in this order
        QTest::addColumn<QStringList>("order");       // empty: a cycle error
        QTest::addColumn<QString>("cycle");

        // The version suffix must be cut off to find B. The operation without a component has no
        // dependencies and comes out first.
        QTest::newRow("dependency-with-version") << QStringList{"A:B-1.0", "B:"}
            << QStringList{"A", "", "B"} << QStringList{"", "B", "A"} << QString();
        // M owns no operation but links A to C, so C must still come before A.
        QTest::newRow("through-a-component-without-operations")
            << QStringList{"A:M", "M:C", "C:"} << QStringList{"A", "C"}
            << QStringList{"C", "A"} << QString();
        QTest::newRow("cycle-among-owners") << QStringList{"A:B", "B:A"}
            << QStringList{"A", "B"} << QStringList() << QString("A|B");
        // X and Y depend on each other but own none of the operations being sorted, so their cycle
        // must not raise an error.
        QTest::newRow("cycle-elsewhere") << QStringList{"A:", "X:Y", "Y:X"}
            << QStringList{"A"} << QStringList{"A"} << QString();
    }

    void sortOperations()
    {
        QFETCH(QStringList, components);
        QFETCH(QStringList, owners);
        QFETCH(QStringList, order);
        QFETCH(QString, cycle);

        for (const QString &row : qAsConst(components)) {
            m_core->appendRootComponent(VnxTest::makeComponent(m_core.get(),
                { { "Name", row.section(QLatin1Char(':'), 0, 0) },
                    { "Dependencies", row.section(QLatin1Char(':'), 1) } }));
        }
        // Owns the probes, while the list and the sorted result only borrow them; declared outside
        // the try block so that they outlive both.
        std::vector<std::unique_ptr<ProbeOperation>> operations;
        QList<Operation *> list;
        for (const QString &owner : qAsConst(owners)) {
            operations.emplace_back(new ProbeOperation);
            // Replaces the "Alpha" the constructor sets; an empty owner gives an operation that
            // belongs to no component.
            operations.back()->setValue(QStringLiteral("component"), owner);
            list.append(operations.back().get());
        }
        try {
            QStringList sorted;
            const QList<Operation *> result = m_engine->sortOperationsBasedOnComponentDependencies(list);
            for (const Operation *operation : result)
                sorted.append(operation->value(QStringLiteral("component")).toString());
            QVERIFY2(cycle.isEmpty(), "no cycle reported");
            QCOMPARE(sorted, order);
        } catch (const Error &error) {
            // An error in a row without a cycle fails with its own message. This also has to come
            // before names.at(1), as an empty text splits into a single item.
            QVERIFY2(!cycle.isEmpty(), qPrintable(error.message()));
            const QStringList names = cycle.split(QLatin1Char('|'));
            // Either order of the two names is accepted, because where the search enters the cycle
            // is not fixed.
            QVERIFY2(error.message() == QStringLiteral("Dependency cycle between components "
                "detected: '%1' and '%2'.").arg(names.at(0), names.at(1))
                    || error.message() == QStringLiteral("Dependency cycle between components "
                "detected: '%1' and '%2'.").arg(names.at(1), names.at(0)),
                qPrintable(error.message()));
        }
    }

    // How an installer run ends decides what becomes of a file an
    // extraction replaced: the commit drops its backup, a rollback puts the
    // file back, and a rollback that could not undo the extraction leaves
    // the backup on disk instead of deleting the only copy with the object.
    void extractionBackupsFollowTheRun_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("after"); // "path=bytes" in the folder afterwards
        QTest::newRow("committed") << "commit" << QStringList{"x.txt=new"};
        QTest::newRow("rolled-back") << "rollback" << QStringList{"x.txt=old"};
        // The undo throws, so the new file stays in place and the old bytes must survive beside it
        // under the backup name.
        QTest::newRow("rollback-without-undo") << "refused-undo"
            << QStringList{"x.txt=new", "x.txt.tmpUpdate=old"};
    }

    void extractionBackupsFollowTheRun()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, after);
        if (!VnxTest::haveProgram(QStringLiteral("7zz")))
            QSKIP("7zz (package 7zip) makes the archive");
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        // Any box that comes up during the run is answered at once, so that the test does not wait
        // for a person.
        handler->setDefaultAction(MessageBoxHandler::Accept);
        const auto restore = qScopeGuard([handler] {
            handler->setDefaultAction(MessageBoxHandler::Ask);
        });

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("folder"));
        m_core->setValue(QStringLiteral("TargetDir"), dir.filePath(QStringLiteral("product")));
        QVERIFY(VnxTest::writeTestFile(folder + QLatin1String("/x.txt"), "old"));
        const QString archive = dir.filePath(QStringLiteral("new.7z"));
        const QString written = VnxTest::write7z(archive, {{QStringLiteral("x.txt"), "new"}});
        QVERIFY2(written.isEmpty(), qPrintable(written));

        Operation *operation = ending == QLatin1String("refused-undo")
            ? new UndoRefusingExtract : new ExtractArchiveOperation;
        // From here on the lists own the operation. It must be in the session before the run ends,
        // because that is where the commit and the rollback look for what was done.
        m_engine->m_operationLists.appendSession(operation);
        operation->setArguments({archive, folder});
        // The backup step goes before the perform step, as in a real run, so that the old x.txt is
        // there to be kept before the new one replaces it.
        OperationRunner::performOperationThreaded(operation, OperationRunner::Backup);
        QVERIFY2(OperationRunner::performOperationThreaded(operation, OperationRunner::Perform),
            qPrintable(operation->errorString()));

        if (ending == QLatin1String("commit"))
            m_engine->commitSessionOperations();
        else
            m_core->rollBackInstallation();

        QStringList actual;
        // A QMap iterates by key, so x.txt comes before x.txt.tmpUpdate, as in the expected row,
        // and any other file left in the folder fails the comparison.
        const QMap<QString, QByteArray> tree = VnxTest::treeContents(folder);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            actual.append(it.key() + QLatin1Char('=') + QString::fromUtf8(it.value()));
        QCOMPARE(actual, after);
    }

    // Adding a name that already has edges starts it over with none. Callers that build a graph
    // therefore have to add the node first and its edges afterwards.
    void dependencyGraphNodeAddedTwiceLosesEdges()
    {
        DependencyGraph graph;
        graph.addEdges(QStringLiteral("A"), {QStringLiteral("B")});
        graph.addNode(QStringLiteral("A"));
        QCOMPARE(graph.edges(QStringLiteral("A")), QStringList());
    }
};

VNX_TEST_MAIN(tst_OperationRunner)

#include "tst_operationrunner.moc"
