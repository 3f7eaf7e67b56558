/*
 * Drives jobs and tasks through their states and compares the exact order of hooks and signals.
 * TestJob logs both into one list, while TestTask turns action words from a data table into calls
 * and can refuse to stop, pause or resume. Starting a job and deleting finished objects both wait
 * for the event loop, so the tests let it turn or send the posted events themselves before they
 * look.
 */
#include "foundation/rzjob.h"
#include "foundation/rzupdatertask.h"
#include "vnxtest.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace {

class TestJob : public RzJob
{
public:
    // Chooses what doStart does: leave the job running, finish it at once, or finish it with error
    // 42 after 10 ms.
    enum Behaviour { Idle, FinishInStart, FinishSoon };
    // Chooses what doCancel does: nothing, set an error without finishing, or finish the job
    // itself.
    enum CancelBehaviour { PlainCancel, SetOwnError, FinishInCancel };

    explicit TestJob(int capabilities, Behaviour behaviour = Idle, CancelBehaviour onCancel = PlainCancel)
        : m_behaviour(behaviour), m_onCancel(onCancel)
    {
        setCapabilities(capabilities);
        // The slots run directly at emission, so signals and hooks land in calls in the order they
        // really happened.
        connect(this, &RzJob::started, this, [this] { calls.append(QStringLiteral("started")); });
        connect(this, &RzJob::finished, this, [this] { calls.append(QStringLiteral("finished")); });
    }
    using RzJob::setProcessedAmount;

    QStringList calls;

protected:
    void doStart() override
    {
        calls.append(QStringLiteral("doStart"));
        // With Idle neither branch is taken, and the job runs until something cancels it.
        if (m_behaviour == FinishInStart)
            emitFinished();
        else if (m_behaviour == FinishSoon)
            QTimer::singleShot(10, this, [this] { emitFinishedWithError(42, QStringLiteral("done")); });
    }
    void doCancel() override
    {
        calls.append(QStringLiteral("doCancel"));
        if (m_onCancel == SetOwnError) {
            // The error is set but the job is not finished here. The base class has to do that,
            // and keep 7 instead of its own cancel error.
            setError(7);
            setErrorString(QStringLiteral("own"));
        } else if (m_onCancel == FinishInCancel) {
            // The job is already finished when this hook returns, so the base class must not
            // finish it a second time.
            emitFinishedWithError(9, QStringLiteral("finished while cancelling"));
        }
    }

private:
    Behaviour m_behaviour;
    CancelBehaviour m_onCancel;
};

// A task whose doRun does no work, so it changes state only when a test calls act. The names in
// refused make the matching hooks return false.
class TestTask : public RzUpdater::Task
{
public:
    TestTask(int capabilities, const QStringList &refused)
        : Task(QStringLiteral("T"), capabilities), m_refused(refused)
    {
    }
    int runs = 0;
    // Translates one table word into one call. Progress words carry their number after eight
    // letters, so progress40 reports 40 with the text "at 40". An unknown word fails the test
    // instead of passing unnoticed.
    void act(const QString &action)
    {
        if (action == QLatin1String("run"))
            run();
        else if (action == QLatin1String("stop"))
            stop();
        else if (action == QLatin1String("pause"))
            pause();
        else if (action == QLatin1String("resume"))
            resume();
        else if (action == QLatin1String("done"))
            reportDone();
        else if (action == QLatin1String("error"))
            reportError(QStringLiteral("boom"));
        else if (action.startsWith(QLatin1String("progress")))
            reportProgress(action.mid(8).toInt(), QStringLiteral("at ") + action.mid(8));
        else
            QFAIL(qPrintable(action));
    }

protected:
    void doRun() override { ++runs; }
    bool doStop() override { return !m_refused.contains(QLatin1String("stop")); }
    bool doPause() override { return !m_refused.contains(QLatin1String("pause")); }
    bool doResume() override { return !m_refused.contains(QLatin1String("resume")); }

private:
    QStringList m_refused;
};

// Joins the flags in a fixed order, so a paused task reads "started,paused" and a new one gives an
// empty string.
QString taskState(const RzUpdater::Task &task)
{
    QStringList flags;
    if (task.isStarted())
        flags << QStringLiteral("started");
    if (task.isPaused())
        flags << QStringLiteral("paused");
    if (task.isStopped())
        flags << QStringLiteral("stopped");
    if (task.isFinished())
        flags << QStringLiteral("finished");
    return flags.join(QLatin1Char(','));
}

// Carries out pending deleteLater requests now. Qt would otherwise hold them until control returns
// to the event loop.
void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class tst_Jobs : public QObject
{
    Q_OBJECT

private slots:
    void startIsQueued()
    {
        TestJob job(0, TestJob::FinishInStart);
        // The job lives on the stack, so a deleteLater after finishing would destroy it a second
        // time.
        job.setAutoDelete(false);
        job.start();
        QVERIFY2(job.calls.isEmpty(), "the start must wait for the event loop");
        // Finished comes before started because doStart ends the job before the started signal
        // goes out.
        QTRY_COMPARE(job.calls, (QStringList { "doStart", "finished", "started" }));
    }

    void cancel_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<int>("onCancel");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");
        const int c = RzJob::Cancelable;
        QTest::newRow("not-cancelable") << 0 << int(TestJob::PlainCancel) << "running"
                                        << QStringList { "doStart", "started" } << 0 << "";
        // There is no doStart in the list: the queued start is dropped once the job has been
        // cancelled.
        QTest::newRow("before-queued-start-runs") << c << int(TestJob::PlainCancel) << "queued"
                                                  << QStringList { "doCancel", "finished" } << 1 << "Canceled";
        QTest::newRow("never-started") << c << int(TestJob::PlainCancel) << "new"
                                       << QStringList { "doCancel", "finished" } << 1 << "Canceled";
        QTest::newRow("running") << c << int(TestJob::PlainCancel) << "running"
                                 << QStringList { "doStart", "started", "doCancel", "finished" } << 1 << "Canceled";
        // An error set in doCancel wins over the default of 1 and "Canceled".
        QTest::newRow("own-error-kept") << c << int(TestJob::SetOwnError) << "running"
                                        << QStringList { "doStart", "started", "doCancel", "finished" } << 7 << "own";
        QTest::newRow("finished-by-doCancel") << c << int(TestJob::FinishInCancel) << "running"
                                              << QStringList { "doStart", "started", "doCancel", "finished" }
                                              << 9 << "finished while cancelling";
        // A cancel after the end reaches neither doCancel nor the error, even though the job has
        // the capability.
        QTest::newRow("after-finish") << c << int(TestJob::PlainCancel) << "finished"
                                      << QStringList { "doStart", "finished", "started" } << 0 << "";
    }
    void cancel()
    {
        QFETCH(int, capabilities);
        QFETCH(int, onCancel);
        QFETCH(QString, when);
        QFETCH(QStringList, calls);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        // The finished rows need a job that ends by itself; the others stay idle, so the cancel
        // meets them still running or not yet started.
        TestJob job(capabilities, when == QLatin1String("finished") ? TestJob::FinishInStart : TestJob::Idle,
            TestJob::CancelBehaviour(onCancel));
        job.setAutoDelete(false);
        if (when != QLatin1String("new"))
            job.start();
        // Started is the last entry in both cases, even for a job that finishes in doStart, so
        // waiting for it is enough.
        if (when == QLatin1String("running") || when == QLatin1String("finished"))
            QTRY_VERIFY(job.calls.contains(QLatin1String("started")));
        if (!(capabilities & RzJob::Cancelable)) {
            // Each of the two cancel calls below logs this message, and an expected message that
            // fails to appear would fail the test.
            for (int i = 0; i < 2; ++i)
                QTest::ignoreMessage(QtDebugMsg, "The current job cannot be canceled, missing \"Cancelable\" capability.");
        }
        job.cancel();
        job.cancel(); // a second request changes nothing
        // A start queued before the cancel is delivered now and must not run.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(job.calls, calls);
        QCOMPARE(job.error(), error);
        QCOMPARE(job.errorString(), errorString);
    }

    void waitForFinished_data()
    {
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");
        QTest::newRow("finishes-in-time") << true << 42 << "done";
        QTest::newRow("timeout-cancels") << false << 1 << "Canceled";
    }
    void waitForFinished()
    {
        QFETCH(bool, finishes);
        QFETCH(int, error);
        QFETCH(QString, errorString);
        TestJob job(RzJob::Cancelable, finishes ? TestJob::FinishSoon : TestJob::Idle);
        job.setAutoDelete(false);
        // The job that finishes needs about 10 ms, far below its 5 seconds. The idle one can end
        // only through the 50 ms timeout, which cancels it.
        job.setTimeout(finishes ? 5000 : 50);
        QElapsedTimer timer;
        timer.start();
        job.start();
        // The start is still queued at this point, so the wait has to process events for the job
        // to run at all.
        job.waitForFinished();
        QCOMPARE(job.error(), error);
        QCOMPARE(job.errorString(), errorString);
        if (!finishes)
            QVERIFY(timer.elapsed() >= 45); // coarse timers may fire slightly early
        QTest::qWait(120); // the timeout timer must be stopped by now
        QCOMPARE(job.calls.count(QStringLiteral("finished")), 1);
        // Finishing in time must not involve a cancel, while the timeout must cancel exactly once.
        QCOMPARE(job.calls.count(QStringLiteral("doCancel")), finishes ? 0 : 1);
    }

    void restartBeginsClean()
    {
        TestJob job(RzJob::Cancelable);
        job.setAutoDelete(false);
        job.start();
        // The cancel comes before the event loop has run, so the first start never reaches
        // doStart.
        job.cancel();
        QCOMPARE(job.error(), 1);
        job.calls.clear();
        job.start();
        // Only the second start may run, and only once; the cancelled one must not add entries of
        // its own.
        QTRY_COMPARE(job.calls, (QStringList { "doStart", "started" }));
        // The error 1 left by the cancel is cleared by the new start.
        QCOMPARE(job.error(), 0);
        QVERIFY(!job.isFinished());
    }

    void progress()
    {
        TestJob job(0);
        job.setAutoDelete(false);
        QSignalSpy spy(&job, &RzJob::progress);
        job.setProcessedAmount(10);
        job.setProcessedAmount(10);
        job.setProcessedAmount(30);
        // The repeated 10 emits nothing, so three calls give two signals.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(1).value<quint64>(), quint64(10));
        QCOMPARE(spy.at(1).at(1).value<quint64>(), quint64(30));
        // The third signal argument is the total, which is 100 here without the test having set
        // it.
        QCOMPARE(spy.at(1).at(2).value<quint64>(), quint64(100));
    }

    void autoDelete_data()
    {
        QTest::addColumn<bool>("autoDelete");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void autoDelete()
    {
        QFETCH(bool, autoDelete);
        // QPointer becomes null when the job is destroyed, which makes the deletion visible
        // without touching freed memory.
        QPointer<TestJob> job = new TestJob(RzJob::Cancelable);
        job->setAutoDelete(autoDelete);
        job->start();
        QTRY_VERIFY(job->calls.contains(QLatin1String("started")));
        processDeferredDeletes();
        QVERIFY2(job, "an unfinished job must stay");
        job->cancel();
        processDeferredDeletes();
        QCOMPARE(job.isNull(), autoDelete);
        // Frees the job in the row without automatic deletion. In the other row the pointer is
        // null and delete does nothing.
        delete job.data();
    }

    // In each row, refused names the hooks that return false and before lists the steps taken
    // unobserved. Then action runs once and is checked against the signals, the debug text, the
    // state flags and whether the task has deleted itself.
    void taskTransitions_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("emissions");
        QTest::addColumn<QString>("debug");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("deleted");
        const int p = RzUpdater::Task::Pausable;
        const int s = RzUpdater::Task::Stoppable;
        const QStringList none;
        const QStringList run { "run" };
        const QStringList done { "run", "done" };
        const QStringList paused { "run", "pause" };

        QTest::newRow("run-new") << 0 << none << none << "run" << QStringList { "started" } << "" << "started" << false;
        QTest::newRow("run-again") << 0 << none << run << "run" << none
                                   << "Trying to start an already started task" << "started" << false;
        QTest::newRow("run-finished") << 0 << none << done << "run" << none
                                      << "Trying to start a finished or canceled task" << "finished" << true;
        QTest::newRow("run-stopped") << s << none << QStringList { "run", "stop" } << "run" << none
                                     << "Trying to start a finished or canceled task" << "stopped" << true;
        // The task stands at 30 before it runs, so starting resets it to 0 and reports that. In
        // run-new the value is 0 already and only started is emitted.
        QTest::newRow("run-reports-progress") << 0 << none << QStringList { "progress30" } << "run"
                                              << QStringList { "started", "progressValue(0)", "progressText(T started)" }
                                              << "" << "started" << false;

        QTest::newRow("stop-running") << s << none << run << "stop" << QStringList { "stopped" } << "" << "stopped" << true;
        QTest::newRow("stop-paused") << (s | p) << none << paused << "stop" << QStringList { "stopped" } << ""
                                     << "stopped" << true;
        // A missing capability is reported as an error signal, with code 4 for stop, 2 for pause
        // and 3 for resume. The task keeps running and is not deleted.
        QTest::newRow("stop-without-capability") << 0 << none << run << "stop"
                                                 << QStringList { "error(4,T cannot be stopped)" } << "" << "started" << false;
        QTest::newRow("stop-refused") << s << QStringList { "stop" } << run << "stop"
                                      << QStringList { "error(4,Cannot stop task T)" } << "" << "started" << false;
        // A call in the wrong state is logged as a debug message and emits no error signal.
        QTest::newRow("stop-unstarted") << s << none << none << "stop" << none << "Trying to stop an unstarted task"
                                        << "" << false;
        // Finishing clears the started flag, so a finished task is turned away with the same text
        // as an unstarted one.
        QTest::newRow("stop-finished") << s << none << done << "stop" << none
                                       << "Trying to stop an unstarted task" << "finished" << true;

        // Pausing adds its flag and keeps started; resuming later removes only the paused flag.
        QTest::newRow("pause-running") << p << none << run << "pause" << QStringList { "paused" } << ""
                                       << "started,paused" << false;
        QTest::newRow("pause-without-capability") << 0 << none << run << "pause"
                                                  << QStringList { "error(2,T cannot be paused)" } << "" << "started" << false;
        QTest::newRow("pause-refused") << p << QStringList { "pause" } << run << "pause"
                                       << QStringList { "error(2,Cannot pause task T)" } << "" << "started" << false;
        QTest::newRow("pause-unstarted") << p << none << none << "pause" << none << "Trying to pause an unstarted task"
                                         << "" << false;
        QTest::newRow("pause-finished") << p << none << done << "pause" << none
                                        << "Trying to pause an unstarted task" << "finished" << true;

        QTest::newRow("resume-paused") << p << none << paused << "resume" << QStringList { "resumed" } << "" << "started"
                                       << false;
        QTest::newRow("resume-running") << p << none << run << "resume" << none << "Trying to resume an unpaused task"
                                        << "started" << false;
        QTest::newRow("resume-refused") << p << QStringList { "resume" } << paused << "resume"
                                        << QStringList { "error(3,Cannot resume task T)" } << "" << "started,paused"
                                        << false;
        // Stopping also clears the paused flag, so the resume is rejected as for a task that was
        // not paused.
        QTest::newRow("resume-stopped") << (s | p) << none << QStringList { "run", "pause", "stop" } << "resume" << none
                                        << "Trying to resume an unpaused task" << "stopped" << true;

        // Completion raises the progress from 40 to 100 and reports it before finished. A task
        // already at 100 skips the progress signals.
        QTest::newRow("done-at-40") << 0 << none << QStringList { "run", "progress40" } << "done"
                                    << QStringList { "progressValue(100)", "progressText(T done)", "finished" } << ""
                                    << "finished" << true;
        QTest::newRow("done-at-100") << 0 << none << QStringList { "run", "progress100" } << "done"
                                     << QStringList { "finished" } << "" << "finished" << true;
        // The refused pause reports its error before the slots are connected, so it is not
        // recorded here. It does not prevent a normal finish.
        QTest::newRow("done-clears-error") << p << QStringList { "pause" } << QStringList { "run", "pause" } << "done"
                                           << QStringList { "progressValue(100)", "progressText(T done)", "finished" }
                                           << "" << "finished" << true;
        // An error reported by the task itself leaves the state at started but schedules the
        // deletion, unlike a refused stop or pause.
        QTest::newRow("own-error") << 0 << none << run << "error" << QStringList { "error(5,boom)" } << "" << "started"
                                   << true;
        // Repeating the same percentage suppresses the text signal as well as the value.
        QTest::newRow("same-percent-ignored") << 0 << none << QStringList { "run", "progress40" } << "progress40" << none
                                              << "" << "started" << false;
    }
    void taskTransitions()
    {
        QFETCH(int, capabilities);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, before);
        QFETCH(QString, action);
        QFETCH(QStringList, emissions);
        QFETCH(QString, debug);
        QFETCH(QString, state);
        QFETCH(bool, deleted);

        QPointer<TestTask> task = new TestTask(capabilities, refused);
        // These steps run before the connections below, so their signals do not appear in emitted.
        for (const QString &step : qAsConst(before))
            task->act(step);

        QStringList emitted;
        connect(task, &RzUpdater::Task::error, this,
            [&](int code, const QString &text) { emitted << QStringLiteral("error(%1,%2)").arg(code).arg(text); });
        connect(task, &RzUpdater::Task::progressValue, this,
            [&](int percent) { emitted << QStringLiteral("progressValue(%1)").arg(percent); });
        connect(task, &RzUpdater::Task::progressText, this,
            [&](const QString &text) { emitted << QStringLiteral("progressText(%1)").arg(text); });
        // The signals without arguments differ only in name, so a table of member pointers
        // replaces five separate connections.
        const struct { void (RzUpdater::Task::*signal)(); const char *name; } plain[] = {
            { &RzUpdater::Task::started, "started" }, { &RzUpdater::Task::paused, "paused" },
            { &RzUpdater::Task::resumed, "resumed" }, { &RzUpdater::Task::stopped, "stopped" },
            { &RzUpdater::Task::finished, "finished" },
        };
        // The lambda refers to the table entry itself, so plain has to outlive every emission of
        // the task.
        for (const auto &entry : plain)
            connect(task, entry.signal, this, [&emitted, &entry] { emitted << QLatin1String(entry.name); });

        if (!debug.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(debug));
        const int runsBefore = task->runs;
        task->act(action);
        QCOMPARE(emitted, emissions);
        // The state is read before the deferred deletes run, since the task may no longer exist
        // afterwards.
        QCOMPARE(taskState(*task), state);
        // The run hook and the started signal go together: one call if it was emitted, none if the
        // run was rejected.
        QCOMPARE(task->runs - runsBefore, emitted.contains(QLatin1String("started")) ? 1 : 0);
        processDeferredDeletes();
        QCOMPARE(task.isNull(), deleted);
        // Frees a task that has not deleted itself; for the others the pointer is null and this
        // does nothing.
        delete task.data();
    }
};

VNX_TEST_MAIN_CORE(tst_Jobs)
#include "tst_jobs.moc"
