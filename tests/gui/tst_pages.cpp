#include "gui/componentselectionpage.h"
#include "gui/introductionpage.h"
#include "gui/licenseagreementpage.h"
#include "gui/readyforinstallationpage.h"
#include "gui/wizardnames.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "config/repository.h"
#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "support/repositorywriter.h"

#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTextBrowser>

#include <memory>

using namespace Varnix;
using RzUpdater::MountedVolume;
Q_DECLARE_METATYPE(RzUpdater::MountedVolume)

namespace {

constexpr quint64 MiB = 1024 * 1024;

MountedVolume volume(const QString &descriptor, quint64 size, quint64 available)
{
    MountedVolume result;
    result.setVolumeDescriptor(descriptor);
    result.setMountPath(QLatin1Char('/') + descriptor);
    result.setSize(size);
    result.setAvailableSize(available);
    return result;
}

// Pages hook entering() for the wizard; tests play its part.
template <typename Page>
class Entered : public Page
{
public:
    using Page::Page;
    void enter() { this->entering(); }
};

class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// The pages on their own, with the core they read and drive.
class tst_Pages : public QObject
{
    Q_OBJECT

    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<QTemporaryDir> m_dir;

    Component *add(const QString &name, Qt::CheckState state, bool installed)
    {
        auto *component = VnxTest::makeComponent(m_core.get(), { { "Name", name },
            { "DisplayName", name }, { "Default", state == Qt::Checked ? "true" : "false" } });
        component->setCheckState(state);
        if (installed)
            component->setInstalled();
        else
            component->setUninstalled();
        m_core->appendRootComponent(component);
        return component;
    }

    void publishTree()
    {
        m_core->defaultComponentModel();   // the model is filled by the signal
        emit m_core->finishAllComponentsReset(m_core->components(PackageManagerCore::Root));
    }

    // The repository's packages become the core's tree.
    bool fetchFrom(VnxTest::TestRepository repository)
    {
        repository.applicationName = QStringLiteral("Corvid");
        const QString path = m_dir->filePath(QStringLiteral("repo"));
        const QString written = VnxTest::writeRepository(path, repository);
        if (!written.isEmpty()) {
            qWarning().noquote() << written;
            return false;
        }
        const QSet<Repository> set{Repository(QUrl::fromLocalFile(path), true)};
        m_core->updateSettings([&set](Settings &settings) { settings.setDefaultRepositories(set); });
        return m_core->fetchRemotePackagesTree();
    }

    static VnxTest::TestPackage licensed(const QString &name, bool isDefault,
        const QString &license)
    {
        VnxTest::TestPackage package;
        package.name = name;
        package.values.insert(QStringLiteral("Default"), isDefault ? "true" : "false");
        package.metaFiles.insert(license + ".txt", license.toUtf8() + " terms");
        package.licenses.insert(license, license + ".txt");
        return package;
    }

    void createCore(qint64 marker)
    {
        m_core.reset(new PackageManagerCore(marker));
        m_core->setValue(QStringLiteral("TargetDir"), m_dir->filePath(QStringLiteral("target")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig());
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        createCore(BinaryContent::InstallerMarker);
    }

    void cleanup()
    {
        m_core.reset();
        m_dir.reset();
    }

    void diskSpaceRules_data()
    {
        QTest::addColumn<MountedVolume>("temp");
        QTest::addColumn<MountedVolume>("target");
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("temporary");
        QTest::addColumn<quint64>("localRepository");
        QTest::addColumn<bool>("enough");
        QTest::addColumn<QString>("message");

        const MountedVolume giB1 = volume("a", 1024 * MiB, 122 * MiB);
        const QString uses100 = QStringLiteral("Installation will use 100.00 MiB of disk space.");
        QTest::newRow("unknown target skips the check")
            << volume("t", 0, 0) << volume("a", 0, 0) << 100 * MiB << 10 * MiB << quint64(0)
            << true << "ready";
        // 100 + 10 MiB grow to 110 + 11 MiB; 120 MiB is not more than 121.
        QTest::newRow("same volume: sum not available")
            << volume("a", 1024 * MiB, 120 * MiB) << volume("a", 1024 * MiB, 120 * MiB)
            << 100 * MiB << 10 * MiB << quint64(0) << false
            << "Not enough disk space to store temporary files and the installation! Available "
               "space: 120.00 MiB, at least required 121.00 MiB.";
        QTest::newRow("same volume: 12 MiB left of 1 GiB warns of 100 MB")
            << giB1 << giB1 << 100 * MiB << 10 * MiB << quint64(0) << true
            << "The volume you selected for installation seems to have sufficient space for "
               "installation, but there will be less than 100 MB available afterwards. ready "
                + uses100;
        QTest::newRow("same volume: 12 MiB left of 2 GiB warns of 1%")
            << volume("a", 2048 * MiB, 122 * MiB) << volume("a", 2048 * MiB, 122 * MiB)
            << 100 * MiB << 10 * MiB << quint64(0) << true
            << "The volume you selected for installation seems to have sufficient space for "
               "installation, but there will be less than 1% of the volume's space available "
               "afterwards. ready " + uses100;
        // 300 MiB need 556 MiB; the local repository adds to the target's need.
        QTest::newRow("large need adds 256 MiB")
            << volume("t", 100000 * MiB, 100000 * MiB) << volume("a", 100000 * MiB, 555 * MiB)
            << 300 * MiB << 10 * MiB << quint64(0) << false
            << "Not enough disk space to store all selected components! Available space: "
               "555.00 MiB, at least required: 556.00 MiB.";
        QTest::newRow("local repository counts")
            << volume("t", 100000 * MiB, 100000 * MiB) << volume("a", 100000 * MiB, 600 * MiB)
            << 300 * MiB << 10 * MiB << 50 * MiB << false
            << "Not enough disk space to store all selected components! Available space: "
               "600.00 MiB, at least required: 606.00 MiB.";
        QTest::newRow("temporary volume too small")
            << volume("t", 100000 * MiB, 10 * MiB) << volume("a", 100000 * MiB, 50000 * MiB)
            << 100 * MiB << 10 * MiB << quint64(0) << false
            << "Not enough disk space to store temporary files! Available space: 10.00 MiB, at "
               "least required: 11.00 MiB.";
        QTest::newRow("plenty")
            << volume("t", 100000 * MiB, 5000 * MiB) << volume("a", 100000 * MiB, 50000 * MiB)
            << 100 * MiB << 10 * MiB << quint64(0) << true << "ready " + uses100;
    }

    void diskSpaceRules()
    {
        QFETCH(MountedVolume, temp);
        QFETCH(MountedVolume, target);
        QFETCH(quint64, required);
        QFETCH(quint64, temporary);
        QFETCH(quint64, localRepository);
        QFETCH(bool, enough);
        QFETCH(QString, message);

        const DiskSpaceCheck check = DiskSpaceCheck::check(temp, target, required, temporary,
            localRepository, QStringLiteral("ready"));
        QCOMPARE(check.enough, enough);
        QCOMPARE(check.message, message);
    }

    void readyPageEscapesNamesAndNamesTheTargetForRemoval()
    {
        add(QStringLiteral("<img src=x>evil"), Qt::Checked, false);
        Entered<ReadyForInstallationPage> page(m_core.get());
        page.enter();
        const auto *details = page.findChild<QTextBrowser *>(WizardNames::TaskDetailsBrowser);
        QVERIFY(details->toHtml().contains("&lt;img src=x&gt;evil"));
        QVERIFY(!details->toHtml().contains("<img"));

        m_core->setUninstaller();
        page.enter();
        QVERIFY(page.isComplete());
        QVERIFY(page.findChild<QLabel *>(WizardNames::MessageLabel)->text()
                    .contains(m_dir->filePath("target") + " will be deleted completely</font>"));
    }

    void selectionButtons_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("allEnabled");
        QTest::addColumn<bool>("noneEnabled");
        QTest::addColumn<bool>("defaultEnabled");
        QTest::addColumn<bool>("complete");

        const qint64 installer = BinaryContent::InstallerMarker;
        const qint64 manager = BinaryContent::PackageManagerMarker;
        // a is checked by default (or installed), b is not; forced cannot
        // be unchecked.
        QTest::newRow("installer: all") << installer << "all" << false << true << true << true;
        QTest::newRow("installer: none") << installer << "none" << true << false << true << false;
        QTest::newRow("installer: none, then default")
            << installer << "none,default" << true << true << false << true;
        QTest::newRow("installer: only forced left") << installer << "none,forced"
            << true << false << true << true;
        QTest::newRow("manager: as installed") << manager << "" << true << true << false << false;
        QTest::newRow("manager: b added") << manager << "select b" << false << true << true << true;
        QTest::newRow("manager: b added, then reset")
            << manager << "select b,reset" << true << true << false << false;
        QTest::newRow("manager: script default is inert")
            << manager << "select b,scriptdefault" << false << true << true << true;
    }

    void selectionButtons()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, action);
        createCore(marker);
        const bool manager = marker == BinaryContent::PackageManagerMarker;
        add(QStringLiteral("a"), Qt::Checked, manager);
        add(QStringLiteral("b"), Qt::Unchecked, false);
        Component *forced = action.contains("forced") ? add("forced", Qt::Checked, false) : nullptr;
        if (forced)
            forced->setCheckable(false);
        publishTree();

        Entered<ComponentSelectionPage> page(m_core.get());
        page.enter();
        auto *all = page.findChild<QPushButton *>(WizardNames::SelectAllComponentsButton);
        auto *none = page.findChild<QPushButton *>(WizardNames::DeselectAllComponentsButton);
        auto *reset = page.findChild<QPushButton *>(manager
                ? WizardNames::ResetComponentsButton : WizardNames::SelectDefaultComponentsButton);
        QVERIFY(all && none && reset);

        for (const QString &step : action.split(',', Qt::SkipEmptyParts)) {
            if (step == "all")
                all->click();
            else if (step == "none" || step == "forced")
                none->click();
            else if (step == "default" || step == "reset")
                reset->click();
            else if (step == "scriptdefault")
                page.selectDefault();
            else if (step.startsWith("select "))
                page.selectComponent(step.mid(7));
        }
        if (action.isEmpty()) {
            // The first state report comes with the first change.
            page.selectComponent("b");
            page.deselectComponent("b");
        }
        page.selectComponent(QStringLiteral("unknown"));

        QTEST(all->isEnabled(), "allEnabled");
        QTEST(none->isEnabled(), "noneEnabled");
        QTEST(reset->isEnabled(), "defaultEnabled");
        QTEST(page.isComplete(), "complete");
    }

    void licenseAcceptance()
    {
        VnxTest::TestRepository repository;
        repository.packages = {licensed("a", true, "Alpha"), licensed("b", false, "Beta")};
        QVERIFY2(fetchFrom(repository), qPrintable(m_core->error()));
        Entered<LicenseAgreementPage> page(m_core.get());
        auto *list = page.findChild<QListWidget *>(WizardNames::LicenseListWidget);
        auto *accept = page.findChild<QRadioButton *>(WizardNames::AcceptLicenseRadioButton);
        auto *acceptLabel = page.findChild<QLabel *>(WizardNames::AcceptLicenseLabel);
        auto *text = page.findChild<QTextBrowser *>(WizardNames::LicenseTextBrowser);

        page.enter();
        QVERIFY(list->isHidden());
        QCOMPARE(acceptLabel->text(), QString("I accept the license."));
        QCOMPARE(text->toPlainText(), QString("Alpha terms"));
        QVERIFY(!page.isComplete());
        QTest::mouseClick(acceptLabel, Qt::LeftButton);
        QVERIFY(accept->isChecked());
        QVERIFY(page.isComplete());

        // Back and forth over the same licences keeps the choice.
        page.enter();
        QVERIFY(page.isComplete());

        // Another licence to show asks again.
        m_core->componentByName("b")->setCheckState(Qt::Checked);
        m_core->componentsToInstallNeedsRecalculation();
        page.enter();
        QVERIFY(!page.isComplete());
        QVERIFY(!list->isHidden());
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(acceptLabel->text(), QString("I accept the licenses."));
    }

    void licenseLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.org/terms" << true;
        QTest::newRow("http") << "http://example.org/terms" << true;
        QTest::newRow("mailto") << "mailto:legal@example.org" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("desktop entry") << "file:///usr/share/applications/x.desktop" << false;
        QTest::newRow("other scheme") << "smb://host/share" << false;
        QTest::newRow("relative") << "terms.html" << false;
    }

    void licenseLinks()
    {
        QFETCH(QString, url);
        UrlRecorder recorder;
        for (const QString &s : {QString("http"), QString("https"), QString("mailto"),
                 QString("file"), QString("smb")}) {
            QDesktopServices::setUrlHandler(s, &recorder, "open");
        }
        LicenseAgreementPage page(m_core.get());
        emit page.findChild<QTextBrowser *>(WizardNames::LicenseTextBrowser)
            ->anchorClicked(QUrl(url));
        for (const QString &s : {QString("http"), QString("https"), QString("mailto"),
                 QString("file"), QString("smb")}) {
            QDesktopServices::unsetUrlHandler(s);
        }
        QFETCH(bool, opened);
        QCOMPARE(!recorder.opened.isEmpty(), opened);
    }
};

VNX_TEST_MAIN(tst_Pages)
#include "tst_pages.moc"
