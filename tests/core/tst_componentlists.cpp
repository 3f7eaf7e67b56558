/*
 * Drives a ComponentLists through short text steps and checks that it deletes what it owns once,
 * reports its changes and answers lookups from its current contents. ListsFixture makes components
 * by name, turns steps into calls and counts deletions through the destroyed signal. The tests
 * then clear, save, restore or look up, and compare the counts, the recorded changes and the
 * answers. The lists must go before the counters, because the deletions they cause are still
 * written there.
 */
#include "components/component.h"
#include "core/componentlists.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QHash>

#include <memory>

using namespace Varnix;

namespace {

// Builds lists from steps and counts how often each component is deleted.
class ListsFixture
{
public:
    // The change handler and the destroyed connections hold a pointer to the fixture, so it must
    // stay where it is and outlive the lists.
    explicit ListsFixture(qint64 marker)
        : core(new PackageManagerCore(marker))
        , lists(new ComponentLists(core.get(), [this](ComponentLists::Change change) {
            changes.append(change);
        }))
    {
    }

    ~ListsFixture()
    {
        // Cannot be left to the member destruction that follows: changes, byName and deleted are
        // declared after lists and would be gone before it, while each deletion still adds to
        // deleted.
        lists.reset();
        // Whatever the steps left outside the lists.
        for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
            // The pointer may be long dead, so the count decides whether it can be used. A
            // deletion in this loop changes deleted, not the hash being walked.
            if (!deleted.value(it.key()))
                delete it.value();
        }
    }

    // Makes a component at its first mention and returns the same one afterwards. The key is the
    // name at creation and does not follow a later change of Name. Once a component is deleted its
    // name must not be asked for again, as the old pointer is still stored.
    Component *component(const QString &name)
    {
        if (Component *known = byName.value(name))
            return known;
        Component *made = VnxTest::makeComponent(core.get(), { { "Name", name } });
        // The name is captured because destroyed comes from the QObject destructor, when the
        // Component part can no longer be asked for it.
        QObject::connect(made, &QObject::destroyed, [this, name] { ++deleted[name]; });
        byName.insert(name, made);
        return made;
    }

    // "root A", "child A A.b", "update u", "hold h", "dependency d",
    // "replace <replacing> <replaced>", "unlist d".
    void run(const QStringList &steps)
    {
        // A replace step names the replacing component first, while recordReplacement() takes the
        // replaced name first: "replace n u" passes the name u, then n, then u.
        for (const QString &step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            const QString &verb = words.at(0);
            if (verb == QLatin1String("root"))
                lists->appendRootComponent(component(words.at(1)));
            else if (verb == QLatin1String("child"))
                component(words.at(1))->appendComponent(component(words.at(2)));
            else if (verb == QLatin1String("update"))
                lists->appendUpdaterComponent(component(words.at(1)));
            else if (verb == QLatin1String("hold"))
                lists->holdUpdate(component(words.at(1)));
            else if (verb == QLatin1String("dependency"))
                lists->appendUpdaterDependency(component(words.at(1)));
            else if (verb == QLatin1String("replace"))
                lists->recordReplacement(words.at(2), component(words.at(1)),
                    component(words.at(2)));
            else if (verb == QLatin1String("unlist"))
                lists->removeUpdaterDependency(component(words.at(1)));
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    // Declared ahead of lists, which gets a pointer to it, so the core is built first and
    // destroyed later.
    std::unique_ptr<PackageManagerCore> core;
    std::unique_ptr<ComponentLists> lists;
    QList<ComponentLists::Change> changes;
    QHash<QString, Component *> byName;
    QHash<QString, int> deleted;
};

} // namespace

// The owner of a core's components: what it deletes, and when, and that its
// answers follow its changes.
class tst_ComponentLists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig());
    }

    void clearingDeletesEachOnce_data()
    {
        // Makes the core an updater, which also decides whose replacements a replace step goes
        // into.
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("clear");          // all, updater, destructor
        QTest::addColumn<QStringList>("kept");       // not deleted by the clear
        QTest::addColumn<bool>("listedTwice");       // the warning about it

        // A and B are the roots; A.b and A.b.c are reached through A, and each must be deleted
        // once like the roots.
        QTest::newRow("root-takes-its-descendants")
            << false << QStringList{"root A", "child A A.b", "child A.b A.b.c", "root B"}
            << "all" << QStringList() << false;
        // old is in no tree and is owned through the record that A replaces it.
        QTest::newRow("replaced-in-the-tree-modes")
            << false << QStringList{"root A", "replace A old"} << "all" << QStringList() << false;
        QTest::newRow("tree-clear-leaves-the-updater-lists")
            << false << QStringList{"root A", "update u", "dependency d"} << "all"
            << QStringList{"u", "d"} << false;
        QTest::newRow("updater-clear-leaves-the-tree")
            << true << QStringList{"root A", "update u", "dependency d", "replace u old"}
            << "updater" << QStringList{"A"} << false;
        // u is both an update and a replaced component. Deleting list by list would free it twice;
        // it has to go once, with a warning about the double listing.
        QTest::newRow("update-that-is-also-replaced")
            << true << QStringList{"update n", "update u", "replace n u"} << "updater"
            << QStringList() << true;
        // h is owned while it is held, although no list shows it, so the clear must reach it too.
        QTest::newRow("held-update-in-no-list")
            << true << QStringList{"hold h", "dependency d"} << "updater" << QStringList()
            << false;
        QTest::newRow("held-update-also-replaced")
            << true << QStringList{"update n", "hold h", "replace n h"} << "updater"
            << QStringList() << true;
        // old leaves the dependencies before the clear, so the replacements are its one remaining
        // holder and no warning is due.
        QTest::newRow("dependency-handed-to-the-table")
            << true << QStringList{"update n", "dependency old", "replace n old", "unlist old"}
            << "updater" << QStringList() << false;
        // Fills the tree, the replacements and the updater's lists together: the destructor must
        // empty both sides, whatever the mode of the core.
        QTest::newRow("left-for-the-destructor")
            << false << QStringList{"root A", "child A A.b", "replace A old", "update u",
                   "hold h", "dependency d"}
            << "destructor" << QStringList() << false;
    }

    void clearingDeletesEachOnce()
    {
        QFETCH(bool, updater);
        QFETCH(QStringList, steps);
        QFETCH(QString, clear);
        QFETCH(QStringList, kept);
        QFETCH(bool, listedTwice);

        ListsFixture fixture(updater ? BinaryContent::UpdaterMarker
                                     : BinaryContent::InstallerMarker);
        fixture.run(steps);

        // Has to be announced before the clear prints it; QtTest fails the row if it does not
        // come.
        if (listedTwice)
            QTest::ignoreMessage(QtWarningMsg,
                "a replacement was already in the list - is that correct?");
        if (clear == QLatin1String("all"))
            fixture.lists->clearAllComponentLists();
        else if (clear == QLatin1String("updater"))
            fixture.lists->clearUpdaterComponentLists();
        else
            fixture.lists.reset();

        for (auto it = fixture.byName.cbegin(); it != fixture.byName.cend(); ++it) {
            // Goes over each component the steps mentioned, so one that was leaked shows up as 0
            // where 1 is expected.
            const int expected = kept.contains(it.key()) ? 0 : 1;
            QVERIFY2(fixture.deleted.value(it.key()) == expected,
                qPrintable(QStringLiteral("%1 deleted %2 times, expected %3").arg(it.key())
                    .arg(fixture.deleted.value(it.key())).arg(expected)));
        }
        // The pointer is null after the destructor rows. In the others the steps themselves report
        // nothing, so the single change is the one from the clear.
        if (fixture.lists) {
            QCOMPARE(fixture.changes.count(), 1);
            QCOMPARE(fixture.changes.constLast(), ComponentLists::Change::ComponentsDeleted);
        } else {
            QVERIFY2(fixture.changes.isEmpty(), "the handler's owner is going");
        }
    }

    void checkStatesRestoredOnce()
    {
        ListsFixture fixture(BinaryContent::InstallerMarker);
        fixture.run({"root A", "dependency d"});
        Component *a = fixture.component("A");

        fixture.lists->restoreCheckState();
        QVERIFY2(fixture.changes.isEmpty(), "nothing saved: nothing outdated");

        a->setCheckState(Qt::Checked);
        fixture.lists->storeCheckState();
        // Differs from the saved state, so Checked can come back through the restore alone.
        a->setCheckState(Qt::Unchecked);
        fixture.lists->restoreCheckState();
        QCOMPARE(a->checkState(), Qt::Checked);
        QCOMPARE(fixture.changes, QList<ComponentLists::Change>{
            ComponentLists::Change::CheckStatesRestored});

        // The save is used up, and a clear drops it: neither sets A back.
        a->setCheckState(Qt::Unchecked);
        fixture.lists->restoreCheckState();
        QCOMPARE(a->checkState(), Qt::Unchecked);
        // Saves Unchecked while A is then checked, so a save that outlived the clear would show. A
        // is in the tree and survives this clear; d is deleted by it.
        fixture.lists->storeCheckState();
        a->setCheckState(Qt::Checked);
        fixture.lists->clearUpdaterComponentLists();
        fixture.lists->restoreCheckState();
        QCOMPARE(a->checkState(), Qt::Checked);
    }

    // The kept indexes are made once per state of the lists: every change
    // of a list, a tree or the mode must reach the answers.
    void answersFollowChanges()
    {
        ListsFixture fixture(BinaryContent::InstallerMarker);
        Component *a = fixture.component("A");
        Component *user = fixture.component("user");
        user->setValue(QStringLiteral("Dependencies"), QStringLiteral("A"));
        ComponentLists &lists = *fixture.lists;

        // A exists but is in no list yet. Asking this early matters: an index made now lacks A,
        // and the next lookup fails unless appending renews it.
        QVERIFY(!lists.componentByName(QStringLiteral("A")));
        lists.appendRootComponent(a);
        QCOMPARE(lists.componentByName(QStringLiteral("A")), a);
        QVERIFY(lists.dependees(a).isEmpty());

        // A replacement is among the dependees, not among the names.
        lists.recordReplacement(QStringLiteral("user"), a, user);
        QCOMPARE(lists.dependees(a), QList<Component *>{user});
        QVERIFY(!lists.componentByName(QStringLiteral("user")));

        // The child is appended to A directly and not through the lists, which must notice the
        // change inside a tree they hold.
        fixture.run({"child A A.b"});
        QCOMPARE(lists.componentByName(QStringLiteral("A.b")), fixture.component("A.b"));
        // The fixture still knows this component as A.b, while the lists must answer to A.c.
        fixture.component("A.b")->setValue(QStringLiteral("Name"), QStringLiteral("A.c"));
        QVERIFY(!lists.componentByName(QStringLiteral("A.b")));
        QCOMPARE(lists.componentByName(QStringLiteral("A.c")), fixture.component("A.b"));

        // The updater's lists answer once the core is an updater.
        fixture.run({"dependency d"});
        QVERIFY(!lists.componentByName(QStringLiteral("d")));
        // Changes the mode and touches no list, yet the answers switch: d is found, A is not, and
        // the replaced user no longer counts for A.
        fixture.core->setUpdater();
        QCOMPARE(lists.componentByName(QStringLiteral("d")), fixture.component("d"));
        QVERIFY(!lists.componentByName(QStringLiteral("A")));
        QVERIFY2(lists.dependees(a).isEmpty(), "the updater has replacements of its own");
        // Takes d out without deleting it, which leaves the deletion to the test. The fixture then
        // sees a count of 1 and does not delete it again.
        lists.removeUpdaterDependency(fixture.component("d"));
        QVERIFY(!lists.componentByName(QStringLiteral("d")));
        delete fixture.component("d");   // no list holds it any more
    }
};

VNX_TEST_MAIN(tst_ComponentLists)
#include "tst_componentlists.moc"
