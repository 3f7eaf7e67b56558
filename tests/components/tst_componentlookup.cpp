/*
 * Checks how a core finds components by name and version, who depends on a component, and what its
 * lists hold. Each test or table row starts from a new core with the roots A 1.0.0 and C 2.0 and
 * the child A.B 1.0, and drops it afterwards. Results are turned into lists of names, so a failed
 * lookup and the order of a list can be compared as plain text.
 */
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <memory>

using namespace Varnix;

namespace {

// A null entry becomes the text "null", which lets tables state a failed lookup like any other
// result.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component ? component->name() : QStringLiteral("null"));
    return result;
}

} // namespace

// The core's component lists and the lookups by name, version and dependency.
class tst_ComponentLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig());
    }

    void init()
    {
        // The core must exist before add() is called, as the helper appends to it.
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
        m_root = add(QStringLiteral("A"), QStringLiteral("1.0.0"));
        m_child = add(QStringLiteral("A.B"), QStringLiteral("1.0"), m_root);
        add(QStringLiteral("C"), QStringLiteral("2.0"));
    }

    void cleanup()
    {
        m_core.reset();
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");
        QTest::newRow("lower-than") << "1.0" << "<2.0" << true;
        QTest::newRow("not-lower-than") << "2.0" << "<2.0" << false;
        QTest::newRow("at-least-equal") << "2.0" << ">=2.0" << true;
        QTest::newRow("at-least-higher") << "2.1" << ">=2.0" << true;
        QTest::newRow("at-most-lower") << "1.1" << "<=1.2" << true;
        QTest::newRow("plain-equal") << "1.2" << "1.2" << true;
        // Equality compares the text, so 1.0 and 1.00 differ although they are the same number.
        QTest::newRow("equal-is-text") << "1.0" << "=1.00" << false;
        // An empty requirement matches no version here, yet the lookup of "A-" below still finds
        // A.
        QTest::newRow("empty-requirement") << "1.0" << "" << false;
        QTest::newRow("greater-not-lower") << "1.0" << ">2.0" << false;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QFETCH(bool, matches);
        QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    }

    void componentByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found");
        QTest::newRow("empty") << "" << "null";
        QTest::newRow("root") << "A" << "A";
        QTest::newRow("descendant") << "A.B" << "A.B";
        QTest::newRow("dash-without-requirement") << "A-" << "A";
        // A has version 1.0.0, which is not the text 1.0. The next row succeeds because A.B has
        // exactly 1.0.
        QTest::newRow("text-equality") << "A-1.0" << "null";
        QTest::newRow("descendant-with-requirement") << "A.B-1.0" << "A.B";
        // The name ends at the first dash, leaving ">=1.5", which 2.0 meets.
        QTest::newRow("operator") << "C->=1.5" << "C";
        // Splits into the name A and the requirement "B-2", which is not the version of A.
        QTest::newRow("everything-after-first-dash") << "A-B-2" << "null";
        QTest::newRow("case-sensitive") << "a" << "null";
    }

    void componentByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, found);
        QCOMPARE(names({m_core->componentByName(name)}), QStringList(found));
    }

    // The lookup keeps an index between questions; every change of names,
    // places, lists or mode after the first question shows at once.
    void componentByNameFollowsChanges_data()
    {
        // The number selects the case of the switch in the test body.
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found");
        QTest::newRow("child-added") << 0 << "A.X" << "A.X";
        QTest::newRow("renamed-new-name") << 1 << "A.Z" << "A.Z";
        QTest::newRow("renamed-old-name") << 1 << "A.B" << "null";
        QTest::newRow("child-deleted") << 2 << "A.B" << "null";
        // A was added as a root for installing, and in updater mode the lookup no longer finds it.
        QTest::newRow("updater-mode") << 3 << "A" << "null";
        QTest::newRow("version-changed") << 4 << "C->=1.5" << "null";
        QTest::newRow("root-added") << 5 << "G" << "G";
    }

    void componentByNameFollowsChanges()
    {
        QFETCH(int, change);
        QFETCH(QString, name);
        QFETCH(QString, found);
        // This first question has to come before the change. Otherwise the second lookup would
        // start without an index and could not show a stale one.
        QCOMPARE(names({m_core->componentByName(QStringLiteral("A.B"))}), QStringList("A.B"));
        switch (change) {
        case 0: add(QStringLiteral("A.X"), QStringLiteral("1.0"), m_root); break;
        case 1: m_child->setValue(QStringLiteral("Name"), QStringLiteral("A.Z")); break;
        // Leaves m_child dangling; it is not used again until init() sets it for the next row.
        case 2: delete m_child; break;
        case 3: m_core->setUpdater(); break;
        case 4:
            m_core->componentByName(QStringLiteral("C"))->setValue(QStringLiteral("Version"),
                QStringLiteral("1.0"));
            break;
        case 5: add(QStringLiteral("G"), QStringLiteral("1.0")); break;
        }
        QCOMPARE(names({m_core->componentByName(name)}), QStringList(found));
    }

    void dependees()
    {
        Component *twice = add(QStringLiteral("D"), QStringLiteral("1.0"));
        // Both entries match C 2.0, so D is expected twice in the result: entries count, not
        // components.
        twice->setValue(QStringLiteral("Dependencies"), QStringLiteral("C, C->=2.0"));
        Component *wrongVersion = add(QStringLiteral("E"), QStringLiteral("1.0"));
        // C is 2.0 and fails "<1.0", so E must not appear.
        wrongVersion->setValue(QStringLiteral("Dependencies"), QStringLiteral("C-<1.0"));
        m_child->setValue(QStringLiteral("Dependencies"), QStringLiteral("C"));

        // Roots come before descendants, which puts A.B last although it was added before D.
        QCOMPARE(names(m_core->dependees(m_core->componentByName(QStringLiteral("C")))),
            QStringList({"D", "D", "A.B"}));
        QVERIFY(m_core->dependees(nullptr).isEmpty());
    }

    void componentLists()
    {
        QCOMPARE(names(m_core->components(PackageManagerCore::Root)), QStringList({"A", "C"}));
        QCOMPARE(names(m_core->components(PackageManagerCore::Descendants)), QStringList("A.B"));
        QCOMPARE(names(m_core->components(PackageManagerCore::All)),
            QStringList({"A", "C", "A.B"}));
        QVERIFY(m_core->components(PackageManagerCore::Dependencies).isEmpty());

        // The same components are still owned by the core, but the lists in updater mode do not
        // show them.
        m_core->setUpdater();
        QVERIFY(m_core->components(PackageManagerCore::All).isEmpty());
    }

    void rootOwnership()
    {
        // Attached after init() has added its components, so the count covers F alone.
        QSignalSpy added(m_core.get(), &PackageManagerCore::componentAdded);
        QPointer<Component> extra = add(QStringLiteral("F"), QStringLiteral("1.0"));
        QCOMPARE(added.count(), 1);
        // A QPointer turns null when its object is deleted. F is a root and A.B a child, so the
        // two show that deleting the core reaches both levels.
        QPointer<Component> child = m_child;
        m_core.reset();
        QVERIFY(extra.isNull());
        QVERIFY(child.isNull());
    }

private:
    // Without a parent the component becomes a root. Either way the tree owns it and the returned
    // pointer is valid as long as the core lives.
    Component *add(const QString &name, const QString &version, Component *parent = nullptr)
    {
        auto component = VnxTest::makeComponent(m_core.get(),
            { { "Name", name }, { "Version", version } });
        if (parent)
            parent->appendComponent(component);
        else
            m_core->appendRootComponent(component);
        return component;
    }

    std::unique_ptr<PackageManagerCore> m_core;
    // Borrowed pointers into the core's tree, set again by init() and dangling once the core is
    // reset.
    Component *m_root = nullptr;
    Component *m_child = nullptr;
};

VNX_TEST_MAIN_CORE(tst_ComponentLookup)

#include "tst_componentlookup.moc"
