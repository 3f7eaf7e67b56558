#include "components/component.h"
#include "components/componentmodel.h"
#include "core/packagemanagercore.h"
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
        QSignalSpy about(m_core.get(), &PackageManagerCore::aboutCalculateComponentsToInstall);
        QSignalSpy finished(m_core.get(),
            &PackageManagerCore::finishedCalculateComponentsToInstall);
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(names(m_core->orderedComponentsToInstall()), QStringList({"y", "x"}));

        // A second call reports again but keeps the first result.
        m_core->componentByName("kept")->setInstalled();
        m_core->componentByName("x")->setValue(QStringLiteral("Dependencies"), QString());
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(names(m_core->orderedComponentsToInstall()), QStringList({"y", "x"}));
        QCOMPARE(about.count(), 2);
        QCOMPARE(finished.count(), 2);
    }

    void recalculationSetsActionsAndSizes()
    {
        m_core->componentsToInstallNeedsRecalculation();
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
        m_core->componentByName("x")->setValue(QStringLiteral("Dependencies"), "missing");
        QString text;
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

    void nothingToDownload()
    {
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
