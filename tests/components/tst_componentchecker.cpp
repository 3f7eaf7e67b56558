/*
 * Builds small component trees in memory, runs the checker on one component and compares the
 * returned texts word for word. The rules table sets the core's mode, the values of c and the
 * shape of the tree, and its test body makes a new core from each row. The size table feeds one
 * text both to the core's disk space sums and to the checker, so the two must agree on what
 * counts. Visibility of virtual components is a static setting shared by all cores, so it has to
 * be put back after each test.
 */
#include "components/component.h"
#include "components/componentchecker.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <memory>

using namespace Varnix;

namespace {

const char DQ = '"';

// The quotes are part of the result, so quoted("Default") is nine characters long.
QString quoted(const char *key)
{
    return DQ + QString::fromLatin1(key) + DQ;
}

} // namespace

class tst_ComponentChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig());
    }

    void cleanup()
    {
        // Runs after each row, even a failed one. Without it the row that shows virtual components
        // could change the tests that never set the flag, such as sizes().
        PackageManagerCore::setVirtualComponentsVisible(false);
    }

    // The component under check is "c"; the others of the tree are "a" (a
    // leaf), "p" with the child "p.x", "v" with only a virtual child, and "d",
    // which depends on c when dependee is set.
    void rules_data()
    {
        // Rows must stream their values in this column order and with these types, as Qt Test
        // checks both at run time. Plain literals are accepted for QString columns.
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<QString>("dependencies");
        QTest::addColumn<bool>("dependee");
        QTest::addColumn<bool>("withChild");
        QTest::addColumn<bool>("virtualVisible");
        QTest::addColumn<QStringList>("expected");

        const qint64 installer = BinaryContent::InstallerMarker;
        const qint64 packageManager = BinaryContent::PackageManagerMarker;
        // Tail of rows 1 to 3. It starts with a blank because the text before it ends in a quoted
        // key.
        const QString together = QStringLiteral(" property together with ") + quoted("AutoDependOn")
            + QStringLiteral(" list. This combination of states may not work properly.");
        // A second sentence for rows 6 to 9, appended after the full stop of the first.
        const QString getsFalse = QStringLiteral(" The ") + quoted("Default")
            + QStringLiteral(" property will get a ") + quoted("false") + QStringLiteral(" value.");

        QTest::newRow("plain-leaf") << installer << "" << false << "" << "" << false << false
            << false << QStringList();
        // Forcing c also makes it uncheckable, but with an empty Default that adds no finding of
        // its own, so exactly one text is expected.
        QTest::newRow("1-forced-auto") << packageManager << "" << true << "a" << "" << false
            << false << false << QStringList(QStringLiteral("Component c specifies ")
                + quoted("ForcedInstallation") + together);
        // "Script" here and "TRUE" in the next row differ in case from rows 6 and 7, so the value
        // has to be recognised regardless of case.
        QTest::newRow("2-script-auto") << packageManager << "Script" << false << "a" << ""
            << false << false << false << QStringList(QStringLiteral(
                "Component c specifies script value for ") + quoted("Default") + together);
        QTest::newRow("3-true-auto") << packageManager << "TRUE" << false << "a" << "" << false
            << false << false << QStringList(QStringLiteral("Component c specifies ")
                + quoted("Default") + together);
        QTest::newRow("4-dependee-auto") << packageManager << "" << false << "a" << "" << true
            << false << false << QStringList(QStringLiteral(
                "Other components depend on auto dependent component c. This may not work "
                "properly."));
        // The dependency carries a version and the auto dependency does not. Both must still
        // resolve to component a, whose version is 1.0.
        QTest::newRow("5-dependency-and-auto") << packageManager << "" << false << "a" << "a-1.0"
            << false << false << false << QStringList(QStringLiteral(
                "Component c specifies both dependency and auto dependency on component a. The "
                "dependency might be superfluous."));
        QTest::newRow("6-script-not-leaf") << installer << "script" << false << "" << "" << false
            << true << false << QStringList(QStringLiteral(
                "Component c specifies script value for ") + quoted("Default")
                + QStringLiteral(" property while not being a leaf node.") + getsFalse);
        QTest::newRow("7-true-not-leaf") << installer << "true" << false << "" << "" << false
            << true << false << QStringList(QStringLiteral("Component c specifies ")
                + quoted("Default") + QStringLiteral(" property while not being a leaf node.")
                + getsFalse);
        QTest::newRow("8-script-not-checkable") << installer << "script" << true << "" << ""
            << false << false << false << QStringList(QStringLiteral(
                "Component c specifies script value for ") + quoted("Default")
                + QStringLiteral(" property while being not checkable.") + getsFalse);
        QTest::newRow("9-true-not-checkable") << installer << "true" << true << "" << "" << false
            << false << false << QStringList(QStringLiteral("Component c specifies ")
                + quoted("Default") + QStringLiteral(" property while being not checkable.")
                + getsFalse);
        // Same input as the row before except for the marker: an uncheckable c with Default "true"
        // is reported for an installer and not for a package manager.
        QTest::newRow("9-not-in-package-manager") << packageManager << "true" << true << "" << ""
            << false << false << false << QStringList();
        QTest::newRow("10-auto-with-children") << installer << "" << false << "a" << "" << false
            << true << false << QStringList(QStringLiteral(
                "Component c auto depends on other components while having children "
                "components. This will not work properly."));
        QTest::newRow("11-depends-with-children") << installer << "" << false << "" << "a"
            << false << true << false << QStringList(QStringLiteral(
                "Component c depends on other components while having children components. This "
                "will not work properly."));
        QTest::newRow("12-dependee-with-children") << installer << "" << false << "" << ""
            << true << true << false << QStringList(QStringLiteral(
                "Other components depend on component c which has children components. This "
                "will not work properly."));
        QTest::newRow("13-auto-on-parent") << installer << "" << false << "p" << "" << false
            << false << false << QStringList(QStringLiteral(
                "Component c auto depends on component p which has children components. This "
                "will not work properly."));
        // The sole child of v is virtual. While such children are hidden v passes for a leaf; the
        // next row shows them and the same tree yields a finding.
        QTest::newRow("13-virtual-children-hidden") << installer << "" << false << "v" << ""
            << false << false << false << QStringList();
        QTest::newRow("13-virtual-children-shown") << installer << "" << false << "v" << ""
            << false << false << true << QStringList(QStringLiteral(
                "Component c auto depends on component v which has children components. This "
                "will not work properly."));
        // "other" is neither a script nor a true value, and the two names match no component of
        // the tree. They must be passed over without a finding.
        QTest::newRow("unknown-names-skipped") << installer << "other" << false << "nowhere"
            << "nothing" << false << false << false << QStringList();
    }

    void rules()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, defaultValue);
        QFETCH(bool, forced);
        QFETCH(QString, autoDependOn);
        QFETCH(QString, dependencies);
        QFETCH(bool, dependee);
        QFETCH(bool, withChild);
        QFETCH(bool, virtualVisible);
        QFETCH(QStringList, expected);
        // Set from the row before the tree is built, so no row relies on what an earlier one left.
        PackageManagerCore::setVirtualComponentsVisible(virtualVisible);

        PackageManagerCore core(marker);
        auto add = [&core](const QString &name, Component *parent = nullptr) {
            auto component = VnxTest::makeComponent(&core, { { "Name", name }, { "Version", "1.0" } });
            if (parent)
                parent->appendComponent(component);
            else
                core.appendRootComponent(component);
            return component;
        };
        add(QStringLiteral("a"));
        // The inner call runs first, so p is already a root when p.x is appended to it.
        add(QStringLiteral("p.x"), add(QStringLiteral("p")));
        Component *v = add(QStringLiteral("v"));
        // Made without the helper because it needs the Virtual value, which add() does not pass
        // on.
        Component *virtualChild = VnxTest::makeComponent(&core,
            { { "Name", "v.hidden" }, { "Virtual", "true" } });
        v->appendComponent(virtualChild);

        Component *c = add(QStringLiteral("c"));
        // Rows without a value store an empty string here, and plain-leaf expects that to raise
        // nothing.
        c->setValue(QStringLiteral("Default"), defaultValue);
        c->setValue(QStringLiteral("AutoDependOn"), autoDependOn);
        c->setValue(QStringLiteral("Dependencies"), dependencies);
        // Both the key and the checkable state are set: row 1 reports the key, rows 8 and 9 the
        // state.
        if (forced) {
            c->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
            c->setCheckable(false);
        }
        if (withChild)
            add(QStringLiteral("c.child"), c);
        if (dependee)
            add(QStringLiteral("d"))->setValue(QStringLiteral("Dependencies"), QStringLiteral("c"));

        // Comparing the whole list makes an additional, missing or reordered finding fail too.
        QCOMPARE(ComponentChecker::checkComponent(c), expected);
    }

    void sizes_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<quint64>("counted");
        QTest::addColumn<bool>("warned");
        // No size at all counts as 0 and is no mistake, unlike the malformed texts below, which
        // count as 0 with a warning.
        QTest::newRow("absent") << "" << quint64(0) << false;
        QTest::newRow("number") << "1024" << quint64(1024) << false;
        QTest::newRow("blanks around") << " 7 " << quint64(7) << false;
        QTest::newRow("negative") << "-5" << quint64(0) << true;
        // A sign is refused even where the number would be positive.
        QTest::newRow("plus sign") << "+5" << quint64(0) << true;
        QTest::newRow("fraction") << "1.5" << quint64(0) << true;
        QTest::newRow("word") << "big" << quint64(0) << true;
        // Twenty nines exceed the largest quint64, 18446744073709551615. The result must be 0,
        // neither wrapped nor cut to the maximum.
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << quint64(0) << true;
    }

    // What the ready page's free-space check adds up, and what the checker
    // says about it.
    void sizes()
    {
        QFETCH(QString, size);
        QFETCH(quint64, counted);
        QFETCH(bool, warned);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        auto *c = new Component(&core);
        c->setValue(QStringLiteral("Name"), QStringLiteral("c"));
        c->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        // One text goes into both keys, so a single expected number serves both sums and a bad
        // text yields two findings.
        c->setValue(QStringLiteral("UncompressedSize"), size);
        c->setValue(QStringLiteral("CompressedSize"), size);
        core.appendRootComponent(c);
        c->setCheckState(Qt::Checked);
        c->setUninstalled();
        // Called after the check state and the uninstalled state are set, so that the sums below
        // are worked out from them.
        core.componentsToInstallNeedsRecalculation();
        QCOMPARE(core.requiredDiskSpace(), counted);
        QCOMPARE(core.requiredTemporaryDiskSpace(), counted);
        // With no children, c's own size is the whole result.
        QCOMPARE(c->updateUncompressedSize(), counted);

        const QStringList findings = ComponentChecker::checkComponent(c);
        QCOMPARE(findings.count(), warned ? 2 : 0);
        if (warned) {
            // The finding on UncompressedSize comes first and quotes the text as it was given, for
            // example "-5".
            QCOMPARE(findings.first(), QStringLiteral("Component c specifies \"%1\" as its "
                "UncompressedSize, which is not a non-negative number of bytes. It counts as 0.")
                .arg(size));
        }
    }

    void nothingToCheck()
    {
        QVERIFY(ComponentChecker::checkComponent(nullptr).isEmpty());
        // The values would give row 9's finding under an installer core. With no core to ask, the
        // result must be empty.
        Component orphan(nullptr);
        orphan.setValue(QStringLiteral("Default"), QStringLiteral("true"));
        orphan.setCheckable(false);
        QVERIFY(ComponentChecker::checkComponent(&orphan).isEmpty());
    }
};

VNX_TEST_MAIN_CORE(tst_ComponentChecker)

#include "tst_componentchecker.moc"
