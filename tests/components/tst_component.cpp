/*
 * Checks how a Component stores values and item data, orders and owns its children, and loads
 * licences, forms, translations and scripts from a meta folder. QtTest makes a fresh installer
 * core in init() before each test function or data row and drops it in cleanup(); the sandboxed
 * target folder, the registered configuration and the automatic message box answers last for the
 * whole run. Tests that load packages write a temporary meta folder with one subfolder per
 * component name, wrap it in an update record, and hand that to loadDataFromPackage(), followed by
 * loadComponentScript() where a script matters. Failures are expected as Error exceptions, whose
 * text is compared.
 */
#include "components/component.h"
#include "config/packagesinfo.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "foundation/errors.h"
#include "gui/messageboxhandler.h"
#include "repositories/update.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLineEdit>

#include <memory>

using namespace Varnix;

// Fails the test with the error's text instead of an unexplained exception.
#define NO_THROW(statement) \
    do { \
        try { \
            statement; \
        } catch (const Error &error) { \
            QFAIL(qPrintable(error.message())); \
        } \
    } while (false)

namespace {

// A package record as the update finder hands it over, from a meta folder.
RzUpdater::Update packageRecord(const QString &metaFolder, const RzUpdater::PackageUpdateEntry &entry)
{
    // An empty folder gives an empty URL, which is enough for a record that names no files, as in
    // forcedInstallation().
    return RzUpdater::Update(0, QUrl::fromLocalFile(metaFolder), entry);
}

// Creates the missing parent folders first. The result is true only when every byte was accepted,
// so callers wrap it in QVERIFY and a broken fixture is not mistaken for a failing component. The
// file is closed on return, before anything reads it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the members.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

// Values are handed over as text, the form in which a package record carries them. The tests
// append the returned component to a parent, which then deletes it; one that is never appended
// would need its own delete.
Component *named(PackageManagerCore *core, const QString &name, const QString &displayName,
    int priority = 0, bool isVirtual = false)
{
    return VnxTest::makeComponent(core, { { "Name", name }, { "DisplayName", displayName },
        { "SortingPriority", QString::number(priority) },
        { "Virtual", isVirtual ? "true" : "false" } });
}

// Restores the process-wide switches a test changes.
struct SwitchesRestorer
{
    // Runs on every way out of the test function, also when a failed QVERIFY or QCOMPARE returns
    // early, so one failing row cannot change the outcome of later tests. It sets fixed values,
    // not the ones found on entry: both switches off and the C locale.
    ~SwitchesRestorer()
    {
        PackageManagerCore::setNoForceInstallation(false);
        PackageManagerCore::setVirtualComponentsVisible(false);
        QLocale::setDefault(QLocale::c());
    }
};

// The root widget's object name, ChoiceForm, is the name the tests look the form up by, and
// pathEdit is the child that the script in metaFolderFixture() writes to.
// destructionRemovesPages() derives a second form by replacing the name throughout this text.
const char FormUi[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ui version=\"4.0\"><class>ChoiceForm</class>\n"
    "<widget class=\"QWidget\" name=\"ChoiceForm\">\n"
    " <layout class=\"QVBoxLayout\" name=\"layout\"><item>\n"
    "  <widget class=\"QLineEdit\" name=\"pathEdit\"/>\n"
    " </item></layout>\n"
    "</widget></ui>\n";

// The context name and the source text must match the qsTranslate() call in metaFolderFixture()
// exactly; otherwise the lookup falls back to the untranslated "Hello".
const char TranslationTs[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!DOCTYPE TS><TS version=\"2.1\" language=\"de_DE\">\n"
    "<context><name>FixtureScript</name>\n"
    "<message><source>Hello</source><translation>Hallo</translation></message>\n"
    "</context></TS>\n";

} // namespace

// QtTest calls the private slots in the order they are declared. A slot with the suffix _data
// fills the table for the slot of the same name without it, which then runs once per row and reads
// the columns with QFETCH by name and type.
class tst_Component : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init(), so the configuration and the automatic answer are in
    // place when the first core is constructed. The target folder lies in the sandbox, and
    // isAutoDependOn() writes its package records there.
    void initTestCase()
    {
        m_target = VnxTest::sandboxRoot() + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(m_target));
        QVERIFY(VnxTest::registerInstallerConfig(QByteArray(VnxTest::MinimalConfigElements)
            + "<TargetDir>" + m_target.toUtf8() + "</TargetDir>"));
        // Packages installed without recorded operations: the core says the
        // installation is corrupt, which must not wait for a person here.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("Corrupt_Installation_Error"), QMessageBox::Ok);
    }

    void init()
    {
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
    }

    // The test function has returned by now, so components on its stack are gone before the core
    // they were given. A test that has already reset the core leaves a null pointer here, and
    // resetting that does nothing.
    void cleanup()
    {
        m_core.reset();
    }

    void setValue()
    {
        m_core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/corvid"));
        Component component(m_core.get());
        // The spy is attached before the first change, so its count covers both of the Name
        // assignments below.
        QSignalSpy changed(&component, &Component::valueChanged);

        component.setValue(QStringLiteral("Name"), QStringLiteral("corvid.core"));
        QCOMPARE(component.name(), QStringLiteral("corvid.core"));
        // The name is also a Qt property, which is how a script reads component.name in
        // nameWithQuoteBindsByObject().
        QCOMPARE(component.property("name").toString(), QStringLiteral("corvid.core"));

        // Storing the value a key already has must not signal: two calls, one valueChanged.
        component.setValue(QStringLiteral("Name"), QStringLiteral("corvid.core"));
        QCOMPARE(changed.count(), 1);

        // value() replaces placeholders with the core's values: @TargetDir@/bin becomes
        // /opt/corvid/bin, using the TargetDir set at the top of this test. The second argument is
        // returned for a key that is not there.
        component.setValue(QStringLiteral("Where"), QStringLiteral("@TargetDir@/bin"));
        QCOMPARE(component.value(QStringLiteral("Where")), QStringLiteral("/opt/corvid/bin"));
        QCOMPARE(component.value(QStringLiteral("Missing"), QStringLiteral("fallback")),
            QStringLiteral("fallback"));

        // The display name is mirrored into the item data, and both the display role and the edit
        // role return it.
        component.setValue(QStringLiteral("DisplayName"), QStringLiteral("Corvid"));
        QCOMPARE(component.data(Qt::DisplayRole).toString(), QStringLiteral("Corvid"));
        QCOMPARE(component.data(Qt::EditRole).toString(), QStringLiteral("Corvid"));
        // The tool tip follows every change; an empty description keeps the template.
        QCOMPARE(component.data(Qt::ToolTipRole).toString(),
            QStringLiteral("<html><body></body></html>"));
    }

    // Only the word true counts, in any case, and a virtual component is not a default even then.
    // "Script" leaves the decision to a script function; with no script loaded the answer is
    // false.
    void isDefault_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("isVirtual");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true-any-case") << "TRUE" << false << true;
        QTest::newRow("virtual-never-default") << "true" << true << false;
        QTest::newRow("false") << "false" << false << false;
        QTest::newRow("other-text") << "yes" << false << false;
        QTest::newRow("script-without-script") << "Script" << false << false;
    }

    void isDefault()
    {
        QFETCH(QString, stored);
        QFETCH(bool, isVirtual);
        QFETCH(bool, expected);
        // Any box would be answered with Cancel here, and be noticed below.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("isDefaultError"),
            QMessageBox::Cancel);

        Component component(m_core.get());
        component.setValue(QStringLiteral("Default"), stored);
        component.setValue(QStringLiteral("Virtual"), isVirtual ? "true" : "false");
        // isDefault() and value("Default") both give the evaluated answer, while variables() keeps
        // the text as it was stored. For the row other-text that means false, "false" and "yes".
        QCOMPARE(component.isDefault(), expected);
        QCOMPARE(component.value(QStringLiteral("Default")),
            expected ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(component.variables().value(QStringLiteral("Default")), stored);
    }

    // All names in the list have to be met, each either by the set about to be installed or by a
    // package already installed. With "a, b", a alone is not enough; a to install plus b installed
    // is. An empty list gives false and does not count as met. Names are compared whole and by
    // case, so "A" and "b-1.0" do not stand for a and b.
    void isAutoDependOn_data()
    {
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("expected");
        QTest::newRow("none") << "" << QStringList{"a"} << QStringList() << false;
        QTest::newRow("one-of-two") << "a, b" << QStringList{"a"} << QStringList() << false;
        QTest::newRow("both-to-install") << "a, b" << QStringList{"a", "b"} << QStringList()
                                         << true;
        QTest::newRow("other-installed") << "a, b" << QStringList{"a"} << QStringList{"b"}
                                         << true;
        QTest::newRow("names-exact") << "a, b" << QStringList{"A", "b-1.0"} << QStringList()
                                     << false;
    }

    void isAutoDependOn()
    {
        QFETCH(QString, autoDependOn);
        QFETCH(QStringList, toInstall);
        QFETCH(QStringList, installed);
        QFETCH(bool, expected);

        const QString packagesFile = m_target + QStringLiteral("/components.xml");
        // The target folder is shared by all rows, so records written by an earlier row have to
        // go, or b would still count as installed in a row that lists nothing.
        QFile::remove(packagesFile);
        if (!installed.isEmpty()) {
            RzUpdater::PackagesInfo packages;
            packages.setFileName(packagesFile);
            packages.setApplicationName(QStringLiteral("Corvid"));
            packages.setApplicationVersion(QStringLiteral("3.0"));
            for (const QString &name : qAsConst(installed))
                packages.installPackage(name, QStringLiteral("1.0"));
            QVERIFY(packages.writeToDisk());
        }
        // This test needs a core in package manager mode, so it makes its own beside the installer
        // core from init(). The records are written to disk before it is constructed.
        PackageManagerCore core(BinaryContent::PackageManagerMarker);
        // Without an ini file a tool works on its own folder, where it found
        // no records; the test's target holds them.
        core.setValue(QStringLiteral("TargetDir"), m_target);
        core.setStatus(PackageManagerCore::Unfinished);
        Component component(&core);
        component.setValue(QStringLiteral("AutoDependOn"), autoDependOn);
        // The names go in as a set, so the order of the row's list plays no part.
        QCOMPARE(component.isAutoDependOn(QSet<QString>(toInstall.cbegin(), toInstall.cend())),
            expected);
    }

    // Crosses the origin of the record with the no-force switch. The switch alone decides whether
    // the component can be unchecked. The stored value differs by origin: with the switch on, a
    // repository record reads back "false", while an installed record keeps "true".
    void forcedInstallation_data()
    {
        QTest::addColumn<bool>("fromRepository");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checkable");
        QTest::newRow("repository") << true << false << "true" << false;
        QTest::newRow("repository-no-force") << true << true << "false" << true;
        QTest::newRow("installed") << false << false << "true" << false;
        QTest::newRow("installed-no-force") << false << true << "true" << true;
    }

    void forcedInstallation()
    {
        QFETCH(bool, fromRepository);
        QFETCH(bool, noForce);
        QFETCH(QString, stored);
        QFETCH(bool, checkable);
        SwitchesRestorer restorer;
        // Set before the record is loaded, so that the switch is in force while the component
        // takes over its data.
        PackageManagerCore::setNoForceInstallation(noForce);

        Component component(m_core.get());
        if (fromRepository) {
            // The record says "True" and the rows expect lower-case text, so the value is not
            // simply passed through. No meta folder is needed because the record names no files.
            component.loadDataFromPackage(packageRecord(QString(), {
                {QStringLiteral("Name"), QStringLiteral("forced")},
                {QStringLiteral("ForcedInstallation"), QStringLiteral("True")}}));
        } else {
            RzUpdater::PackageInfo record;
            record.name = QStringLiteral("forced");
            record.forcedInstallation = true;
            component.loadDataFromPackage(record);
            // Loading a local package record, unlike setting single values, also marks the
            // component as installed.
            QVERIFY(component.isInstalled());
        }
        QCOMPARE(component.value(QStringLiteral("ForcedInstallation")), stored);
        QCOMPARE(component.isCheckable(), checkable);
        // A component the user cannot uncheck has to be checked already, or it could never be
        // selected. It stays enabled in all four rows: forced means not checkable, not greyed out.
        if (!checkable)
            QCOMPARE(component.checkState(), Qt::Checked);
        QVERIFY(component.isEnabled());
    }

    // Flags and check state are also written as item data, in any form a
    // caller gives; the accessors must read what the item data holds.
    void itemDataReadBack_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("checkState");

        // The flags are kept as item data under the role just below the user range (256 - 1 =
        // 255); the test body compares flags() with that role directly.
        const int flagsRole = Qt::UserRole - 1;
        // What a component without flags data reports: selectable (1), user checkable (16) and
        // enabled (32), together 49. Clearing the role brings this value back instead of 0.
        const int defaults = int(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
            | Qt::ItemIsEnabled);
        QTest::newRow("flags") << flagsRole << QVariant(int(Qt::ItemIsEnabled))
                               << int(Qt::ItemIsEnabled) << int(Qt::Unchecked);
        QTest::newRow("flags-cleared") << flagsRole << QVariant() << defaults
                                       << int(Qt::Unchecked);
        QTest::newRow("checked") << int(Qt::CheckStateRole) << QVariant(int(Qt::Checked))
                                 << defaults << int(Qt::Checked);
        QTest::newRow("partially") << int(Qt::CheckStateRole)
                                   << QVariant(int(Qt::PartiallyChecked)) << defaults
                                   << int(Qt::PartiallyChecked);
        // Check states run from 0 to 2. A number outside that range, like 7, or text that is no
        // number, like "on", reads as Unchecked.
        QTest::newRow("state-out-of-range") << int(Qt::CheckStateRole) << QVariant(7)
                                            << defaults << int(Qt::Unchecked);
        QTest::newRow("state-not-a-number") << int(Qt::CheckStateRole) << QVariant("on")
                                            << defaults << int(Qt::Unchecked);
        QTest::newRow("state-cleared") << int(Qt::CheckStateRole) << QVariant() << defaults
                                       << int(Qt::Unchecked);
        // Writes the number of Qt::Checked under an unrelated role, which must leave flags and
        // check state alone.
        QTest::newRow("other-role") << int(Qt::DisplayRole) << QVariant(int(Qt::Checked))
                                    << defaults << int(Qt::Unchecked);
    }

    void itemDataReadBack()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        QFETCH(int, flags);
        QFETCH(int, checkState);

        Component component(m_core.get());
        // Goes through the generic setter, as a view or model would, instead of setCheckState() or
        // setEnabled(), so that a cached copy of either value would show up as stale.
        component.setData(value, role);
        QCOMPARE(int(component.flags()), flags);
        QCOMPARE(int(component.checkState()), checkState);

        // The setters write the item data that the accessors read again.
        component.setEnabled(false);
        component.setCheckState(Qt::Checked);
        QCOMPARE(int(component.flags()), component.data(Qt::UserRole - 1).toInt());
        QVERIFY(!component.isEnabled());
        QCOMPARE(component.checkState(), Qt::Checked);
        // With the check state data removed, turning checkable off and on again has to write an
        // explicit Unchecked, not leave the role empty. The data is therefore compared as well as
        // the accessor, since checkState() reads Unchecked in both cases.
        component.setData(QVariant(), Qt::CheckStateRole);
        component.setCheckable(false);
        component.setCheckable(true);
        QCOMPARE(component.data(Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));
        QCOMPARE(component.checkState(), Qt::Unchecked);
    }

    void childOrderAndVisibility()
    {
        SwitchesRestorer restorer;
        Component parent(m_core.get());
        parent.setValue(QStringLiteral("Name"), QStringLiteral("p"));
        // The children are created and appended out of order, with two equal priorities and a
        // virtual child that has the highest one, so that the append order cannot pass for the
        // sorted order.
        Component *b = named(m_core.get(), QStringLiteral("p.b"), QStringLiteral("B"), 10);
        Component *a = named(m_core.get(), QStringLiteral("p.a"), QStringLiteral("A"), 10);
        Component *dd = named(m_core.get(), QStringLiteral("p.d"), QStringLiteral("D"), 20);
        Component *v = named(m_core.get(), QStringLiteral("p.v"), QStringLiteral("V"), 99, true);
        for (Component *child : {b, a, dd, v})
            parent.appendComponent(child);

        // Higher priority comes first: D with 20, then A and B, which tie at 10 and come out in
        // name order although B was appended first. V is virtual and goes last in spite of its 99.
        QCOMPARE(names(parent.descendantComponents()),
            QStringList({"p.d", "p.a", "p.b", "p.v"}));
        // childCount() and childAt() see only the visible children, so valid indexes are 0 to 2
        // here and anything outside gives null. descendantComponents() above lists the hidden
        // child too.
        QCOMPARE(parent.childCount(), 3);
        QCOMPARE(parent.childAt(-1), nullptr);
        QCOMPARE(parent.childAt(3), nullptr);
        PackageManagerCore::setVirtualComponentsVisible(true);
        QCOMPARE(parent.childCount(), 4);
        QCOMPARE(parent.childAt(3), v);
        PackageManagerCore::setVirtualComponentsVisible(false);

        // Changing the virtual state of a child that is already appended makes the parent sort
        // again. Once V is an ordinary component its 99 puts it in front, and it counts as a child
        // without the visibility switch. The parent stays the same.
        QSignalSpy virtualChanged(v, &Component::virtualStateChanged);
        v->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        QCOMPARE(virtualChanged.count(), 1);
        QCOMPARE(names(parent.descendantComponents()),
            QStringList({"p.v", "p.d", "p.a", "p.b"}));
        QCOMPARE(v->parentComponent(), &parent);
        QCOMPARE(parent.childCount(), 4);
        QCOMPARE(parent.childAt(0), v);
        // Back to virtual: V leaves the visible children and B is the last of three again, at
        // index 2.
        v->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        QCOMPARE(parent.childCount(), 3);
        QCOMPARE(parent.childAt(2), b);
    }

    void appendComponent()
    {
        Component first(m_core.get());
        Component second(m_core.get());
        Component *child = named(m_core.get(), QStringLiteral("c"), QStringLiteral("C"));
        // Gaining a child makes the parent tristate, so that it can show a partial selection.
        first.appendComponent(child);
        QVERIFY(first.isTristate());

        // Appending to the same parent again keeps it once.
        first.appendComponent(child);
        QCOMPARE(first.childCount(), 1);

        // Appending to another parent moves the child: the first parent forgets it in both of its
        // lists, and the child's parent pointer follows.
        second.appendComponent(child);
        QCOMPARE(first.childCount(), 0);
        QCOMPARE(first.descendantComponents().count(), 0);
        QCOMPARE(second.childAt(0), child);
        QCOMPARE(child->parentComponent(), &second);
        // Only a later append takes the tristate flag away.
        QVERIFY(first.isTristate());
    }

    // In updater mode the append is refused with an exception, and the checks after it make sure
    // that the refusal comes before any change: no child in the list, no parent set, no tristate
    // flag.
    void appendComponentInUpdaterMode()
    {
        // The mode has to be set before the append, which succeeds on an installer core.
        m_core->setUpdater();
        Component parent(m_core.get());
        Component child(m_core.get());
        try {
            parent.appendComponent(&child);
            QFAIL("appendComponent in updater mode did not throw");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Components cannot have children in updater mode."));
        }
        QCOMPARE(parent.descendantComponents().count(), 0);
        QCOMPARE(child.parentComponent(), nullptr);
        QVERIFY(!parent.isTristate());
    }

    void destruction()
    {
        auto parent = new Component(m_core.get());
        // QPointer turns null when its object is deleted, which makes the ownership visible:
        // deleting the top component has to delete the whole tree below it.
        QPointer<Component> child = named(m_core.get(), QStringLiteral("c"), QStringLiteral("C"));
        QPointer<Component> grandChild = named(m_core.get(), QStringLiteral("g"),
            QStringLiteral("G"));
        QPointer<Component> leaving = named(m_core.get(), QStringLiteral("l"),
            QStringLiteral("L"));
        parent->appendComponent(child);
        parent->appendComponent(leaving);
        child->appendComponent(grandChild);

        // A child deleted directly has to leave its parent's list. If its pointer stayed there,
        // deleting the parent below would delete it a second time.
        delete leaving.data();
        QCOMPARE(parent->childCount(), 1);
        delete parent;
        QVERIFY(child.isNull());
        QVERIFY(grandChild.isNull());
    }

    // Covers values derived from others: the size sum over the tree, archive names, the dependency
    // list and the tool tip in updater mode.
    void sizesAndTexts()
    {
        Component parent(m_core.get());
        parent.setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1024"));
        Component *kept = named(m_core.get(), QStringLiteral("k"), QStringLiteral("K"));
        kept->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("2048"));
        kept->setInstallAction(ComponentModelHelper::KeepInstalled);
        Component *removed = named(m_core.get(), QStringLiteral("r"), QStringLiteral("R"));
        removed->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("4096"));
        removed->setInstallAction(ComponentModelHelper::Uninstall);
        parent.appendComponent(kept);
        parent.appendComponent(removed);

        QCOMPARE(parent.installAction(), ComponentModelHelper::Install);
        // The sum takes the component's own 1024, to be installed, and the kept child's 2048, but
        // not the 4096 of the child to be uninstalled: 1024 + 2048 = 3072. The result is stored as
        // UncompressedSizeSum and shown as 3072 / 1024 = 3.00 KiB.
        QCOMPARE(parent.updateUncompressedSize(), quint64(3072));
        QCOMPARE(parent.value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("3072"));
        QCOMPARE(parent.data(ComponentModelHelper::UncompressedSize).toString(),
            QStringLiteral("3.00 KiB"));

        // The version is put in front of the archive name ("1.0" + "content.7z"), so it is set
        // before the archive is added.
        parent.setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        parent.addDownloadableArchive(QStringLiteral("content.7z"));
        QCOMPARE(parent.downloadableArchives(), QStringList("1.0content.7z"));
        // Each call appends to the Dependencies value, joined with a comma and a space, and
        // dependencies() splits the same text again.
        parent.addDependency(QStringLiteral("x"));
        parent.addDependency(QStringLiteral("y"));
        QCOMPARE(parent.value(QStringLiteral("Dependencies")), QStringLiteral("x, y"));
        QCOMPARE(parent.dependencies(), QStringList({"x", "y"}));

        // Switched only now, because appending the children above would throw in updater mode. In
        // this mode the tool tip adds the update text to the description.
        m_core->setUpdater();
        parent.setValue(QStringLiteral("Description"), QStringLiteral("Core files"));
        parent.setValue(QStringLiteral("UpdateText"), QStringLiteral("Faster"));
        QCOMPARE(parent.data(Qt::ToolTipRole).toString(),
            QStringLiteral("Core files<br><br>Update Info: Faster"));
    }

    // What the user asks for is read from the installed state together with the check state, and
    // the answer depends on the mode of the core.
    void installStates()
    {
        Component component(m_core.get());
        // A new component is unchecked, so marking it installed already amounts to a request to
        // remove it. Checking it agrees with the installed state, and no change is left to make.
        component.setInstalled();
        QVERIFY(component.isInstalled());
        QVERIFY(component.uninstallationRequested());
        QVERIFY(component.componentChangeRequested());
        component.setCheckState(Qt::Checked);
        QVERIFY(!component.uninstallationRequested());
        QVERIFY(!component.componentChangeRequested());

        component.setCheckState(Qt::Unchecked);
        // In updater mode an unchecked box means that the update is not wanted, not that the
        // component should go, so the same installed and unchecked component now requests nothing.
        m_core->setUpdater();
        QVERIFY(!component.uninstallationRequested());
        QVERIFY(!component.componentChangeRequested());
        component.setUpdateAvailable(true);
        // With an update available, a partial check is enough to request it; the box does not have
        // to be fully checked.
        component.setCheckState(Qt::PartiallyChecked);
        QVERIFY(component.updateRequested());

        component.setUninstalled();
        QVERIFY(component.isUninstalled());
        QVERIFY(!component.isInstalled());
    }

    void credentialsStayOutOfValues()
    {
        Component component(m_core.get());
        // The core has a value named Secret so that a password passed through placeholder
        // replacement would be noticed: it would come back as "preplaced". It has to be returned
        // exactly as given, and neither the user name nor the password may be readable through
        // value().
        m_core->setValue(QStringLiteral("Secret"), QStringLiteral("replaced"));
        component.setRepositoryCredentials(QStringLiteral("reader"), QStringLiteral("p@Secret@"));
        QCOMPARE(component.repositoryPassword(), QStringLiteral("p@Secret@"));
        QVERIFY(component.value(QStringLiteral("password")).isEmpty());
        QVERIFY(component.value(QStringLiteral("username")).isEmpty());
        QVERIFY(!component.variables().contains(QStringLiteral("password")));
    }

    void licenses_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("chosen");
        // The UI languages of de_DE are de, de-DE, de-Latn-DE: the first that
        // has a file wins.
        QTest::newRow("first-language") << "de_DE"
            << QStringList({"license_de-de.txt", "license_de.txt"}) << "license_de.txt";
        QTest::newRow("full-locale") << "de_DE" << QStringList({"license_de-de.txt"})
                                     << "license_de-de.txt";
        QTest::newRow("script-variant") << "de_DE" << QStringList({"license_de-latn.txt"})
                                        << "license_de-latn.txt";
        QTest::newRow("no-translation") << "de_DE" << QStringList() << "license.txt";
        // The untranslated file counts as the English one, so it is chosen for en_US even though a
        // file for that exact locale is there.
        QTest::newRow("english-first") << "en_US" << QStringList({"license_en-us.txt"})
                                       << "license.txt";
    }

    void licenses()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        SwitchesRestorer restorer;
        // Set before the package is loaded, because loading is what picks the translated file.
        QLocale::setDefault(QLocale(locale));

        QTemporaryDir meta;
        QVERIFY(writeFile(meta.filePath(QStringLiteral("corvid/license.txt")), "plain"));
        // Each translated file contains its own name, so the text that was loaded tells which file
        // was read; the untranslated one contains "plain".
        for (const QString &name : qAsConst(present))
            QVERIFY(writeFile(meta.filePath(QStringLiteral("corvid/") + name), name.toUtf8()));

        Component component(m_core.get());
        component.loadDataFromPackage(packageRecord(meta.path(), {
            {QStringLiteral("Name"), QStringLiteral("corvid")},
            {QStringLiteral("Licenses"), QVariantHash{{QStringLiteral("Terms"),
                QStringLiteral("license.txt")}}}}));
        const QPair<QString, QString> license = component.licenses().value(QStringLiteral("Terms"));
        // The first member stays the file name from the package record, whichever translation
        // supplied the text in the second.
        QCOMPARE(license.first, QStringLiteral("license.txt"));
        QCOMPARE(license.second, chosen == QLatin1String("license.txt") ? QStringLiteral("plain")
                                                                      : chosen);
    }

    // A licence file that is named but not there fails the loading. The record also carries a
    // version, to show that the component is not rolled back to an empty state by the failure.
    void missingLicense()
    {
        QTemporaryDir meta;
        Component component(m_core.get());
        try {
            component.loadDataFromPackage(packageRecord(meta.path(), {
                {QStringLiteral("Name"), QStringLiteral("corvid")},
                {QStringLiteral("Version"), QStringLiteral("2.0")},
                {QStringLiteral("Licenses"), QVariantHash{{QStringLiteral("Terms"),
                    QStringLiteral("gone.txt")}}}}));
            QFAIL("a missing licence file did not throw");
        } catch (const Error &error) {
            // Only the beginning of the message is compared, with the full path of the file filled
            // in, because the rest is the reason given by the system.
            QVERIFY2(error.message().startsWith(QStringLiteral(
                "Could not open the requested license file '%1'. Error: ")
                .arg(meta.filePath(QStringLiteral("corvid/gone.txt")))), qPrintable(error.message()));
        }
        // Values stored before the failure stay.
        QCOMPARE(component.value(QStringLiteral("Version")), QStringLiteral("2.0"));
    }

    // One row for each kind of name a package record can turn into a path: the component's own
    // name, a licence, a form, a translation and a script.
    void hostileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("fileValue");
        QTest::newRow("component-name") << "../evil" << "Licenses"
            << QVariant(QVariantHash{{QStringLiteral("Terms"), QStringLiteral("license.txt")}});
        QTest::newRow("licence-file") << "corvid" << "Licenses"
            << QVariant(QVariantHash{{QStringLiteral("Terms"), QStringLiteral("../outside.txt")}});
        QTest::newRow("form-file") << "corvid" << "UserInterfaces"
                                   << QVariant(QStringLiteral("../outside.ui"));
        // The list starts with a plain name, so checking only its first entry would not be enough.
        QTest::newRow("translation-file") << "corvid" << "Translations"
                                          << QVariant(QStringLiteral("de.qm, ../de.qm"));
        QTest::newRow("script-file") << "corvid" << "Script"
                                     << QVariant(QStringLiteral("../outside.js"));
    }

    void hostileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QVariant, fileValue);

        // The files the names point at exist, one level above the meta folder.
        QTemporaryDir root;
        const QString meta = root.filePath(QStringLiteral("meta"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("outside.txt")), "outside"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("outside.js")),
            "function Component() {}"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("outside.ui")), FormUi));
        QVERIFY(writeFile(meta + QStringLiteral("/corvid/x"), "x"));

        Component component(m_core.get());
        try {
            component.loadDataFromPackage(packageRecord(meta, {
                {QStringLiteral("Name"), name}, {key, fileValue}}));
            // Both calls stand in one try block, so the test accepts the refusal at either step,
            // when the record is read or when the script is loaded.
            component.loadComponentScript();
            QFAIL("a name leaving the meta folder was accepted");
        } catch (const Error &error) {
            // The wording matters: a mere failure to open a file would also be an Error, but would
            // not show that the name itself was refused.
            QVERIFY2(error.message().contains(QStringLiteral("not a plain file name")),
                qPrintable(error.message()));
        }
        // Nothing may be left behind by the refused record: no licence text, no form and no script
        // object.
        QVERIFY(component.licenses().isEmpty());
        QVERIFY(component.userInterfaces().isEmpty());
        QVERIFY(component.scriptContext().isUndefined());
    }

    // A meta folder as a repository delivers it: script, form, licence and a
    // translation compiled with lrelease.
    void metaFolderFixture()
    {
        if (!VnxTest::haveProgram(QStringLiteral("lrelease")))
            QSKIP("lrelease (qttools5-dev-tools) is not installed");
        SwitchesRestorer restorer;
        // German has to be the default locale before the package is loaded, so that de.qm is the
        // translation that applies.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));

        QTemporaryDir meta;
        const QString folder = meta.filePath(QStringLiteral("corvid"));
        QVERIFY(writeFile(folder + QStringLiteral("/ChoiceForm.ui"), FormUi));
        QVERIFY(writeFile(folder + QStringLiteral("/license.txt"), "Terms of use"));
        QVERIFY(writeFile(folder + QStringLiteral("/de.ts"), TranslationTs));
        QCOMPARE(VnxTest::run(QStringLiteral("lrelease"), {folder + QStringLiteral("/de.ts"),
            QStringLiteral("-qm"), folder + QStringLiteral("/de.qm")}), 0);
        // Each part of the script leaves a mark. Greeting shows that the translation is already in
        // place while the constructor runs. Retranslated shows that loading the script also calls
        // retranslateUi(), which the test never does itself. The last line reaches a widget inside
        // the form by its object name.
        QVERIFY(writeFile(folder + QStringLiteral("/installscript.js"),
            "function Component() {\n"
            "    component.setValue(\"Greeting\", qsTranslate(\"FixtureScript\", \"Hello\"));\n"
            "}\n"
            "Component.prototype.retranslateUi = function() {\n"
            "    component.setValue(\"Retranslated\", \"yes\");\n"
            "    component.userInterface(\"ChoiceForm\").pathEdit.text = \"from script\";\n"
            "}\n"));

        Component component(m_core.get());
        NO_THROW(component.loadDataFromPackage(packageRecord(meta.path(), {
            {QStringLiteral("Name"), QStringLiteral("corvid")},
            {QStringLiteral("Script"), QStringLiteral("installscript.js")},
            {QStringLiteral("UserInterfaces"), QStringLiteral("ChoiceForm.ui")},
            {QStringLiteral("Translations"), QStringLiteral("de.qm")},
            {QStringLiteral("Licenses"), QVariantHash{{QStringLiteral("Terms"),
                QStringLiteral("license.txt")}}}})));
        QCOMPARE(component.userInterfaces(), QStringList(QStringLiteral("ChoiceForm")));
        QCOMPARE(component.licenses().value(QStringLiteral("Terms")).second,
            QStringLiteral("Terms of use"));
        // Asked before the script is loaded: reading the package data alone installs the
        // translation for the whole application.
        QCOMPARE(QCoreApplication::translate("FixtureScript", "Hello"), QStringLiteral("Hallo"));

        // The signal comes from loadComponentScript(), not from reading the package data, so the
        // spy is created between the two.
        QSignalSpy loaded(&component, &Component::loaded);
        NO_THROW(component.loadComponentScript());
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(component.value(QStringLiteral("Greeting")), QStringLiteral("Hallo"));
        QCOMPARE(component.value(QStringLiteral("Retranslated")), QStringLiteral("yes"));
        // Looks at the real line edit instead of asking the script, so the text set there must
        // have arrived in the widget that the component hands out.
        auto edit = component.userInterface(QStringLiteral("ChoiceForm"))
            ->findChild<QLineEdit *>(QStringLiteral("pathEdit"));
        QVERIFY(edit);
        QCOMPARE(edit->text(), QStringLiteral("from script"));
    }

    void formDeletedElsewhere()
    {
        QTemporaryDir meta;
        QVERIFY(writeFile(meta.filePath(QStringLiteral("corvid/ChoiceForm.ui")), FormUi));
        auto component = new Component(m_core.get());
        component->loadDataFromPackage(packageRecord(meta.path(), {
            {QStringLiteral("Name"), QStringLiteral("corvid")},
            {QStringLiteral("UserInterfaces"), QStringLiteral("*.ui")}}));
        // The form is deleted behind the component's back. Afterwards the lookup has to give null,
        // not a dangling pointer, and deleting the component must not delete the form again.
        delete component->userInterface(QStringLiteral("ChoiceForm"));
        QCOMPARE(component->userInterface(QStringLiteral("ChoiceForm")), nullptr);
        delete component;
    }

    // A component that goes asks the wizard to drop the page and the page
    // item of each of its forms first, and deletes only the forms still there.
    void destructionRemovesPages_data()
    {
        QTest::addColumn<bool>("byCore");
        QTest::addColumn<bool>("receiverDeletesPage");
        QTest::addColumn<bool>("receiverAsksCore");
        QTest::addColumn<QStringList>("requests");
        // Listed in sorted order, items before pages, because the test sorts what it received
        // before comparing.
        const QStringList both{"item:ChoiceForm", "item:PathForm", "page:ChoiceForm",
            "page:PathForm"};
        QTest::newRow("component-deleted") << false << false << false << both;
        QTest::newRow("core-destroyed") << true << false << false << both;
        // As a wizard that owned the page: no item request, no second delete.
        QTest::newRow("page-deleted-by-receiver") << false << true << false
            << QStringList{"page:ChoiceForm", "page:PathForm"};
        // A wizard that looks the core up on the request, while the core goes:
        // its lists are already empty, everything else still answers.
        QTest::newRow("core-destroyed-receiver-asks-core") << true << false << true
            << QStringList{"item:ChoiceForm:0:-:/opt/corvid", "item:PathForm:0:-:/opt/corvid",
                "page:ChoiceForm:0:-:/opt/corvid", "page:PathForm:0:-:/opt/corvid"};
    }

    void destructionRemovesPages()
    {
        QFETCH(bool, byCore);
        QFETCH(bool, receiverDeletesPage);
        QFETCH(bool, receiverAsksCore);
        QFETCH(QStringList, requests);

        QTemporaryDir meta;
        QVERIFY(writeFile(meta.filePath(QStringLiteral("corvid/ChoiceForm.ui")), FormUi));
        // The second form is made from the same text with class and object name replaced, so the
        // two can be told apart in the requests. The wildcard in the record below loads both
        // files.
        QVERIFY(writeFile(meta.filePath(QStringLiteral("corvid/PathForm.ui")),
            QByteArray(FormUi).replace("ChoiceForm", "PathForm")));
        auto component = new Component(m_core.get());
        NO_THROW(component->loadDataFromPackage(packageRecord(meta.path(), {
            {QStringLiteral("Name"), QStringLiteral("corvid")},
            {QStringLiteral("UserInterfaces"), QStringLiteral("*.ui")}})));
        // These pointers watch the forms without owning them and show at the end whether both were
        // deleted.
        const QPointer<QWidget> choice = component->userInterface(QStringLiteral("ChoiceForm"));
        const QPointer<QWidget> path = component->userInterface(QStringLiteral("PathForm"));
        QVERIFY(choice && path);

        // The unique pointer is null while the core is destroyed.
        PackageManagerCore *core = m_core.get();
        core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/corvid"));
        // Builds one entry for a request, such as "page:ChoiceForm". When the receiver asks the
        // core, three answers follow: how many components it lists, + or - for finding corvid by
        // name, and the target folder, as in "page:ChoiceForm:0:-:/opt/corvid".
        auto describe = [&](const QString &kind, QWidget *widget) {
            QString text = kind + widget->objectName();
            if (receiverAsksCore) {
                text += QStringLiteral(":%1:%2:%3").arg(
                    core->components(PackageManagerCore::All).count())
                    .arg(core->componentByName(QStringLiteral("corvid")) ? "+" : "-")
                    .arg(core->value(QStringLiteral("TargetDir")));
            }
            return text;
        };

        // The context object of both connections. The lambdas refer to locals of this function,
        // while the core outlives it in rows that delete only the component; the connections end
        // when the receiver goes out of scope.
        QObject receiver;
        QStringList received;
        connect(core, &PackageManagerCore::wizardPageRemovalRequested, &receiver,
            [&](QWidget *widget) {
                // The entry is recorded before the widget may be deleted, since describe() reads
                // its object name.
                received << describe(QStringLiteral("page:"), widget);
                if (receiverDeletesPage)
                    delete widget;
            });
        connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, &receiver,
            [&](QWidget *widget) { received << describe(QStringLiteral("item:"), widget); });

        // Appending the component as a root hands it to the core, so destroying the core deletes
        // it. In the other rows the component was never handed over and is deleted here.
        if (byCore) {
            m_core->appendRootComponent(component);
            m_core.reset();
        } else {
            delete component;
        }
        // Makes the comparison independent of the order in which the requests for the two forms
        // arrive.
        received.sort();
        QCOMPARE(received, requests);
        // Both forms must be gone in every row, whether the receiver or the component deleted
        // them.
        QVERIFY(!choice && !path);
    }

    void brokenForm()
    {
        QTemporaryDir meta;
        // The text breaks off inside a tag, so the form cannot be parsed. The error has to name
        // the file as the package record does, and the reader's own reason may follow it.
        QVERIFY(writeFile(meta.filePath(QStringLiteral("corvid/broken.ui")), "<ui><widget"));
        Component component(m_core.get());
        try {
            component.loadDataFromPackage(packageRecord(meta.path(), {
                {QStringLiteral("Name"), QStringLiteral("corvid")},
                {QStringLiteral("UserInterfaces"), QStringLiteral("broken.ui")}}));
            QFAIL("a broken form loaded");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(
                QStringLiteral("Could not load the requested UI file 'broken.ui'. Error: ")),
                qPrintable(error.message()));
        }
    }

    void scriptErrorLine()
    {
        QTemporaryDir meta;
        QVERIFY(writeFile(meta.filePath(QStringLiteral("corvid/installscript.js")),
            "function Component() {\n"
            "    var ok = 1;\n"
            "    undefinedFunctionOnLineThree();\n"
            "}\n"));
        Component component(m_core.get());
        component.loadDataFromPackage(packageRecord(meta.path(), {
            {QStringLiteral("Name"), QStringLiteral("corvid")},
            {QStringLiteral("Script"), QStringLiteral("installscript.js")}}));
        try {
            component.loadComponentScript();
            QFAIL("a failing constructor loaded");
        } catch (const Error &error) {
            QVERIFY2(error.message().contains(QStringLiteral("undefinedFunctionOnLineThree")),
                qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("at line 3")),
                qPrintable(error.message()));
        }
        // A constructor that throws leaves no half-built script object behind.
        QVERIFY(component.scriptContext().isUndefined());
    }

    void nameWithQuoteBindsByObject()
    {
        QTemporaryDir meta;
        // The apostrophe and the hyphens would break script code that had the name pasted in, as
        // quoted text or as an identifier. The script must still find its own component, which it
        // proves by storing the name it reads.
        const QString name = QStringLiteral("it's-a-name");
        QVERIFY(writeFile(meta.filePath(name + QStringLiteral("/installscript.js")),
            "function Component() { component.setValue(\"Seen\", component.name); }\n"
            "Component.prototype.isDefault = function() { return true; }\n"));
        Component component(m_core.get());
        component.loadDataFromPackage(packageRecord(meta.path(), {
            {QStringLiteral("Name"), name},
            {QStringLiteral("Default"), QStringLiteral("script")},
            {QStringLiteral("Script"), QStringLiteral("installscript.js")}}));
        component.loadComponentScript();
        QCOMPARE(component.value(QStringLiteral("Seen")), name);
        // The counterpart of the row script-without-script in isDefault_data(): with Default set
        // to "script" and a script loaded, the script's function decides.
        QVERIFY(component.isDefault());
    }

    void isDefaultScriptThrows()
    {
        QTemporaryDir meta;
        QVERIFY(writeFile(meta.filePath(QStringLiteral("corvid/installscript.js")),
            "function Component() {}\n"
            "Component.prototype.isDefault = function() { throw new Error(\"no default\"); }\n"));
        // The failure is reported in a message box, which would wait for a person without an
        // automatic answer. This also replaces the Cancel that isDefault() registered for the same
        // box earlier in the run.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("isDefaultError"),
            QMessageBox::Ok);
        Component component(m_core.get());
        component.loadDataFromPackage(packageRecord(meta.path(), {
            {QStringLiteral("Name"), QStringLiteral("corvid")},
            {QStringLiteral("Default"), QStringLiteral("script")},
            {QStringLiteral("Script"), QStringLiteral("installscript.js")}}));
        component.loadComponentScript();
        // An exception in the script counts as not default. Asking again must give the same
        // answer, so one failure does not upset later calls.
        QVERIFY(!component.isDefault());
        QVERIFY(!component.isDefault());
    }

private:
    // Made by init() for each test function or row; destructionRemovesPages() may empty it
    // earlier.
    std::unique_ptr<PackageManagerCore> m_core;
    // Set once in initTestCase() and shared by all tests, so files left there are seen by later
    // rows.
    QString m_target;
};

// The variant with a QApplication is needed because the forms are widgets. The main function it
// expands to moves the environment into the sandbox before the application object exists, and that
// sandbox is where initTestCase() puts the target folder.
VNX_TEST_MAIN(tst_Component)

#include "tst_component.moc"
