/*
 * Feeds small signal-emitting objects into the shared ProgressCoordinator instance and compares
 * the percentage it reports after each step with a worked value. The instance outlives each test,
 * so init() resets it before every test function and data row. registered() links a new sender to
 * the coordinator with its share of the total, and reports then travel as signal emissions. The
 * later cases switch the same instance to undo mode, destroy a sender early, or emit from a second
 * thread.
 */
#include "core/progresscoordinator.h"
#include "vnxtest.h"

#include <QtCore/QThread>

#include <memory>

using namespace Varnix;

// Stands in for an operation or a download job.
class Part : public QObject
{
    Q_OBJECT
signals:
    // The signature must stay in step with the SIGNAL string in registered(). A string-based
    // connection is matched at run time, so a changed parameter type would still compile.
    void progressChanged(double fraction);
};

// (sender index, fraction) reports
using Reports = QVector<QPair<int, double>>;
Q_DECLARE_METATYPE(Reports)

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

    ProgressCoordinator *coordinator() { return ProgressCoordinator::instance(); }

    // The caller owns the sender and has to hold on to it, since destroying a QObject also cuts
    // its connections.
    std::unique_ptr<Part> registered(double share)
    {
        std::unique_ptr<Part> part(new Part);
        coordinator()->registerPartProgress(part.get(), SIGNAL(progressChanged(double)), share);
        return part;
    }

private slots:
    void init()
    {
        coordinator()->reset();
    }

    void parts_data()
    {
        QTest::addColumn<QVector<double>>("shares");
        QTest::addColumn<int>("reserved");
        QTest::addColumn<Reports>("reports");
        // Expected values are rounded to the nearest whole number, so 24.75 reads as 25 and 49.5
        // as 50.
        QTest::addColumn<QVector<int>>("percentages"); // after each report

        QTest::newRow("one-part") << QVector<double>{1} << 0
            << Reports{{0, 0.25}, {0, 0.5}, {0, 1}} << QVector<int>{25, 50, 100};
        // 0.5 x 0.5 x 99 = 24.75; done: 49.5 moves into the finished points.
        QTest::newRow("reserved-point") << QVector<double>{0.5, 0.5} << 1
            << Reports{{0, 0.5}, {0, 1}, {1, 1}} << QVector<int>{25, 50, 99};
        // Values just above 1 or below 0 are dropped and not clamped: clamping 1.0000001 would
        // give 100 here, but the reading stays at 50.
        QTest::newRow("out-of-range-ignored") << QVector<double>{1} << 0
            << Reports{{0, 0.5}, {0, 1.0000001}, {0, -0.1}} << QVector<int>{50, 50, 50};
        QTest::newRow("zero-ignored") << QVector<double>{1} << 0
            << Reports{{0, 0.5}, {0, 0}} << QVector<int>{50, 50};
        // The second 1 from the same sender adds nothing: 50, still 50, then 50 + 0.5 x 0.5 x 100
        // = 75.
        QTest::newRow("completion-counted-once") << QVector<double>{0.5, 0.5} << 0
            << Reports{{0, 1}, {0, 1}, {1, 0.5}} << QVector<int>{50, 50, 75};
        // Each sender's latest fraction replaces its earlier one: 25, 25 + 25 = 50, 50 + 25 = 75,
        // 50 + 50 = 100.
        QTest::newRow("parts-interleaved") << QVector<double>{0.5, 0.5} << 0
            << Reports{{0, 0.5}, {1, 0.5}, {0, 1}, {1, 1}} << QVector<int>{25, 50, 75, 100};
        QTest::newRow("share-zero-ignored") << QVector<double>{0} << 0
            << Reports{{0, 0.5}} << QVector<int>{0};
    }

    void parts()
    {
        QFETCH(QVector<double>, shares);
        QFETCH(int, reserved);
        QFETCH(Reports, reports);
        QFETCH(QVector<int>, percentages);

        // Reserved points come off the 100 that the shares divide, so one reserved point leaves 99
        // and the finished parts end at 99.
        coordinator()->addReservePercentagePoints(reserved);
        std::vector<std::unique_ptr<Part>> parts;
        for (double share : qAsConst(shares))
            parts.push_back(registered(share));
        for (int i = 0; i < reports.size(); ++i) {
            // Sender and coordinator live in the same thread, so the new percentage is already in
            // place when the emission returns.
            emit parts[size_t(reports[i].first)]->progressChanged(reports[i].second);
            QCOMPARE(coordinator()->progressInPercentage(), percentages[i]);
        }
    }

    void unregisteredSenderIsIgnored()
    {
        Part stranger;
        connect(&stranger, SIGNAL(progressChanged(double)), coordinator(),
            SLOT(partProgressChanged(double)));
        // The expectation has to be set before the emission, and the test fails if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("It seems that this sender was not registered in the right way:"));
        emit stranger.progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
    }

    void manualPoints()
    {
        const auto part = registered(1);
        emit part->progressChanged(0.9);
        // 90 + 30 would be 120, so this checks the upper bound of 100.
        coordinator()->addManualPercentagePoints(30);
        QCOMPARE(coordinator()->progressInPercentage(), 100);

        coordinator()->setUndoMode();
        coordinator()->addManualPercentagePoints(-50);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    void undoRunsBackwards()
    {
        const auto part = registered(1);
        emit part->progressChanged(0.736);
        coordinator()->setUndoMode();
        // The forward part is forgotten with its connection.
        emit part->progressChanged(1);
        QCOMPARE(coordinator()->progressInPercentage(), 74);

        const auto first = registered(0.5);
        const auto second = registered(0.5);
        emit first->progressChanged(1);
        QCOMPARE(coordinator()->progressInPercentage(), 37);
        // The undo starts from the rounded 74, not from 73.6: 74 - 37 - 18.5 = 18.5 reads as 19,
        // whereas 73.6 - 36.8 - 18.4 = 18.4 would read as 18.
        emit second->progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 19); // 37 - 18.5
        emit second->progressChanged(1);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
    }

    // A part that goes away keeps its pending points for the others.
    void destroyedPartStillCounts()
    {
        auto first = registered(0.5);
        const auto second = registered(0.5);
        emit first->progressChanged(0.5);
        // The destroyed sender had 0.5 x 0.5 x 100 = 25 points pending, and the other one's 25
        // bring the total to 50.
        first.reset();
        emit second->progressChanged(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 50);
    }

    void reportsFromAnotherThreadArriveQueued()
    {
        QThread thread;
        const auto part = registered(1);
        part->moveToThread(&thread);
        QThread *mainThread = this->thread();
        // With the part as context object, the lambda runs in the new thread. It also hands the
        // part back from there, because an object can only be pushed away from the thread it lives
        // in.
        connect(&thread, &QThread::started, part.get(), [&part, mainThread] {
            emit part->progressChanged(0.5);
            part->moveToThread(mainThread);
        });
        thread.start();
        // The queued report is delivered only while this thread's event loop runs, which the
        // retrying comparison sees to.
        QTRY_COMPARE(coordinator()->progressInPercentage(), 50);
        thread.quit();
        // The lambda holds the part by reference, so the thread must have ended before the part is
        // destroyed.
        thread.wait();
    }

    void texts()
    {
        QSignalSpy detail(coordinator(), &ProgressCoordinator::detailTextChanged);
        QSignalSpy resetNeeded(coordinator(), &ProgressCoordinator::detailTextResetNeeded);
        coordinator()->emitLabelAndDetailTextChanged(QStringLiteral("\nInstallation\n finished!"));
        QCOMPARE(detail.count(), 1);
        QCOMPARE(detail.at(0).at(0).toString(), QStringLiteral("\nInstallation\n finished!"));
        // The label loses the line breaks but keeps the space after the second one, while the
        // detail text passes through unchanged.
        QCOMPARE(coordinator()->labelText(), QStringLiteral("Installation finished!"));

        const auto part = registered(1);
        emit part->progressChanged(0.5);
        coordinator()->reset();
        // The spy was created after the reset in init(), so only the reset above is counted.
        QCOMPARE(resetNeeded.count(), 1);
        QCOMPARE(coordinator()->labelText(), QString());
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        emit part->progressChanged(1); // disconnected by the reset
        QCOMPARE(coordinator()->progressInPercentage(), 0);
    }
};

VNX_TEST_MAIN_CORE(tst_ProgressCoordinator)

#include "tst_progresscoordinator.moc"
