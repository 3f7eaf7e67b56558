/*
 * Writes small repositories and installed-packages records into a temporary folder, lets a core
 * build its component trees from them and checks the result in installer, package manager and
 * updater mode. A test describes its packages, writeRepo() puts them on disk, createCore() makes a
 * core that knows the repositories and its target folder, and a fetch does the work; status, error
 * text, tree shape and component values are compared afterwards. Repositories and records must be
 * on disk before the fetch, and the folder has to outlive the core.
 */
#include "components/component.h"
#include "config/repository.h"
#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "gui/messageboxhandler.h"

#include "support/repositorywriter.h"
#include "testfiles.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QTemporaryDir>

#include <memory>

using namespace Varnix;

namespace {

// values carries whatever else a test needs, such as Replaces or ReleaseDate. Archives are not set
// here; a test adds them to the package it gets back.
VnxTest::TestPackage package(const QString &name, const QString &version = QStringLiteral("1.0.0"),
    const QMap<QString, QString> &values = {})
{
    VnxTest::TestPackage p;
    p.name = name;
    p.version = version;
    p.values = values;
    return p;
}

// An installed-packages record: name, version, last update date.
struct Installed
{
    QString name;
    QString version;
    // Lies before the release date a test package has by default and after 2023-01-01, the release
    // of c in updaterTree(). A record that leaves it out can therefore be updated to a default
    // package of a higher version.
    QString lastUpdate = QStringLiteral("2023-06-01");
};

QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

// Works on a copy, for comparisons where the order of the components is not what is tested.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Component trees built from repositories written for each test, for the
// installer, the package manager and the updater.
class tst_ComponentTrees : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant, so the list type has to be registered
        // before a spy is made.
        qRegisterMetaType<QList<Varnix::Component *>>();
        QVERIFY2(VnxTest::haveProgram(QStringLiteral("7zz")),
            "7zz (package 7zip) makes the repositories");
        QVERIFY(VnxTest::registerInstallerConfig());
        // Boxes answer themselves: a test never waits for a person.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
    }

    void init()
    {
        // A new folder for each row, so no components.xml from an earlier row can be found in it.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        // The core goes first, while its target folder and repositories still exist; destroying
        // the QTemporaryDir removes them.
        m_core.reset();
        m_dir.reset();
    }

    void installerTree()
    {
        VnxTest::TestRepository first;
        // a stands ahead of z here, so z can come first among the roots through its priority of 5
        // against 1 and not by chance. z also needs d from the second repository, so dependencies
        // can be resolved only after both have been read.
        first.packages = {
            package("a", "1.0.0", {{"SortingPriority", "1"}}),
            package("a.b.c", "1.0.0", {{"Default", "true"}}),
            package("z", "1.0.0", {{"SortingPriority", "5"}, {"Dependencies", "d"},
                {"inheritVersionFrom", "z"}}),
        };
        first.packages[0].archives.insert("content.7z", {{"bin/a", "a"}});
        VnxTest::TestRepository second;
        second.checksum = QStringLiteral("false");
        second.packages = {package("d", "2.0.0", {{"ForcedInstallation", "true"}}),
            package("e", "1.0.0", {{"inheritVersionFrom", "d"}})};
        createCore(BinaryContent::InstallerMarker, {writeRepo("first", first),
            writeRepo("second", second)});

        // Attached before the fetch, since a spy misses what was emitted earlier. One emission
        // means the tree was announced once.
        QSignalSpy reset(m_core.get(), &PackageManagerCore::finishAllComponentsReset);
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Success));
        QCOMPARE(reset.count(), 1);

        // Roots by priority; a.b.c finds a although a.b does not exist.
        QCOMPARE(names(m_core->components(PackageManagerCore::Root)),
            QStringList({"z", "a", "d", "e"}));
        Component *abc = m_core->componentByName("a.b.c");
        QVERIFY(abc);
        QCOMPARE(abc->parentComponent(), m_core->componentByName("a"));

        // Initial states: default and forced checked, the rest not.
        QCOMPARE(abc->checkState(), Qt::Checked);
        // ForcedInstallation does two things: it checks d, as Default does for a.b.c, and it makes
        // d uncheckable, so the choice cannot be undone.
        Component *d = m_core->componentByName("d");
        QCOMPARE(d->checkState(), Qt::Checked);
        QVERIFY(!d->isCheckable());
        QCOMPARE(m_core->componentByName("z")->checkState(), Qt::Unchecked);
        QVERIFY(!m_core->componentByName("a")->isInstalled());

        // Archives to fetch, with the version prefix, from their repository.
        Component *a = m_core->componentByName("a");
        QCOMPARE(a->downloadableArchives(), QStringList("1.0.0content.7z"));
        QCOMPARE(a->repositoryUrl(), QUrl::fromLocalFile(m_dir->filePath("first")));

        // Display versions: inherited, and "invalid" for a self-reference.
        QCOMPARE(m_core->componentByName("e")->value("RemoteDisplayVersion"),
            QStringLiteral("2.0.0"));
        QCOMPARE(m_core->componentByName("z")->value("RemoteDisplayVersion"),
            QStringLiteral("invalid"));

        // Each repository's Checksum element decides for its own archives.
        QVERIFY(m_core->testChecksum(QUrl::fromLocalFile(m_dir->filePath("first"))));
        QVERIFY(!m_core->testChecksum(QUrl::fromLocalFile(m_dir->filePath("second"))));

        // What the initial selection installs, in dependency order.
        QVERIFY(m_core->calculateComponentsToInstall());
        // Roots ahead of descendants, as the lists give them.
        QCOMPARE(names(m_core->orderedComponentsToInstall()), QStringList({"d", "a.b.c"}));
    }

    // Dependencies are checked while the tree is built, not at the selection: nothing has been
    // chosen here, and the missing one still fails the fetch.
    void unresolvedDependencyFailsTheBuild()
    {
        VnxTest::TestRepository repository;
        repository.packages = {package("a", "1.0.0", {{"Dependencies", "gone"}})};
        createCore(BinaryContent::InstallerMarker, {writeRepo("repo", repository)});

        // Must come before the fetch, which prints this text as a warning and also keeps it as the
        // error of the core.
        QTest::ignoreMessage(QtWarningMsg, "Cannot find missing dependency 'gone' for 'a'.");
        QVERIFY(!m_core->fetchRemotePackagesTree());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(m_core->error(), QStringLiteral("Cannot find missing dependency 'gone' for 'a'."));
    }

    // The core puts its own words in front of what the finder reported, and both parts must be in
    // error().
    void invalidRepositoryNamesItsFault()
    {
        VnxTest::TestRepository repository;
        repository.packages = {package("a")};
        const QUrl url = writeRepo("repo", repository);
        const QString updates = url.toLocalFile() + QLatin1String("/Updates.xml");
        QByteArray xml = VnxTest::fileContents(updates);
        // Makes sure there is something to cut out. Without it, replace() could leave the file
        // valid and the test would check another case. writeRepo() gave the repository this name.
        QVERIFY(xml.contains("<ApplicationName>Corvid</ApplicationName>"));
        xml.replace("<ApplicationName>Corvid</ApplicationName>", "");
        QVERIFY(VnxTest::writeTestFile(updates, xml));
        // A valid source beside it lets the finder's run succeed, which
        // clears the text it reported for the invalid one.
        createCore(BinaryContent::InstallerMarker, {url, writeRepo("empty", VnxTest::TestRepository{})});

        QVERIFY(!m_core->fetchRemotePackagesTree());
        QCOMPARE(m_core->error(), QStringLiteral("Could not retrieve remote tree: Updates.xml contains "
            "invalid content: ApplicationName element is missing."));
    }

    void refusedModes_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("error");
        // The mode alone is the reason for the refusal here, so no repository is needed.
        QTest::newRow("remote-uninstaller") << qint64(BinaryContent::UninstallerMarker) << false
            << "Application running in Uninstaller mode!";
        QTest::newRow("local-installer") << qint64(BinaryContent::InstallerMarker) << true
            << "Application not running in Package Manager mode!";
        // The mode is right and components.xml exists, but createCore() has written it without a
        // single package.
        QTest::newRow("local-nothing-installed") << qint64(BinaryContent::PackageManagerMarker)
            << true << "No installed packages found.";
    }

    void refusedModes()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, local);
        QFETCH(QString, error);
        createCore(marker, {});
        // local picks the fetch to call. Either one must return false and leave both Failure and
        // the reason in the core.
        QVERIFY(!(local ? m_core->fetchLocalPackagesTree() : m_core->fetchRemotePackagesTree()));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(m_core->error(), error);
    }

    void localTree()
    {
        // No repository is given, so the tree comes from the records alone. The names decide its
        // shape: a.b goes below a, which leaves a and c as roots.
        createCore(BinaryContent::PackageManagerMarker, {},
            {{"a", "1.0.0"}, {"a.b", "1.1.0"}, {"c", "3.0"}});
        QVERIFY2(m_core->fetchLocalPackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Success));
        QCOMPARE(sorted(names(m_core->components(PackageManagerCore::Root))),
            QStringList({"a", "c"}));
        Component *ab = m_core->componentByName("a.b");
        QCOMPARE(ab->parentComponent(), m_core->componentByName("a"));
        QVERIFY(ab->isInstalled());
        // Checked because it is installed; nobody has selected it.
        QCOMPARE(ab->checkState(), Qt::Checked);
        QCOMPARE(ab->value("DisplayVersion"), QStringLiteral("1.1.0"));
    }

    void packageManagerTree()
    {
        VnxTest::TestRepository repository;
        // Four cases in one tree: a is installed at 1.0.0 and offered at 2.0.0, n takes over from
        // the installed old, fresh is offered but not installed, and gone is installed but not
        // offered.
        repository.packages = {package("a", "2.0.0"), package("n", "1.0.0", {{"Replaces", "old"}}),
            package("fresh")};
        createCore(BinaryContent::PackageManagerMarker, {writeRepo("repo", repository)},
            {{"a", "1.0.0"}, {"old", "0.5"}, {"gone", "1.0"}});
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));

        // Installed ones are checked; one no repository offers is still listed.
        QCOMPARE(sorted(names(m_core->components(PackageManagerCore::Root))),
            QStringList({"a", "fresh", "gone", "n"}));
        Component *a = m_core->componentByName("a");
        QVERIFY(a->isInstalled());
        QCOMPARE(a->value("InstalledVersion"), QStringLiteral("1.0.0"));
        QCOMPARE(a->checkState(), Qt::Checked);
        QVERIFY(!m_core->componentByName("fresh")->isInstalled());

        // The replacing component counts as installed with the old version;
        // the replaced one sits in the replacements only.
        Component *n = m_core->componentByName("n");
        QVERIFY(n->isInstalled());
        QCOMPARE(n->value("InstalledVersion"), QStringLiteral("0.5"));
        QVERIFY(!m_core->componentByName("old"));
        QCOMPARE(names(m_core->components(PackageManagerCore::Replacements)),
            QStringList("old"));
    }

    void packageManagerForceUpdate_data()
    {
        QTest::addColumn<QString>("installedVersion");
        // Compared with the release date of core, which is the default one and falls between
        // 2023-06-01 and 2024-06-01. The earlier date therefore forces the update and the later
        // one does not.
        QTest::addColumn<QString>("lastUpdate");
        QTest::addColumn<bool>("forced");
        // With an empty version no record is written for core, so the date has no effect. An
        // essential package that is missing is forced just like an outdated one.
        QTest::newRow("not-installed") << QString() << "2023-06-01" << true;
        QTest::newRow("newer-released-later") << "1.0.0" << "2023-06-01" << true;
        QTest::newRow("newer-but-updated-since") << "1.0.0" << "2024-06-01" << false;
        // The repository offers 2.0.0 as well, so there is nothing higher to force, although the
        // date would allow it.
        QTest::newRow("same-version") << "2.0.0" << "2023-06-01" << false;
    }

    void packageManagerForceUpdate()
    {
        QFETCH(QString, installedVersion);
        QFETCH(QString, lastUpdate);
        QFETCH(bool, forced);

        VnxTest::TestRepository repository;
        repository.packages = {package("core", "2.0.0", {{"Essential", "True"}}),
            package("x")};
        // x is installed in each row, so the records are not empty even when core has none.
        QList<Installed> installed{{"x", "1.0.0"}};
        if (!installedVersion.isEmpty())
            installed.append({"core", installedVersion, lastUpdate});
        createCore(BinaryContent::PackageManagerMarker, {writeRepo("repo", repository)},
            installed);

        // A forced update makes the fetch return false although the tree has been built. The
        // status tells the caller that this is ForceUpdate and not Failure.
        QCOMPARE(m_core->fetchRemotePackagesTree(), !forced);
        QCOMPARE(m_core->status(),
            int(forced ? PackageManagerCore::ForceUpdate : PackageManagerCore::Success));
        if (forced) {
            QCOMPARE(m_core->error(), QStringLiteral("There is an important update available, "
                "please run the updater first."));
        }
        // Built either way.
        QVERIFY(m_core->componentByName("core"));
    }

    void updaterTree_data()
    {
        QTest::addColumn<bool>("essential");
        QTest::newRow("plain-updates") << false;
        QTest::newRow("essential-update-first") << true;
    }

    void updaterTree()
    {
        QFETCH(bool, essential);
        VnxTest::TestRepository repository;
        // Against the records below, a rises from 1.0.0 to 2.0.0 and is an update, while b has the
        // same version. c is higher, but its release on 2023-01-01 is older than its last update
        // on 2023-06-01. n replaces the installed old; unrelated is not installed and replaces
        // nothing.
        repository.packages = {
            package("a", "2.0.0"),
            package("b", "1.0.0"),
            package("c", "1.5.0", {{"ReleaseDate", "2023-01-01"}}),
            package("n", "1.0.0", {{"Replaces", "old"}}),
            package("unrelated", "1.0.0"),
        };
        // e has no record either, yet unlike unrelated it is offered, because it is essential.
        if (essential)
            repository.packages.append(package("e", "1.0.0", {{"Essential", "true"}}));
        createCore(BinaryContent::UpdaterMarker, {writeRepo("repo", repository)},
            {{"a", "1.0.0"}, {"b", "1.0.0"}, {"c", "1.0.0"}, {"old", "0.1"}});

        // The updater announces its components with a signal of its own, not with the one watched
        // in installerTree().
        QSignalSpy reset(m_core.get(), &PackageManagerCore::finishUpdaterComponentsReset);
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(reset.count(), 1);

        // Higher versions released after the last update, and what replaces
        // an installed package; c was updated after its release.
        QStringList expected{"a", "n"};
        if (essential)
            expected.prepend("e");
        // Both sides are sorted, as the test is about which updates are offered and not about
        // their order.
        QCOMPARE(sorted(names(m_core->components(PackageManagerCore::Root))), sorted(expected));
        // Updates are listed flat, so there are roots and nothing below them.
        QVERIFY(m_core->components(PackageManagerCore::Descendants).isEmpty());
        QCOMPARE(names(m_core->components(PackageManagerCore::Replacements)), QStringList("old"));
        QVERIFY(m_core->componentByName("b"));   // a dependency, not an update
        QVERIFY(m_core->componentByName("b")->isInstalled());

        Component *a = m_core->componentByName("a");
        QCOMPARE(a->value("InstalledVersion"), QStringLiteral("1.0.0"));
        if (essential) {
            // The essential update alone: the others wait, disabled.
            QCOMPARE(a->checkState(), Qt::Unchecked);
            QVERIFY(!a->isEnabled());
            QCOMPARE(m_core->componentByName("e")->checkState(), Qt::Checked);
            QVERIFY(m_core->componentByName("e")->isEnabled());
        } else {
            QCOMPARE(a->checkState(), Qt::Checked);
            QVERIFY(a->isEnabled());
        }

        QVERIFY(m_core->calculateComponentsToInstall());
        // Follows from the check states: with the essential update a and n are left out and e
        // remains alone, without it both are installed.
        QStringList toInstall = names(m_core->orderedComponentsToInstall());
        QCOMPARE(sorted(toInstall), essential ? QStringList("e") : QStringList({"a", "n"}));
    }

private:
    // Takes the repository by value, so setting the application name leaves the caller's copy
    // alone. name becomes a folder in m_dir: it must differ between the repositories of one test
    // and must not be "target", which createCore() uses. A write error is printed, and the URL is
    // returned all the same.
    QUrl writeRepo(const QString &name, VnxTest::TestRepository repository)
    {
        repository.applicationName = QStringLiteral("Corvid");
        const QString path = m_dir->filePath(name);
        const QString error = VnxTest::writeRepository(path, repository);
        if (!error.isEmpty())
            qWarning().noquote() << error;
        return QUrl::fromLocalFile(path);
    }

    // Prepares m_core but fetches nothing, so a test can still attach a spy or announce an
    // expected warning.
    void createCore(qint64 marker, const QList<QUrl> &repositories,
        const QList<Installed> &installed = {})
    {
        const QString target = m_dir->filePath(QStringLiteral("target"));
        QDir().mkpath(target);
        // An installer starts without records and gets no file. The other modes get one even when
        // installed is empty, which local-nothing-installed relies on.
        if (marker != BinaryContent::InstallerMarker) {
            QByteArray xml = "<Packages><ApplicationName>Corvid</ApplicationName>"
                             "<ApplicationVersion>3.0</ApplicationVersion>";
            for (const Installed &package : installed) {
                // The text goes into the XML unescaped, so names, versions and dates must not
                // contain characters such as < or &.
                xml += "<Package><Name>" + package.name.toUtf8() + "</Name><Version>"
                    + package.version.toUtf8() + "</Version><LastUpdateDate>"
                    + package.lastUpdate.toUtf8() + "</LastUpdateDate>"
                    "<InstallDate>2023-01-01</InstallDate></Package>";
            }
            xml += "</Packages>";
            // Closed at the end of this block, which writes out what is still buffered before the
            // core is made.
            QFile file(target + QLatin1String("/components.xml"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size());
        }
        m_core.reset(new PackageManagerCore(marker));
        // Has to be set before a fetch, because this is the folder in which the installed packages
        // are looked up.
        m_core->setValue(QStringLiteral("TargetDir"), target);
        // A QSet keeps no order, so no test may depend on which repository is read first.
        QSet<Repository> set;
        for (const QUrl &url : repositories)
            set.insert(Repository(url, true));
        m_core->updateSettings([&set](Settings &settings) {
            settings.setDefaultRepositories(set);
        });
    }

    // Declared before m_core, so that member destruction also takes the core first and the folder
    // last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PackageManagerCore> m_core;
};

VNX_TEST_MAIN(tst_ComponentTrees)
#include "tst_componenttrees.moc"
