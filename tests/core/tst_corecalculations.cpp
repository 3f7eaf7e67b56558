/*
 * Checks how a package manager core works out what to install and remove, using components built
 * in memory. One fixture is a flat set of five components, rebuilt for each test; the other is a
 * tree backed by a temporary folder with a components.xml. The data-driven test changes that tree
 * step by step through the model, turns the outcome of each step into text, and compares it with
 * the text of a newly built tree given the same values and check states. The steps run to the end
 * before a second tree is built, and the comparison depends on that order.
 */
#include "components/component.h"
#include "components/componentmodel.h"
#include "config/packagesinfo.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <memory>
#include <tuple>

using namespace Varnix;

namespace {

QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

// An installation of the package manager: name, installed, values. Children
// are named after their parent. b.v replaces "old", which b.w auto-depends
// on; b.t is installed but needs c, which is not; s auto-depends by script;
// d and d.e have updates.
struct Installation
{
    // Declared before core and so destroyed after it, which keeps the folder in place while the
    // core shuts down.
    QTemporaryDir dir;
    std::unique_ptr<PackageManagerCore> core;

    Installation()
    {
        // Order matters: a parent has to come before its children, because a child is attached by
        // looking its parent up in the core. Inserting a row also shifts the sizes of the rows
        // after it, as these follow from the position.
        const QList<std::tuple<const char *, bool, VnxTest::ComponentValues>> components = {
            {"a", true, {}},
            {"a.x", true, {{"Dependencies", "a.y"}}},
            {"a.y", true, {}},
            {"a.z", false, {{"Dependencies", "a.y"}}},
            {"b", true, {}},
            {"b.u", true, {{"AutoDependOn", "a.x"}}},
            {"b.v", true, {{"Replaces", "old"}}},
            {"b.w", true, {{"AutoDependOn", "old"}}},
            {"b.t", true, {{"Dependencies", "c"}}},
            {"c", false, {}},
            {"c.p", false, {{"Dependencies", "a.x"}}},
            {"c.q", false, {{"AutoDependOn", "c.p"}}},
            {"c.r", false, {{"Dependencies", "a.z, c.p"}}},
            {"d", true, {}},
            {"d.e", true, {{"Dependencies", "a.y"}}},
            {"s", true, {{"AutoDependOn", "script"}}},
        };
        QByteArray xml = "<Packages><ApplicationName>Corvid</ApplicationName>"
                         "<ApplicationVersion>3.0</ApplicationVersion>";
        for (const auto &entry : components) {
            if (std::get<1>(entry)) {
                xml += QByteArray("<Package><Name>") + std::get<0>(entry) + "</Name><Version>1.0"
                    "</Version><LastUpdateDate>2024-01-01</LastUpdateDate></Package>";
            }
        }
        xml += "</Packages>";
        QFile file(dir.filePath(QStringLiteral("components.xml")));
        // A failed QVERIFY would merely return from this constructor and let the test go on with a
        // half-built object, so a failed write ends the program.
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        file.close();

        core.reset(new PackageManagerCore(BinaryContent::PackageManagerMarker));
        core->setValue(QStringLiteral("TargetDir"), dir.path());
        core->localInstalledPackages(); // reads the records of that folder
        int size = 1;
        for (const auto &entry : components) {
            const QString name = QString::fromLatin1(std::get<0>(entry));
            // Doubling gives each row its own power of two: a gets 2, a.x 4, a.y 8, up to 65536
            // for s. A sum then shows which sizes went into it: 12 can only be a.x plus a.y, so a
            // component wrongly counted or left out changes the text in results().
            VnxTest::ComponentValues values = {{"Name", name}, {"Version", "1.0"},
                {"UncompressedSize", QString::number(size *= 2)}};
            values += std::get<2>(entry);
            Component *component = VnxTest::makeComponent(core.get(), values);
            if (std::get<1>(entry)) {
                component->setInstalled();
                component->setCheckState(Qt::Checked);
            } else {
                component->setUninstalled();
            }
            if (name.startsWith(QLatin1Char('d')))
                component->setUpdateAvailable(true);
            // The first dot splits off the parent, so a.x goes under a. A name with two dots, such
            // as a.x.1, would land under a as well, so the tree has two levels at most.
            const int dot = name.indexOf(QLatin1Char('.'));
            if (dot < 0)
                core->appendRootComponent(component);
            else
                core->componentByName(name.left(dot))->appendComponent(component);
        }
    }

    // A step: "name=state" through the model, "name:key=value" sets a value.
    void apply(const QString &step)
    {
        // The colon tells the two forms apart, and the first equals sign ends the key. In
        // c.p:Dependencies=a.x->=2.0 the colon is at 3 and the sign at 16, so the key is the 12
        // characters between them and the value keeps its own equals sign. In b.v:Replaces= the
        // value is empty.
        const int colon = step.indexOf(QLatin1Char(':'));
        const int equals = step.indexOf(QLatin1Char('='));
        if (colon > 0) {
            core->componentByName(step.left(colon))->setValue(step.mid(colon + 1, equals - colon - 1),
                step.mid(equals + 1));
            return;
        }
        // The number is a Qt::CheckState: 0 is unchecked, 2 is checked. Using setData() instead of
        // setting the state on the component makes the model's own handling of a check run.
        ComponentModel *model = core->defaultComponentModel();
        model->setData(model->indexFromComponentName(step.left(equals)),
            step.mid(equals + 1).toInt(), Qt::CheckStateRole);
    }

    // Everything the calculations leave, as text.
    QString results() const
    {
        QStringList lines;
        const QList<Component *> ordered = core->orderedComponentsToInstall();
        lines << QStringLiteral("install: ") + names(ordered).join(QLatin1Char(' '));
        lines << QStringLiteral("error: ") + core->componentsToInstallError();
        QStringList removed = names(core->componentsToUninstall());
        // Removals are compared without regard to order, while the install list above is left
        // unsorted because its order has to match.
        removed.sort();
        lines << QStringLiteral("uninstall: ") + removed.join(QLatin1Char(' '));
        QList<Component *> all = core->components(PackageManagerCore::All);
        std::sort(all.begin(), all.end(), [](const Component *left, const Component *right) {
            return left->name() < right->name();
        });
        for (Component *component : qAsConst(all)) {
            // State and action appear as the numbers of their enums. The sum is a stored value and
            // the shown size comes from the component's model data, so a stale copy in either one
            // makes the texts differ.
            lines << QStringLiteral("%1 state %2 action %3 sum %4 shown %5 reason %6")
                .arg(component->name()).arg(component->checkState())
                .arg(component->installAction())
                .arg(component->value(QStringLiteral("UncompressedSizeSum")))
                .arg(component->data(ComponentModelHelper::UncompressedSize).toString())
                .arg(core->installReason(component));
        }
        return lines.join(QLatin1Char('\n'));
    }
};

} // namespace

// The core's calculations over its component lists: what is marked, the
// cached result, install actions, the summary, disk space and models.
class tst_CoreCalculations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig());
    }

    void init()
    {
        // Tests change values and count on nothing having been calculated yet, so each one needs a
        // new core.
        m_core.reset(new PackageManagerCore(BinaryContent::PackageManagerMarker));
        // x (checked) needs y; kept is installed and stays; gone is
        // installed and unchecked, and user depends on it.
        add("x", Qt::Checked, false, "y", "100", "10");
        add("y", Qt::Unchecked, false, QString(), "oops", "5");
        add("kept", Qt::Checked, true);
        add("gone", Qt::Unchecked, true);
        add("user", Qt::Checked, true, "gone");
    }

    void cleanup() { m_core.reset(); }

    void installCalculationIsCached()
    {
        // Both spies have to exist before the first call, or the counts below would miss its
        // signals.
        QSignalSpy about(m_core.get(), &PackageManagerCore::aboutCalculateComponentsToInstall);
        QSignalSpy finished(m_core.get(),
            &PackageManagerCore::finishedCalculateComponentsToInstall);
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(names(m_core->orderedComponentsToInstall()), QStringList({"y", "x"}));

        // A second call reports again but keeps the first result.
        m_core->componentByName("kept")->setInstalled();
        // Without this dependency nothing asks for y, so a new calculation would give x alone.
        // Getting y and x again shows that the first result was kept.
        m_core->componentByName("x")->setValue(QStringLiteral("Dependencies"), QString());
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(names(m_core->orderedComponentsToInstall()), QStringList({"y", "x"}));
        QCOMPARE(about.count(), 2);
        QCOMPARE(finished.count(), 2);
    }

    void recalculationSetsActionsAndSizes()
    {
        m_core->componentsToInstallNeedsRecalculation();
        // user is checked but still goes, because it depends on gone, which is unchecked. y is
        // unchecked but goes in, because x needs it.
        const QHash<QString, ComponentModelHelper::InstallAction> expected{
            {"x", ComponentModelHelper::Install}, {"y", ComponentModelHelper::Install},
            {"kept", ComponentModelHelper::KeepInstalled},
            {"gone", ComponentModelHelper::Uninstall},
            {"user", ComponentModelHelper::Uninstall}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(m_core->componentByName(it.key())->installAction(), it.value());

        // Only components to install count; a size that is no number adds 0.
        QCOMPARE(m_core->requiredDiskSpace(), quint64(100));
        QCOMPARE(m_core->requiredTemporaryDiskSpace(), quint64(15));
        QCOMPARE(m_core->componentByName("x")->value("UncompressedSizeSum"),
            QStringLiteral("100"));
    }

    void summaryGroupsByReason()
    {
        QString text;
        QVERIFY(m_core->calculateComponents(&text));
        QStringList removed = names(m_core->componentsToUninstall());
        removed.sort();
        QCOMPARE(removed, QStringList({"gone", "user"}));
        // The removal items follow the order the core returns, so the text has to use that order
        // too. The whole string is compared, which fixes the order of the sections: removals, then
        // y as a dependency of x, then x.
        QString expected = QStringLiteral("<h3>Components about to be removed.</h3><ul>");
        for (const Component *component : m_core->componentsToUninstall())
            expected += QStringLiteral("<li> %1 </li>").arg(component->name());
        expected += QStringLiteral("</ul>"
            "<h3>Components added as dependency for 'x':</h3><ul><li> y </li></ul>"
            "<h3>Components that have resolved dependencies:</h3><ul><li> x </li></ul>");
        QCOMPARE(text, expected);
    }

    void summaryOfAFailure()
    {
        // Changed before the test's first calculation, so no cached result can hide the missing
        // name.
        m_core->componentByName("x")->setValue(QStringLiteral("Dependencies"), "missing");
        QString text;
        // Has to stand before the call that logs the warning. Qt Test also fails the test if the
        // message does not arrive, so this checks the log as well.
        QTest::ignoreMessage(QtWarningMsg, "Cannot find missing dependency 'missing' for 'x'.");
        QVERIFY(!m_core->calculateComponents(&text));
        QCOMPARE(text, QStringLiteral("<h2><font color=\"red\">Cannot resolve all dependencies."
            "</font></h2><ul><li> Cannot find missing dependency 'missing' for 'x'. </li></ul>"));
    }

    void modelsAreMadeOnce()
    {
        ComponentModel *model = m_core->defaultComponentModel();
        QCOMPARE(m_core->defaultComponentModel(), model);
        QCOMPARE(model->objectName(), QStringLiteral("AllComponentsModel"));
        QCOMPARE(model->columnCount(), 6);
        QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(m_core->updaterComponentModel()->objectName(),
            QStringLiteral("UpdaterComponentsModel"));

        // Refilled through the reset signal.
        emit m_core->finishAllComponentsReset(m_core->components(PackageManagerCore::Root));
        QCOMPARE(model->rowCount(), 5);
    }

    // A check recalculates only what it touches where it can; after every
    // step the results must be those of a calculation from scratch over the
    // same states (a second installation given them at once).
    void stepwiseEqualsFromScratch_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("uncheck a dependency") << QStringList{"a.y=0"};
        QTest::newRow("uncheck and check again") << QStringList{"a.y=0", "a.y=2"};
        QTest::newRow("uncheck a parent") << QStringList{"a=0", "b.u=0"};
        QTest::newRow("uncheck the provider of a replaced name") << QStringList{"b.v=0"};
        QTest::newRow("provider back") << QStringList{"b.v=0", "b.v=2"};
        QTest::newRow("provider back after its dependee")
            << QStringList{"b.v=0", "b.w=0", "b.v=2", "b.w=2"};
        QTest::newRow("uncheck one that pulls in a dependency") << QStringList{"b.t=0", "b.t=2"};
        QTest::newRow("uncheck what an auto-dependency needs") << QStringList{"a.x=0", "a.x=2"};
        // a.z needs a.y, so the second step unchecks something that a component to be installed
        // depends on.
        QTest::newRow("check one to install") << QStringList{"a.z=2", "a.y=0", "a.z=0"};
        QTest::newRow("auto-dependency joins") << QStringList{"c.p=2", "b=0", "c.p=0"};
        QTest::newRow("installing needs one being removed")
            << QStringList{"a.x=0", "c.p=2", "a.x=2", "c=2"};
        QTest::newRow("updates") << QStringList{"d.e=0", "a.y=0", "d.e=2", "d=0"};
        QTest::newRow("script-decided stays") << QStringList{"s=0", "s=2", "a.x=0"};
        QTest::newRow("a value between checks")
            << QStringList{"a.y=0", "b.v:Replaces=", "a.y=2", "b.w=0", "a:UncompressedSize=7"};
        // The components start at version 1.0, so a.x does not meet the new condition until the
        // third step raises it to 2.0.
        QTest::newRow("a version between checks")
            << QStringList{"c.p:Dependencies=a.x->=2.0", "a.y=0", "a.x:Version=2.0", "a.y=2",
                           "c.p=2"};
        QTest::newRow("after a failure")
            << QStringList{"a.x:Dependencies=ghost", "a.y=0", "b.u=0", "a.y=2"};
        QTest::newRow("a dependency is no longer missing")
            << QStringList{"a.x:Dependencies=ghost", "a.y=0", "a.x:Dependencies=a.y", "a.y=2"};
    }

    void stepwiseEqualsFromScratch()
    {
        QFETCH(QStringList, steps);
        // All steps first: making another installation would change the
        // trees' generation, after which any calculation starts from scratch.
        Installation stepwise;
        ComponentModel *model = stepwise.core->defaultComponentModel();
        // apply() looks components up by name in this model, so it needs its rows before the first
        // step.
        model->setRootComponents(stepwise.core->components(PackageManagerCore::Root));
        stepwise.core->componentsToInstallNeedsRecalculation();
        QStringList results;
        QList<QHash<QString, Qt::CheckState>> states;
        for (const QString &step : qAsConst(steps)) {
            stepwise.apply(step);
            // Setting a value does not go through the model, so the recalculation is asked for
            // here. Check steps get none, because what the model does by itself on a check is what
            // the test compares.
            if (step.contains(QLatin1Char(':')))
                stepwise.core->componentsToInstallNeedsRecalculation();
            results << stepwise.results();
            // The states of the whole tree are kept, not just that of the component named in the
            // step, because the scratch installation has to start from the same ones.
            QHash<QString, Qt::CheckState> state;
            const QList<Component *> all = stepwise.core->components(PackageManagerCore::All);
            for (const Component *component : all)
                state.insert(component->name(), component->checkState());
            states << state;
        }

        // Each prefix of the steps gets its own installation. For i = 2 in the row "a value
        // between checks" that means the one value set so far and the states saved after the third
        // step, followed by a single full calculation.
        for (int i = 0; i < steps.count(); ++i) {
            Installation scratch;
            for (int earlier = 0; earlier <= i; ++earlier) {
                if (steps.at(earlier).contains(QLatin1Char(':')))
                    scratch.apply(steps.at(earlier));
            }
            for (auto it = states.at(i).cbegin(); it != states.at(i).cend(); ++it)
                scratch.core->componentByName(it.key())->setCheckState(it.value());
            scratch.core->componentsToInstallNeedsRecalculation();
            QVERIFY2(results.at(i) == scratch.results(), qPrintable(QStringLiteral(
                "after %1:\n%2\nfrom scratch:\n%3").arg(steps.mid(0, i + 1).join(QLatin1Char(' ')),
                results.at(i), scratch.results())));
        }
    }

    void nothingToDownload()
    {
        // x and y are due to be installed, but add() gives them no archives, so there is nothing
        // to fetch.
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(m_core->downloadNeededArchives(0.5), 0);
    }

private:
    void add(const QString &name, Qt::CheckState state, bool installed,
        const QString &dependencies = QString(), const QString &size = QString(),
        const QString &compressed = QString())
    {
        auto *component = VnxTest::makeComponent(m_core.get(), { { "Name", name },
            { "DisplayName", name }, { "Dependencies", dependencies },
            { "UncompressedSize", size }, { "CompressedSize", compressed } });
        component->setCheckState(state);
        if (installed)
            component->setInstalled();
        else
            component->setUninstalled();
        m_core->appendRootComponent(component);
    }

    std::unique_ptr<PackageManagerCore> m_core;
};

VNX_TEST_MAIN(tst_CoreCalculations)
#include "tst_corecalculations.moc"
