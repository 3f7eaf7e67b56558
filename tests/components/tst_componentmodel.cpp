/*
 * Builds small component trees from text, loads them into a ComponentModel of six columns and
 * compares check states, signals and cell data with expected values. buildTree turns the entries
 * into components attached to a core, and checkStates walks the loaded model back into one string,
 * so a table row can state a whole case as text. The shared core and model are created anew around
 * each test and each data row. Tests that count signals attach their spies only after
 * setRootComponents, so loading the tree is not counted.
 */
#include "components/component.h"
#include "components/componentmodel.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtTest/QAbstractItemModelTester>

#include <memory>

using namespace Varnix;

namespace {

// A tree written as "name:flags" entries, children after their parent with
// one more leading blank per level. Flags: c checked, u not checkable,
// d disabled, a auto-dependent, v virtual.
QList<Component *> buildTree(PackageManagerCore *core, const QStringList &lines)
{
    QList<Component *> roots;
    // Holds the path from the current root down to the component added last, so its length is the
    // depth at which a child of that component would sit.
    QList<Component *> stack;
    for (const QString &line : lines) {
        // The position of the first non-blank character is the depth: 0 for "p", 1 for " p.x", 2
        // for "  p.y.z". Each entry needs such a character, as a depth of -1 would keep the pop
        // loop below running on an empty stack.
        const int depth = line.indexOf(QRegularExpression(QStringLiteral("\\S")));
        const QStringList parts = line.trimmed().split(QLatin1Char(':'));
        // An entry without a colon has no second part; value(1) then gives an empty string, where
        // at(1) would be out of range.
        const QString flags = parts.value(1);
        auto component = VnxTest::makeComponent(core,
            { { "Name", parts.at(0) }, { "DisplayName", parts.at(0) } });
        if (flags.contains(QLatin1Char('v')))
            component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        if (flags.contains(QLatin1Char('a')))
            component->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("other"));
        if (flags.contains(QLatin1Char('c')))
            component->setCheckState(Qt::Checked);
        if (flags.contains(QLatin1Char('u')))
            component->setCheckable(false);
        if (flags.contains(QLatin1Char('d')))
            component->setEnabled(false);
        // Drops finished branches until the parent is on top. With p, p.y and p.y.z on the stack,
        // " p.v" has depth 1, so two are removed and p.v is attached to p.
        while (stack.count() > depth)
            stack.removeLast();
        if (stack.isEmpty()) {
            roots.append(component);
            // Only roots are handed to the core; deeper components are reached through their
            // parent.
            core->appendRootComponent(component);
        } else {
            stack.last()->appendComponent(component);
        }
        stack.append(component);
    }
    return roots;
}

// name=state for every component of the model, in tree order.
QString checkStates(ComponentModel *model, const QModelIndex &parent = QModelIndex())
{
    // Indexed by the values of Qt::CheckState: 0 unchecked, 1 partially checked, 2 checked.
    static const char *const states[] = { "0", "1", "2" };
    QStringList result;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // Rows come from the model and not from the component tree, so virtual components that the
        // model hides are absent from the result.
        Component *component = model->componentFromIndex(index);
        result << component->name() + QLatin1Char('=') + states[component->checkState()];
        const QString children = checkStates(model, index);
        // A leaf yields an empty string; adding it would put a second blank into the joined text
        // and break the comparison.
        if (!children.isEmpty())
            result << children;
    }
    return result.join(QLatin1Char(' '));
}

} // namespace

class tst_ComponentModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failed check here makes Qt Test skip all the test functions.
        QVERIFY(VnxTest::registerInstallerConfig());
    }

    void init()
    {
        // Runs before each data row as well, so check states changed by one row cannot reach the
        // next.
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
        m_model.reset(new ComponentModel(6, m_core.get()));
    }

    void cleanup()
    {
        // This setting is static and outlives the core. modelTester turns it on, and the tests
        // that expect hidden virtual components would fail if it stayed on.
        PackageManagerCore::setVirtualComponentsVisible(false);
        // The model was built with a pointer to the core, so it goes first.
        m_model.reset();
        m_core.reset();
    }

    void modelTester()
    {
        const QList<Component *> roots = buildTree(m_core.get(), {
            "p", " p.x:c", " p.y", "  p.y.z:c", " p.v:v", "q:u", "r:v"});
        // Attached while the model is still empty, so that the tester also watches the first
        // reset. It reports inconsistencies as failures of this test.
        QAbstractItemModelTester tester(m_model.get(),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_model->setRootComponents(roots);
        // Only p and q count as rows, because the virtual r is hidden. Once virtual components are
        // visible there are three roots, and p gains p.v as its third child.
        QCOMPARE(m_model->rowCount(), 2);

        // Changes and resets stay consistent under the tester.
        QVERIFY(m_model->setData(m_model->indexFromComponentName(QStringLiteral("p")),
            Qt::Checked, Qt::CheckStateRole));
        PackageManagerCore::setVirtualComponentsVisible(true);
        m_model->setRootComponents(roots);
        QCOMPARE(m_model->rowCount(), 3);
        QCOMPARE(m_model->rowCount(m_model->indexFromComponentName(QStringLiteral("p"))), 3);
    }

    void propagation_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("target");
        // A Qt::CheckState as a number. An empty target means that only the state after loading is
        // compared, and "changed" lists names in sorted order.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("changed");

        const QStringList partial = {"p", " p.x:c", " p.y"};
        QTest::newRow("reset-shows-partial") << partial << "" << 0
            << "p=1 p.x=2 p.y=0" << "p=1 p.x=2 p.y=0" << QStringList();
        // p.x is already checked, so it is missing from the changed names although the request
        // covers it.
        QTest::newRow("check-parent-checks-children") << partial << "p" << 2
            << "p=1 p.x=2 p.y=0" << "p=2 p.x=2 p.y=2" << QStringList({"p", "p.y"});
        QTest::newRow("uncheck-child-unchecks-parent") << QStringList({"p", " p.x:c"})
            << "p.x" << 0 << "p=2 p.x=2" << "p=0 p.x=0" << QStringList({"p", "p.x"});
        // A request for the partial state acts as a toggle: the checked p.x becomes unchecked, and
        // p follows because no child is checked any more.
        QTest::newRow("partial-toggles-checked") << partial << "p.x" << 1
            << "p=1 p.x=2 p.y=0" << "p=0 p.x=0 p.y=0" << QStringList({"p", "p.x"});
        QTest::newRow("partial-toggles-unchecked") << partial << "p.y" << 1
            << "p=1 p.x=2 p.y=0" << "p=2 p.x=2 p.y=2" << QStringList({"p", "p.y"});
        // p.x cannot be checked or unchecked by the user and keeps state 2. Only p.y follows the
        // request, which leaves p at 1 instead of the requested 0.
        QTest::newRow("forced-child-stays") << QStringList({"p", " p.x:cu", " p.y:c"})
            << "p" << 0 << "p=2 p.x=2 p.y=2" << "p=1 p.x=2 p.y=0" << QStringList({"p", "p.y"});
        QTest::newRow("disabled-child-stays") << QStringList({"p", " p.x:d", " p.y"})
            << "p" << 2 << "p=0 p.x=0 p.y=0" << "p=1 p.x=0 p.y=2" << QStringList({"p", "p.y"});
        QTest::newRow("auto-dependent-stays") << QStringList({"p", " p.x:a", " p.y"})
            << "p" << 2 << "p=0 p.x=0 p.y=0" << "p=1 p.x=0 p.y=2" << QStringList({"p", "p.y"});
        // p.v stays out of the calculation: p reaches 2 with p.x alone, whatever the state of the
        // hidden child.
        QTest::newRow("hidden-virtual-untouched") << QStringList({"p", " p.x", " p.v:v"})
            << "p" << 2 << "p=0 p.x=0" << "p=2 p.x=2" << QStringList({"p", "p.x"});
        // The change climbs two levels: p.a.2 completes p.a, which in turn completes p. p.a.1 was
        // checked before and sends no signal.
        QTest::newRow("unstable-grandchild") << QStringList({"p", " p.a", "  p.a.1:c", "  p.a.2"})
            << "p.a.2" << 2 << "p=1 p.a=1 p.a.1=2 p.a.2=0" << "p=2 p.a=2 p.a.1=2 p.a.2=2"
            << QStringList({"p", "p.a", "p.a.2"});
    }

    void propagation()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, target);
        QFETCH(int, state);
        QFETCH(QString, initial);
        QFETCH(QString, expected);
        QFETCH(QStringList, changed);

        m_model->setRootComponents(buildTree(m_core.get(), tree));
        QCOMPARE(checkStates(m_model.get()), initial);
        // Masked, because the model can report further flags next to DefaultChecked after loading.
        QCOMPARE(m_model->modelState() & ComponentModel::DefaultChecked,
            ComponentModel::DefaultChecked);
        if (target.isEmpty())
            return;

        // checkStateChanged is overloaded for an index and for a model state, so the signal has to
        // be picked by its argument type.
        QSignalSpy changedIndexes(m_model.get(),
            qOverload<const QModelIndex &>(&ComponentModel::checkStateChanged));
        QVERIFY(m_model->setData(m_model->indexFromComponentName(target), state,
            Qt::CheckStateRole));
        QCOMPARE(checkStates(m_model.get()), expected);
        QStringList changedNames;
        for (const QList<QVariant> &arguments : qAsConst(changedIndexes)) {
            changedNames << m_model->componentFromIndex(arguments.at(0).toModelIndex())->name();
        }
        // Makes the comparison independent of the order in which the signals arrive.
        changedNames.sort();
        QCOMPARE(changedNames, changed);
    }

    void modelStates()
    {
        m_model->setRootComponents(buildTree(m_core.get(), {"a:c", "b", "c:cu"}));
        QSignalSpy states(m_model.get(),
            qOverload<ComponentModel::ModelState>(&ComponentModel::checkStateChanged));

        m_model->setCheckedState(ComponentModel::AllUnchecked);
        // The component c is checked but not checkable, so it survives AllUnchecked, and the model
        // as a whole ends up partially checked.
        QCOMPARE(checkStates(m_model.get()), QStringLiteral("a=0 b=0 c=2"));
        QCOMPARE(m_model->modelState(), ComponentModel::ModelState(ComponentModel::PartiallyChecked));

        m_model->setCheckedState(ComponentModel::DefaultChecked);
        QCOMPARE(checkStates(m_model.get()), QStringLiteral("a=2 b=0 c=2"));
        QCOMPARE(m_model->modelState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));

        m_model->setCheckedState(ComponentModel::AllChecked);
        QCOMPARE(m_model->modelState(), ComponentModel::ModelState(ComponentModel::AllChecked));
        // One signal for each of the three commands, however many components it changed.
        QCOMPARE(states.count(), 3);

        // Nothing left to change, and a flag that is no command: no signal.
        m_model->setCheckedState(ComponentModel::AllChecked);
        m_model->setCheckedState(ComponentModel::PartiallyChecked);
        QCOMPARE(states.count(), 3);
        QCOMPARE(m_model->uncheckable().count(), 1);

        m_model->setRootComponents(QList<Component *>());
        // With no components all three descriptions hold at once, so the flags are combined.
        QCOMPARE(m_model->modelState(), ComponentModel::DefaultChecked
            | ComponentModel::AllUnchecked | ComponentModel::AllChecked);
    }

    void columnsAndHeaders()
    {
        const QList<Component *> roots = buildTree(m_core.get(), {"a:c", "b:a"});
        roots.at(0)->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("1.2"));
        roots.at(0)->setInstallAction(ComponentModelHelper::KeepInstalled);
        m_model->setRootComponents(roots);
        QVERIFY(m_model->setHeaderData(2, Qt::Horizontal, QStringLiteral("Installed Version")));

        const QModelIndex a = m_model->index(0, 0);
        const QModelIndex b = m_model->index(1, 0);
        QCOMPARE(m_model->data(a, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // An auto-dependent component offers no check state at all, not even an unchecked one.
        QVERIFY(!m_model->data(b, Qt::CheckStateRole).isValid());
        QCOMPARE(m_model->data(m_model->index(0, 1), Qt::ToolTipRole).toString(),
            QStringLiteral("Component is installed."));
        QVERIFY(!m_model->data(m_model->index(0, 1), Qt::CheckStateRole).isValid());
        QCOMPARE(m_model->data(m_model->index(0, 2)).toString(), QStringLiteral("1.2"));
        // Check states belong to column 0, so the same request in another column is refused.
        QVERIFY(!m_model->setData(m_model->index(0, 2), Qt::Unchecked, Qt::CheckStateRole));

        QCOMPARE(m_model->headerData(2, Qt::Horizontal).toString(),
            QStringLiteral("Installed Version"));
        QVERIFY(!m_model->headerData(2, Qt::Vertical).isValid());
        QVERIFY(!m_model->headerData(2, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // The model has six columns, so 5 is the last valid section.
        QVERIFY(!m_model->setHeaderData(6, Qt::Horizontal, QStringLiteral("x")));

        QVERIFY(!m_model->index(-1, 0).isValid());
        QVERIFY(!m_model->index(2, 0).isValid());
        QVERIFY(!m_model->indexFromComponentName(QStringLiteral("missing")).isValid());
        QCOMPARE(m_model->flags(QModelIndex()), Qt::NoItemFlags);
    }

    void updaterModelIsFlat()
    {
        // Uses a core of its own, switched to updater mode before the model is created on it.
        PackageManagerCore core(BinaryContent::InstallerMarker);
        const QList<Component *> roots = buildTree(&core, {"p", " p.x:c"});
        core.setUpdater();
        ComponentModel model(6, &core);
        model.setRootComponents(roots);
        // p.x is checked, yet the checked set is empty and only one component counts as unchecked:
        // the child is not taken into the model.
        QCOMPARE(model.checked().count(), 0);
        QCOMPARE(model.unchecked().count(), 1);
    }

    void virtualStateChangeResets()
    {
        const QList<Component *> roots = buildTree(m_core.get(), {"a", "b"});
        m_model->setRootComponents(roots);
        // Several resets connect the signal once: one reset per change.
        m_model->setRootComponents(roots);
        QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);
        roots.at(1)->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        QCOMPARE(resets.count(), 1);
        // b has become virtual and is hidden, which leaves a as the only row.
        QCOMPARE(m_model->rowCount(), 1);
    }

private:
    std::unique_ptr<PackageManagerCore> m_core;
    // Declared after the core, so it is also destroyed before it.
    std::unique_ptr<ComponentModel> m_model;
};

VNX_TEST_MAIN(tst_ComponentModel)

#include "tst_componentmodel.moc"
