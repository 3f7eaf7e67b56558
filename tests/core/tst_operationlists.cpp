/*
 * Drives an OperationLists through short scripts of text steps and checks which list each
 * operation ends in and how often it is deleted. A data row gives the script and the expected
 * names; run() turns each step into calls on the lists, with operations made on first mention and
 * found again by name. The counting destructor writes to the fixture's hash, which is read twice:
 * before the lists are destroyed, for what the steps deleted, and afterwards, when each operation
 * must stand at exactly one.
 */
#include "core/operationlists.h"
#include "operations/updateoperation.h"
#include "vnxtest.h"

#include <QtCore/QHash>

#include <memory>

using namespace Varnix;

namespace {

// Counts its deletions by name, so that a second delete shows as a count
// of two and one never made shows as none.
class CountedOperation : public RzUpdater::UpdateOperation
{
public:
    CountedOperation(const QString &name, QHash<QString, int> *deleted)
        : m_deleted(deleted)
    {
        setName(name);
    }
    // A missing key starts at zero, so the first deletion of "a" makes its count one. name() can
    // still be read here, because the base part of the object is destroyed after this body.
    ~CountedOperation() override { ++(*m_deleted)[name()]; }

    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    RzUpdater::UpdateOperation *clone() const override { return nullptr; }

private:
    // Borrowed from the fixture; it has to outlive the operation, since the destructor writes to
    // it.
    QHash<QString, int> *m_deleted;
};

// Runs steps on lists and tells what each list holds by name.
class ListsFixture
{
public:
    ListsFixture() : lists(new OperationLists) {}

    // The same name gives the same pointer for the whole script, even after the operation was
    // deleted. A later step may thus hand the lists an old address, which they can compare but
    // must not follow.
    RzUpdater::UpdateOperation *operation(const QString &name)
    {
        if (!byName.contains(name))
            byName.insert(name, new CountedOperation(name, &deleted));
        return byName.value(name);
    }

    OperationLists::Operations operations(const QStringList &names)
    {
        OperationLists::Operations result;
        for (const QString &name : names)
            result.append(operation(name));
        return result;
    }

    // "owned a", "earlier a b", "session a", "take a", "move a", "takelast",
    // "commit", "aside <staying...>", "drop <operations...>", "restore".
    void run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            // The first word is the verb and the rest are names: "aside a c" leaves a and c,
            // "takelast" leaves none. "take" and "move" read the first name without a check, so
            // their steps must carry one.
            QStringList words = step.split(QLatin1Char(' '));
            const QString verb = words.takeFirst();
            if (verb == QLatin1String("owned")) {
                for (const QString &name : qAsConst(words))
                    lists->appendOwned(operation(name));
            } else if (verb == QLatin1String("earlier")) {
                for (const QString &name : qAsConst(words))
                    lists->appendEarlierRun(operation(name));
            } else if (verb == QLatin1String("session")) {
                for (const QString &name : qAsConst(words))
                    lists->appendSession(operation(name));
            } else if (verb == QLatin1String("take")) {
                lists->takeOwnedOperation(operation(words.at(0)));   // deleted here
            } else if (verb == QLatin1String("move")) {
                lists->moveToSession(operation(words.at(0)));
            } else if (verb == QLatin1String("takelast")) {
                lists->takeLastSessionOperation();                   // deleted here
            } else if (verb == QLatin1String("commit")) {
                lists->commitSessionOperations();
            } else if (verb == QLatin1String("aside")) {
                // The names are those that stay in the earlier run: with a, b and c recorded,
                // "aside a c" sets b aside.
                lists->setAsideEarlierRun(operations(words));
            } else if (verb == QLatin1String("drop")) {
                lists->dropSetAside(operations(words));
            } else if (verb == QLatin1String("restore")) {
                lists->restoreEarlierRun();
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
    }

    static QStringList names(const OperationLists::Operations &operations)
    {
        QStringList result;
        for (const RzUpdater::UpdateOperation *operation : operations)
            result.append(operation->name());
        return result;
    }

    // Lists a name once however high its count; the exact count is checked at the end of the test.
    // Sorted because a QHash iterates in no set order, so the rows must give these names in
    // ascending order too.
    QStringList deletedNames() const
    {
        QStringList result;
        for (auto it = deleted.cbegin(); it != deleted.cend(); ++it) {
            if (it.value() > 0)
                result.append(it.key());
        }
        result.sort();
        return result;
    }

    std::unique_ptr<OperationLists> lists;
    QHash<QString, RzUpdater::UpdateOperation *> byName;
    QHash<QString, int> deleted;
};

} // namespace

// The owner of a core's operations: where each move leaves an operation,
// and that every one is deleted once, by the lists or by whoever took it.
class tst_OperationLists : public QObject
{
    Q_OBJECT

private slots:
    void movesDeleteEachOnce_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("owned");
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QStringList>("session");
        QTest::addColumn<QStringList>("deletedBySteps"); // before the lists go

        QTest::newRow("left-for-the-destructor")
            << QStringList{"owned a", "earlier b", "session c"}
            << QStringList{"a"} << QStringList{"b"} << QStringList{"c"} << QStringList();
        // The commit appends to the earlier run: e was there, a joins behind it, and b stays owned
        // because it was never moved.
        QTest::newRow("moved-to-the-session-and-committed")
            << QStringList{"earlier e", "owned a b", "move a", "commit"}
            << QStringList{"b"} << QStringList{"e", "a"} << QStringList() << QStringList();
        // Neither e nor s is owned, so both moves change nothing, and s does not enter the session
        // a second time.
        QTest::newRow("move-of-one-not-owned")
            << QStringList{"earlier e", "session s", "move e", "move s"}
            << QStringList() << QStringList{"e"} << QStringList{"s"} << QStringList();
        QTest::newRow("taken-from-the-owned")
            << QStringList{"owned a b", "take a"}
            << QStringList{"b"} << QStringList() << QStringList() << QStringList{"a"};
        QTest::newRow("take-of-one-not-owned")
            << QStringList{"session s", "take s"}
            << QStringList() << QStringList() << QStringList{"s"} << QStringList();
        QTest::newRow("rollback-takes-the-last")
            << QStringList{"session a b", "takelast"}
            << QStringList() << QStringList() << QStringList{"a"} << QStringList{"b"};
        QTest::newRow("rollback-of-an-empty-session")
            << QStringList{"earlier e", "takelast"}
            << QStringList() << QStringList{"e"} << QStringList() << QStringList();
        // Only b is set aside; the restore puts it back between a and c, not at the end.
        QTest::newRow("failed-update-restores-the-order")
            << QStringList{"earlier a b c", "aside a c", "restore"}
            << QStringList() << QStringList{"a", "b", "c"} << QStringList() << QStringList();
        // The commit leaves b aside while n joins a and c; it is the drop that deletes b.
        QTest::newRow("committed-update-drops-what-it-undid")
            << QStringList{"earlier a b c", "aside a c", "session n", "commit", "drop b"}
            << QStringList() << QStringList{"a", "c", "n"} << QStringList() << QStringList{"b"};
        QTest::newRow("set-aside-left-for-the-destructor")
            << QStringList{"earlier a b", "aside a"}
            << QStringList() << QStringList{"a"} << QStringList() << QStringList();
        // n was committed while b was aside, so b has to return to its old place before c, with n
        // still last.
        QTest::newRow("failure-after-the-commit-keeps-the-new-records")
            << QStringList{"earlier a b c", "aside a c", "session n", "commit", "restore"}
            << QStringList() << QStringList{"a", "b", "c", "n"} << QStringList()
            << QStringList();
        QTest::newRow("failure-after-a-drop-restores-what-is-left")
            << QStringList{"earlier a b c", "aside a", "drop b", "restore"}
            << QStringList() << QStringList{"a", "c"} << QStringList() << QStringList{"b"};
        // b is named twice in one call and once more after its deletion, yet its count must stop
        // at one.
        QTest::newRow("dropped-twice")
            << QStringList{"earlier a b", "aside a", "drop b b", "drop b"}
            << QStringList() << QStringList{"a"} << QStringList() << QStringList{"b"};
        QTest::newRow("drop-of-one-that-stays")
            << QStringList{"earlier a b", "aside a", "drop a"}
            << QStringList() << QStringList{"a"} << QStringList() << QStringList();
        // The first aside puts away b and c, and b is dropped. The second has nothing new to move
        // but must not lose c, which the restore then brings back.
        QTest::newRow("leftover-of-an-update-that-never-ended")
            << QStringList{"earlier a b c", "aside a", "drop b", "aside a", "restore"}
            << QStringList() << QStringList{"a", "c"} << QStringList() << QStringList{"b"};
    }

    void movesDeleteEachOnce()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, owned);
        QFETCH(QStringList, earlier);
        QFETCH(QStringList, session);
        QFETCH(QStringList, deletedBySteps);

        ListsFixture fixture;
        fixture.run(steps);
        QCOMPARE(ListsFixture::names(fixture.lists->ownedOperations()), owned);
        QCOMPARE(ListsFixture::names(fixture.lists->earlierRunOperations()), earlier);
        QCOMPARE(ListsFixture::names(fixture.lists->sessionOperations()), session);
        // Recorded means the earlier run followed by the session, in that order: "earlier b" and
        // "session c" give b, c.
        QCOMPARE(ListsFixture::names(fixture.lists->recordedOperations()), earlier + session);
        QCOMPARE(fixture.deletedNames(), deletedBySteps);

        // What the lists still hold, set-aside operations included, is deleted now. The checks
        // above had to come first, as they read names from living operations.
        fixture.lists.reset();
        for (auto it = fixture.byName.cbegin(); it != fixture.byName.cend(); ++it) {
            // value() gives zero for a name without an entry, so an operation never deleted fails
            // here just as one deleted twice does.
            const int times = fixture.deleted.value(it.key());
            QVERIFY2(times == 1, qPrintable(QStringLiteral("%1 deleted %2 times")
                .arg(it.key()).arg(times)));
        }
    }
};

VNX_TEST_MAIN(tst_OperationLists)
#include "tst_operationlists.moc"
