/*
 * Checks which components the two calculators add or remove, in what order and for what reason,
 * from small sets written as text. A data row goes through addComponents(), which parses the text
 * into components and hands them to m_core as roots; a calculator is then built over a list taken
 * from that core, and its answers are turned back into names for comparison. QtTest runs init()
 * and cleanup() around each row, so a row starts with a new core and component pointers last for
 * one row. Components must be added before the calculator is made, because it gets its pool at
 * construction.
 */
#include "components/component.h"
#include "core/installercalculator.h"
#include "core/packagemanagercore.h"
#include "core/uninstallercalculator.h"
#include "foundation/binarycontent.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <memory>

using namespace Varnix;

namespace {

QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

// A QSet has no order of its own, so the names are sorted before they are compared with a fixed
// list.
QStringList sortedNames(const QSet<Component *> &components)
{
    QStringList result = names(components.values());
    result.sort();
    return result;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a type is added. Selected breaks out to the final return.
QString typeName(InstallerCalculator::InstallReasonType type)
{
    switch (type) {
    case InstallerCalculator::Automatic: return QStringLiteral("Automatic");
    case InstallerCalculator::Dependent: return QStringLiteral("Dependent");
    case InstallerCalculator::Resolved: return QStringLiteral("Resolved");
    case InstallerCalculator::Selected: break;
    }
    return QStringLiteral("Selected");
}

} // namespace

// Both calculators over small component sets. A component is written as
// "name key=value ... flag ...": v (version), dep, auto, replaces; flags
// installed, update (installed with an update asked for), virtual.
class tst_Calculators : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig());
    }

    // The installer marker serves the uninstall rows too: what counts as installed there comes
    // from the flags on the components, not from the mode of the core.
    void init() { m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker)); }
    void cleanup() { m_core.reset(); }

    void install_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("ok");
        // Checked in failing rows as well: what was added before the failure stays in the list.
        QTest::addColumn<QStringList>("ordered");
        // name:type:referenced for each component of the result
        QTest::addColumn<QStringList>("reasons");
        // Used twice in a failing row: as the calculator's error text and as the warning it
        // prints.
        QTest::addColumn<QString>("error");

        // X asks for Y and Y for Z, so the walk ends at Z and adds on the way back: Z, Y, X. The
        // reason of a dependency names the component that asked for it. X had dependencies of its
        // own, so it is Resolved and names nobody.
        QTest::newRow("chain-dependencies-first")
            << QStringList{"X dep=Y", "Y dep=Z", "Z"} << QStringList{"X"} << true
            << QStringList{"Z", "Y", "X"}
            << QStringList{"Z:Dependent:Y", "Y:Dependent:X", "X:Resolved:"} << QString();
        // None has dependencies, so nothing reorders them: C, A, B goes in and comes out, although
        // the core got them as A, B, C.
        QTest::newRow("selected-keep-input-order")
            << QStringList{"A", "B", "C"} << QStringList{"C", "A", "B"} << true
            << QStringList{"C", "A", "B"}
            << QStringList{"C:Selected:", "A:Selected:", "B:Selected:"} << QString();
        // X and Y both need Z. X lists it first, so Z is added with X as its reason, and the later
        // need from Y is neither a second entry nor a recursion.
        QTest::newRow("shared-dependency-added-once")
            << QStringList{"X dep=Z,Y", "Y dep=Z", "Z"} << QStringList{"X"} << true
            << QStringList{"Z", "Y", "X"}
            << QStringList{"Z:Dependent:X", "Y:Dependent:X", "X:Resolved:"} << QString();
        // No component Q exists. The row succeeds because an installed Y without an update ends
        // the walk before its own dependencies are looked up.
        QTest::newRow("installed-dependency-not-followed")
            << QStringList{"X dep=Y", "Y installed dep=Q"} << QStringList{"X"} << true
            << QStringList{"X"} << QStringList{"X:Resolved:"} << QString();
        QTest::newRow("installed-with-update-is-added")
            << QStringList{"X dep=Y", "Y update"} << QStringList{"X"} << true
            << QStringList{"Y", "X"} << QStringList{"Y:Dependent:X", "X:Resolved:"} << QString();
        QTest::newRow("installed-selection-not-added")
            << QStringList{"A installed", "B"} << QStringList{"A", "B"} << true
            << QStringList{"B"} << QStringList{"B:Selected:"} << QString();
        QTest::newRow("virtual-dependency")
            << QStringList{"X dep=V", "V virtual"} << QStringList{"X"} << true
            << QStringList{"V", "X"} << QStringList{"V:Dependent:X", "X:Resolved:"} << QString();
        QTest::newRow("versioned-dependency-met")
            << QStringList{"X dep=Y->=2.0", "Y v=2.1"} << QStringList{"X"} << true
            << QStringList{"Y", "X"} << QStringList{"Y:Dependent:X", "X:Resolved:"} << QString();
        // A is selected, which satisfies B; B satisfies C, whose dependency D has to go in ahead
        // of it. That gives A, B, D, C. E needs both A and F, and nothing brings F in, so E stays
        // out.
        QTest::newRow("auto-dependencies-in-rounds")
            << QStringList{"A", "C auto=B dep=D", "B auto=A", "D", "E auto=A,F", "F"}
            << QStringList{"A"} << true
            << QStringList{"A", "B", "D", "C"}
            << QStringList{"A:Selected:", "B:Automatic:", "D:Dependent:C", "C:Automatic:"}
            << QString();
        QTest::newRow("entry-listed-twice")
            << QStringList{"X dep=Y,Y", "Y"} << QStringList{"X"} << true
            << QStringList{"Y", "X"} << QStringList{"Y:Dependent:X", "X:Resolved:"} << QString();
        // The entries differ as text but lead to the same Y, so comparing entries is not enough:
        // the component itself must be recognised as already added.
        QTest::newRow("two-entries-one-component")
            << QStringList{"X dep=Y->=1.0,Y", "Y v=1.0"} << QStringList{"X"} << true
            << QStringList{"Y", "X"} << QStringList{"Y:Dependent:X", "X:Resolved:"} << QString();
        QTest::newRow("cycle-through-two-entries")
            << QStringList{"X dep=Y->=1.0,Y", "Y v=1.0 dep=X"} << QStringList{"X"} << false
            << QStringList() << QStringList()
            << "Recursion detected, component 'X' already added with reason: "
               "'Components added as dependency for 'Y':'";
        QTest::newRow("missing-dependency")
            << QStringList{"X dep=Y", "Y dep=Q"} << QStringList{"X"} << false
            << QStringList() << QStringList()
            << "Cannot find missing dependency 'Q' for 'Y'.";
        // A has been added when X fails and stays in the list, so ordered holds A although the
        // result is false. The message quotes the whole entry with its version.
        QTest::newRow("version-requirement-unmet")
            << QStringList{"A", "X dep=Y->=2.0", "Y v=1.0"} << QStringList{"A", "X"} << false
            << QStringList{"A"} << QStringList()
            << "Cannot find missing dependency 'Y->=2.0' for 'X'.";
        QTest::newRow("cycle")
            << QStringList{"X dep=Y", "Y dep=X"} << QStringList{"X"} << false
            << QStringList() << QStringList()
            << "Recursion detected, component 'X' already added with reason: "
               "'Components added as dependency for 'Y':'";
        // lookUp() gives the same pointer twice. The first A is added as Selected; the second is
        // reported as a recursion with that reason in the text.
        QTest::newRow("passed-twice")
            << QStringList{"A"} << QStringList{"A", "A"} << false
            << QStringList{"A"} << QStringList()
            << "Recursion detected, component 'A' already added with reason: "
               "'Selected components without dependencies:'";
    }

    void install()
    {
        QFETCH(QStringList, components);
        QFETCH(QStringList, selected);
        QFETCH(bool, ok);
        QFETCH(QStringList, ordered);
        QFETCH(QStringList, reasons);
        QFETCH(QString, error);

        addComponents(components);
        InstallerCalculator calculator(m_core->components(PackageManagerCore::AllNoReplacements));
        // QtTest has to know the message before it is printed, and fails the row if it never
        // comes.
        if (!ok)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(error));
        QCOMPARE(calculator.appendComponentsToInstall(lookUp(selected)), ok);
        QCOMPARE(calculator.componentsToInstallError(), error);
        QCOMPARE(names(calculator.orderedComponentsToInstall()), ordered);

        QStringList found;
        const QList<Component *> result = calculator.orderedComponentsToInstall();
        for (const Component *component : result) {
            found.append(component->name() + QLatin1Char(':')
                + typeName(calculator.installReasonType(component)) + QLatin1Char(':')
                + calculator.installReasonReferencedComponent(component));
        }
        // A failed run may still hold components, such as A in version-requirement-unmet, while
        // failing rows list no reasons.
        if (ok)
            QCOMPARE(found, reasons);
    }

    // A selection may hold components the calculator was not made over:
    // they are installed, but never found as a dependency.
    void selectionOutsideThePool()
    {
        addComponents({"X dep=Y", "Y", "W dep=X"});
        // Y and W are the pool. X can be selected because it is passed in itself and its
        // dependency Y is in the pool; W fails later because X would have to be found there.
        InstallerCalculator calculator(lookUp({"Y", "W"}));
        QVERIFY(calculator.appendComponentsToInstall(lookUp({"X"})));
        QCOMPARE(names(calculator.orderedComponentsToInstall()), QStringList({"Y", "X"}));
        QCOMPARE(calculator.installReasonReferencedComponent(m_core->componentByName("Y")),
            QStringLiteral("X"));

        // Drops the Y and X of the first run, so the empty list after the failure shows that W
        // left nothing behind. The next restart() also clears the error text.
        calculator.restart();
        QTest::ignoreMessage(QtWarningMsg, "Cannot find missing dependency 'X' for 'W'.");
        QVERIFY(!calculator.appendComponentsToInstall(lookUp({"W"})));
        QCOMPARE(calculator.orderedComponentsToInstall(), QList<Component *>());
        calculator.restart();
        QVERIFY(calculator.componentsToInstallError().isEmpty());
        QVERIFY(calculator.appendComponentsToInstall(lookUp({"X"})));
        QCOMPARE(names(calculator.orderedComponentsToInstall()), QStringList({"Y", "X"}));
    }

    void reasonTexts()
    {
        addComponents({"X dep=Y", "Y", "A", "B auto=A"});
        InstallerCalculator calculator(m_core->components(PackageManagerCore::AllNoReplacements));
        // One call gives four different reasons: Y comes in for X, X had a dependency to resolve,
        // A had none, and B follows because A is there.
        QVERIFY(calculator.appendComponentsToInstall(lookUp({"X", "A"})));
        QCOMPARE(calculator.installReason(m_core->componentByName("Y")),
            QStringLiteral("Components added as dependency for 'X':"));
        QCOMPARE(calculator.installReason(m_core->componentByName("X")),
            QStringLiteral("Components that have resolved dependencies:"));
        QCOMPARE(calculator.installReason(m_core->componentByName("A")),
            QStringLiteral("Selected components without dependencies:"));
        QCOMPARE(calculator.installReason(m_core->componentByName("B")),
            QStringLiteral("Components added as automatic dependencies:"));
    }

    void uninstall_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("uninstall");
        // Given in sorted order to match sortedNames(); it says which components go, not in what
        // order.
        QTest::addColumn<QStringList>("removed");

        QTest::newRow("dependees-follow")
            << QStringList{"X installed", "Y installed dep=X", "Z installed dep=Y", "W installed"}
            << QStringList{"X"} << QStringList{"X", "Y", "Z"};
        QTest::newRow("uninstalled-dependee-ignored")
            << QStringList{"X installed", "Y dep=X"} << QStringList{"X"} << QStringList{"X"};
        // A request for something that is not installed has no effect, so Y stays although it
        // depends on X.
        QTest::newRow("not-installed-request-ignored")
            << QStringList{"X", "Y installed dep=X"} << QStringList{"X"} << QStringList();
        // Y asks for X 2.0 or later and the installed X is 1.0, so Y does not count as depending
        // on it and stays.
        QTest::newRow("version-requirement-unmet")
            << QStringList{"X installed v=1.0", "Y installed dep=X->=2.0"}
            << QStringList{"X"} << QStringList{"X"};
        // B is there because of A and leaves with it; C then loses its dependency B and follows.
        QTest::newRow("auto-dependency-gone")
            << QStringList{"A installed", "B installed auto=A", "C installed dep=B"}
            << QStringList{"A"} << QStringList{"A", "B", "C"};
        // The word script in the list, in whatever case, keeps B installed although A, listed
        // beside it, goes.
        QTest::newRow("auto-dependency-script")
            << QStringList{"A installed", "B installed auto=sCrIpT,A"}
            << QStringList{"A"} << QStringList{"A"};
        // C replaces A and stays, so the automatic dependency of B is still met without A.
        QTest::newRow("auto-dependency-replaced")
            << QStringList{"A installed", "B installed auto=A", "C installed replaces=A"}
            << QStringList{"A"} << QStringList{"A"};
        // X and Y need each other, so the walk has to stop at a component it has already taken.
        // Both go, and Z stays.
        QTest::newRow("installed-cycle")
            << QStringList{"X installed dep=Y", "Y installed dep=X", "Z installed"}
            << QStringList{"X"} << QStringList{"X", "Y"};
    }

    void uninstall()
    {
        QFETCH(QStringList, components);
        QFETCH(QStringList, uninstall);
        QFETCH(QStringList, removed);

        addComponents(components);
        // As the engine gives it: installed components not asked to go.
        QList<Component *> installed;
        const QList<Component *> all = m_core->components(PackageManagerCore::All);
        for (Component *component : all) {
            if (component->isInstalled() && !uninstall.contains(component->name()))
                installed.append(component);
        }
        // Dependees are looked for among the remaining components given here: in dependees-follow
        // these are Y, Z and W, while X comes in through the next call.
        UninstallerCalculator calculator(installed);
        calculator.appendComponentsToUninstall(lookUp(uninstall));
        QCOMPARE(sortedNames(calculator.componentsToUninstall()), removed);
    }

private:
    void addComponents(const QStringList &descriptions)
    {
        for (const QString &description : descriptions) {
            // Spaces separate the tokens, so a value cannot contain one; lists inside a value use
            // commas.
            const QStringList tokens = description.split(QLatin1Char(' '));
            auto *component = VnxTest::makeComponent(m_core.get(),
                { { "Name", tokens.first() }, { "Version", "1.0" } });
            for (const QString &token : tokens.mid(1)) {
                const QString key = token.section(QLatin1Char('='), 0, 0);
                // Takes everything after the first equals sign and keeps later ones: dep=Y->=2.0
                // gives the key dep and the value Y->=2.0. A flag has no sign, so its whole text
                // is the key and its value is empty.
                const QString value = token.section(QLatin1Char('='), 1);
                if (key == QLatin1String("v"))
                    component->setValue(QStringLiteral("Version"), value);
                else if (key == QLatin1String("dep"))
                    component->setValue(QStringLiteral("Dependencies"), value);
                else if (key == QLatin1String("auto"))
                    component->setValue(QStringLiteral("AutoDependOn"), value);
                else if (key == QLatin1String("replaces"))
                    component->setValue(QStringLiteral("Replaces"), value);
                else if (key == QLatin1String("virtual"))
                    component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
                else if (key == QLatin1String("installed") || key == QLatin1String("update"))
                    component->setInstalled();
                // Stands outside the chain because an update is an installed component first:
                // setInstalled() has already run for it, and the check mark is what asks for the
                // update.
                if (key == QLatin1String("update")) {
                    component->setUpdateAvailable(true);
                    component->setCheckState(Qt::Checked);
                }
            }
            m_core->appendRootComponent(component);
        }
    }

    // Keeps the order and the duplicates of names, which selected-keep-input-order and
    // passed-twice rely on. Each name must be one that addComponents() has made, or a null pointer
    // ends up in the list.
    QList<Component *> lookUp(const QStringList &names) const
    {
        QList<Component *> result;
        for (const QString &name : names)
            result.append(m_core->componentByName(name));
        return result;
    }

    std::unique_ptr<PackageManagerCore> m_core;
};

VNX_TEST_MAIN(tst_Calculators)
#include "tst_calculators.moc"
