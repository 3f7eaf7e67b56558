// Builds the installer's component tree from three local repositories for a
// growing number of packages and prints, per size, what each step cost:
//
//   fetch    the metadata job (Updates.xml files and meta archives)
//   parse    update sources and the update finder
//   tree     components, parents, check states, dependency check, checker
//   scripts  component scripts (one package in ten has one)
//   model    the component model's reset over the whole tree
//   calc     both calculators over everything
//
// and, beside them, the component model's operations (expand everything in
// a view, check a root of 1,000 children, filter through a proxy), one
// check-state change in package manager mode with every package installed,
// and each measurement's peak resident size. Then the growth of every step
// per n log n from the smallest size to the largest.
//
// With --base, the same measurements run with a second build of this
// benchmark (made from an earlier state of the code) in the same run,
// alternating, and the results of both (install order and reasons,
// uninstall sets, check states) must be equal.
//
// With --http, the metadata fetch alone runs over loopback http (nginx) for
// 2,500 and 10,000 packages (and 50,000 with --large), each in a child.
//
//   bench_componenttree [--repos DIR] [--base PROGRAM] [--base-max N]
//                       [--http] [--large] [sizes...]
//
// The repositories are written once into DIR (a temporary folder without
// --repos) and reused by later runs that name the same folder.

#include "components/component.h"
#include "components/componentmodel.h"
#include "config/repository.h"
#include "config/settings.h"
#include "core/installercalculator.h"
#include "core/packagemanagercore.h"
#include "core/uninstallercalculator.h"
#include "foundation/binarycontent.h"
#include "gui/messageboxhandler.h"
#include "repositories/metadatajob.h"

#include "benchprocess.h"
#include "support/repositorywriter.h"
#include "testservers.h"
#include "vnxtest.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTreeView>
#include <QtXml/QDomDocument>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace Varnix;

namespace {

// The sizes are split over this many repositories by whole division, so a requested 1,000 becomes
// 333 packages in each and 999 in the tree.
const int Repositories = 3;
// A root and its children occupy GroupSize + 1 consecutive package indices. Changing this, or one
// of the next two constants, does not make a reused repository folder stale by itself: the marker
// file records the number of packages per repository and nothing else.
const int GroupSize = 1000; // children of one root
const int BlockSize = 50;   // a dependency chain within a group
// The merge finds the chunk folders again by stepping through the same multiples of this value
// that named them when they were written.
const int ChunkSize = 250;  // packages written by one worker

// Shared by the parent and the child modes. In a child these lines are also the protocol: the
// parent captures them and looks for the words "figures" or "fetched", so the order of fields in
// those two lines must match the code that reads them.
QTextStream out(stdout);

using VnxBench::die;

// The one place where the name of a child is formed, so that a dependency on a package and the
// package itself get the same spelling. The measurements rely on it too: they look for ".p1",
// ".p7" and "r0g0.p3".
QString childName(int r, int group, int member)
{
    return QStringLiteral("r%1g%2.p%3").arg(r).arg(group).arg(member);
}

// Package i of repository r (of count): roots "r<r>g<g>", each with up to
// 1,000 children "r<r>g<g>.p<m>". Within blocks of 50 children each depends
// on the one before it, except every twentieth, which instead auto-depends
// on the block's last child; nothing depends on an auto-dependent one. One
// package in three is a default one, one in ten has a script.
VnxTest::TestPackage package(int r, int i, int count)
{
    // Index i runs through the root first and then its children. With 1,001 members, i = 1001 is
    // member 0 of group 1, so it is the root "r0g1", and i = 1002 is its first child "r0g1.p1".
    const int members = GroupSize + 1;
    const int group = i / members;
    const int member = i % members;
    VnxTest::TestPackage p;
    const QString root = QStringLiteral("r%1g%2").arg(r).arg(group);
    p.name = member == 0 ? root : childName(r, group, member);
    if (member > 0) {
        // Children count from 1, hence the shift by one on both sides of the division: member 73
        // gives (72 / 50) * 50 + 1 = 51, the start of the block 51 to 100.
        const int blockStart = ((member - 1) / BlockSize) * BlockSize + 1;
        // The last group can be short. With count = 333 the group has 333 members, its last child
        // is p332, and the block that starts at 301 ends there instead of at 350.
        const int inGroup = qMin(members, count - group * members);
        const int blockLast = qMin(blockStart + BlockSize - 1, inGroup - 1);
        // In the block 51 to 100 this takes p71 and p91, which both auto-depend on p100. The last
        // child is excluded because it would otherwise auto-depend on itself; it then joins the
        // chain like its neighbours.
        if (member > blockStart && (member - blockStart) % 20 == 0 && member != blockLast) {
            p.values.insert(QStringLiteral("AutoDependOn"), childName(r, group, blockLast));
        } else if (member > blockStart) {
            // The chain steps over an auto-dependent child: p72 would depend on p71, so it goes on
            // to p70. A dependency thus points to a smaller index in the same block, and a
            // repository cut down to its first packages still holds the target of each
            // "Dependencies" value. An "AutoDependOn" points forward and may name a package beyond
            // the cut.
            int previous = member - 1;
            if (previous > blockStart && (previous - blockStart) % 20 == 0 && previous != blockLast)
                --previous;
            p.values.insert(QStringLiteral("Dependencies"), childName(r, group, previous));
        }
    }
    // This goes by the package index and not by the member number, so the pattern shifts from
    // group to group. Roots are left out and get no default of their own.
    if (i % 3 == 0 && member > 0)
        p.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
    // Seven different priorities, 0 to 6, repeat among the children, so siblings are not already
    // listed in order of priority.
    p.values.insert(QStringLiteral("SortingPriority"), QString::number(i % 7));
    // The script sets a value on the installer, and that is how watch() notices when scripts have
    // run. It uses the package's own name as the value, so two scripts do not set the same text
    // one after the other.
    if (i % 10 == 5) {
        p.script = QStringLiteral("installscript.qs");
        p.metaFiles.insert(p.script, "function Component() { installer.setValue(\"BenchScript\", \""
            + p.name.toUtf8() + "\"); }\n");
    }
    return p;
}

// Writes the full repositories of count packages each, in chunks on all
// workers, then merges the chunks' files into one repository each.
void writeFullRepositories(const QString &root, int perRepository)
{
    // A half-open range of package indices, first included and last not. 6,667 packages give 27
    // chunks per repository, the last of them from 6,500 to 6,667.
    struct Chunk { int r; int first; int last; };
    QList<Chunk> chunks;
    for (int r = 0; r < Repositories; ++r) {
        for (int first = 0; first < perRepository; first += ChunkSize)
            chunks.append({r, first, qMin(first + ChunkSize, perRepository)});
    }
    // Each chunk is written as a small repository in its own folder, so the workers share no file.
    // The package is still generated with the total perRepository, not the chunk's size, because
    // the end of a group and of its last block depend on the total.
    std::function<QString(const Chunk &)> write = [&root, perRepository](const Chunk &chunk) {
        VnxTest::TestRepository repo;
        repo.applicationName = QStringLiteral("Bench");
        for (int i = chunk.first; i < chunk.last; ++i)
            repo.packages.append(package(chunk.r, i, perRepository));
        return VnxTest::writeRepository(QStringLiteral("%1/full/r%2/chunk%3").arg(root)
            .arg(chunk.r).arg(chunk.first), repo);
    };
    // The machine is shared: six writers at most.
    QThreadPool::globalInstance()->setMaxThreadCount(6);
    // Blocks until the last chunk is written. An empty string stands for success, and the merge
    // below starts after all of them have been looked at, since it needs each chunk's file.
    const QStringList errors = QtConcurrent::blockingMapped(chunks, write);
    for (const QString &error : errors) {
        if (!error.isEmpty())
            die(error);
    }

    for (int r = 0; r < Repositories; ++r) {
        const QString target = QStringLiteral("%1/full/r%2").arg(root).arg(r);
        QDomDocument merged;
        // Ascending order matters: it puts the packages into the merged file by chunk, and
        // trimmedRepository() later keeps the first entries of that file.
        for (int first = 0; first < perRepository; first += ChunkSize) {
            const QString chunk = QStringLiteral("%1/chunk%2").arg(target).arg(first);
            QFile in(chunk + QLatin1String("/Updates.xml"));
            QDomDocument doc;
            if (!in.open(QIODevice::ReadOnly) || !doc.setContent(&in))
                die(QStringLiteral("cannot read %1").arg(in.fileName()));
            // The first chunk's document is taken over whole, which brings along the elements
            // around the packages, such as the application name. From later chunks the package
            // entries alone are added.
            if (merged.isNull()) {
                merged = doc;
            } else {
                QDomElement entry = doc.documentElement().firstChildElement(
                    QStringLiteral("PackageUpdate"));
                // A node belongs to the document that made it, so each entry is imported, children
                // included, before it is appended. The import is a copy, which leaves the sibling
                // links of the source intact for the loop.
                for (; !entry.isNull(); entry = entry.nextSiblingElement(QStringLiteral("PackageUpdate")))
                    merged.documentElement().appendChild(merged.importNode(entry, true));
            }
            // The package folders move up beside the merged Updates.xml by rename, without copying
            // their contents. This has to come before the chunk folder is removed, or the archives
            // would go with it.
            const QStringList folders = QDir(chunk).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &folder : folders) {
                if (!QDir().rename(chunk + QLatin1Char('/') + folder, target + QLatin1Char('/') + folder))
                    die(QStringLiteral("cannot move %1").arg(folder));
            }
            QDir(chunk).removeRecursively();
        }
        QFile updates(target + QLatin1String("/Updates.xml"));
        if (!updates.open(QIODevice::WriteOnly) || updates.write(merged.toByteArray(2)) <= 0)
            die(QStringLiteral("cannot write %1").arg(updates.fileName()));
    }
}

// A copy of a full repository that offers only its first count packages;
// the package folders are linked, not copied.
void trimmedRepository(const QString &full, const QString &target, int count)
{
    // Updates.xml is written last, after the folders are linked, so finding it means the steps
    // before it were reached. It also makes repeated calls cheap: the parent prepares a size and
    // the child finds it ready.
    if (QFileInfo::exists(target + QLatin1String("/Updates.xml")))
        return;
    QFile in(full + QLatin1String("/Updates.xml"));
    QDomDocument doc;
    if (!in.open(QIODevice::ReadOnly) || !doc.setContent(&in))
        die(QStringLiteral("cannot read %1").arg(in.fileName()));
    QDomElement updates = doc.documentElement();
    QDomElement entry = updates.firstChildElement(QStringLiteral("PackageUpdate"));
    int kept = 0;
    while (!entry.isNull()) {
        // The next sibling is fetched before the entry may be removed, because a removed node has
        // no siblings left and the loop would end early.
        const QDomElement next = entry.nextSiblingElement(QStringLiteral("PackageUpdate"));
        // With count = 2 the entries numbered 0 and 1 stay and all later ones go. A count above
        // the number of entries keeps the whole list.
        if (kept++ >= count)
            updates.removeChild(entry);
        entry = next;
    }
    if (!QDir().mkpath(target))
        die(QStringLiteral("cannot create %1").arg(target));
    const QStringList folders = QDir(full).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // All folders are linked, those of dropped packages too; what the repository offers is decided
    // by Updates.xml. The result of the link is not looked at, so one left over from an
    // interrupted run does not stop this one.
    for (const QString &folder : folders)
        QFile::link(full + QLatin1Char('/') + folder, target + QLatin1Char('/') + folder);
    QFile file(target + QLatin1String("/Updates.xml"));
    if (!file.open(QIODevice::WriteOnly) || file.write(doc.toByteArray()) <= 0)
        die(QStringLiteral("cannot write %1").arg(file.fileName()));
}

// The repositories of one size, written when missing.
QStringList repositoriesFor(const QString &root, int packages)
{
    QStringList result;
    // Rounds down, while ensureRepositories() rounds up, so a full repository of the largest size
    // has at least as many packages as are asked of it here.
    const int perRepository = packages / Repositories;
    for (int r = 0; r < Repositories; ++r) {
        const QString target = QStringLiteral("%1/n%2/r%3").arg(root).arg(packages).arg(r);
        trimmedRepository(QStringLiteral("%1/full/r%2").arg(root).arg(r), target, perRepository);
        // The returned path is relative to root, because callers put different things before it: a
        // local folder in measure() and the server's address for the http fetch.
        result.append(QStringLiteral("n%1/r%2").arg(packages).arg(r));
    }
    return result;
}

// Reuses the full repositories when they are large enough and otherwise rewrites them. Must run
// before repositoriesFor(), which reads what is written here.
void ensureRepositories(const QString &root, int largest)
{
    // Rounded up: 10,000 packages need 3,334 per repository.
    const int perRepository = (largest + Repositories - 1) / Repositories;
    // Holds the number of packages per repository as text. It is written after everything else, so
    // a run that was interrupted while writing leaves no marker and the next one starts over. A
    // larger number than needed is accepted, since smaller sizes are cut from the full set.
    QFile marker(root + QLatin1String("/full/written"));
    if (marker.open(QIODevice::ReadOnly) && marker.readAll().trimmed().toInt() >= perRepository)
        return;
    marker.close();
    // Only what this benchmark wrote there goes.
    QDir(root + QLatin1String("/full")).removeRecursively();
    // The trimmed repositories link into the full one that has just been removed, and their
    // Updates.xml would keep repositoriesFor() from making them again. They have to go together
    // with it.
    const QStringList sizes = QDir(root).entryList({QStringLiteral("n*")}, QDir::Dirs);
    for (const QString &size : sizes)
        QDir(root + QLatin1Char('/') + size).removeRecursively();
    out << "writing " << perRepository * Repositories << " packages in " << Repositories
        << " repositories..." << Qt::endl;
    QElapsedTimer timer;
    timer.start();
    writeFullRepositories(root, perRepository);
    if (!marker.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write %1").arg(marker.fileName()));
    marker.write(QByteArray::number(perRepository));
    out << "written in " << timer.elapsed() / 1000 << " s" << Qt::endl;
}

// -- one measurement, in a child

struct Clock
{
    // All times are milliseconds on this one timer, started just before the tree is fetched. A
    // value of -1 means the event has not been seen.
    QElapsedTimer timer;
    qint64 fetchEnd = -1;
    qint64 parseEnd = -1;
    // Overwritten with each added component until the tree is finished, so it ends up as the time
    // of the last one.
    qint64 rootsAdded = -1;
    // The last time a component script set "BenchScript".
    qint64 lastScript = -1;
    qint64 treeEnd = -1;
    QStringList phases; // what the metadata job said when
};

// Sets up a core for either mode. The target folder is what tells the two apart besides the
// marker: in package manager mode it must be the folder that holds the prepared components.xml.
void configureCore(PackageManagerCore &core, const QString &root, const QStringList &repositories,
    const QString &target)
{
    core.setValue(QStringLiteral("TargetDir"), target);
    QSet<Repository> set;
    for (const QString &repository : repositories)
        set.insert(Repository(QUrl::fromLocalFile(root + QLatin1Char('/') + repository), true));
    core.updateSettings([&set](Settings &settings) { settings.setDefaultRepositories(set); });
}

// Splits one call of fetchRemotePackagesTree() into steps by noting when the core's signals
// arrive. Connect before the timer starts and the tree is fetched; the lambdas keep a reference to
// clock, so it has to live as long as signals may come.
void watch(PackageManagerCore &core, Clock &clock)
{
    // Each progress signal moves the end of the fetch forward until the component reset begins.
    // The last one before that counts, and later progress no longer changes it.
    QObject::connect(&core, &PackageManagerCore::metaJobProgress, [&clock](int) {
        if (clock.parseEnd < 0)
            clock.fetchEnd = clock.timer.elapsed();
    });
    QObject::connect(&core, &PackageManagerCore::metaJobInfoMessage, [&clock](const QString &text) {
        clock.phases.append(QStringLiteral("%1 ms: %2").arg(clock.timer.elapsed()).arg(text));
    });
    QObject::connect(&core, &PackageManagerCore::startAllComponentsReset, [&clock] {
        clock.parseEnd = clock.timer.elapsed();
    });
    // Components added after the tree is finished are ignored, so they cannot move the start of
    // the script step.
    QObject::connect(&core, &PackageManagerCore::componentAdded, [&clock](Component *) {
        if (clock.treeEnd < 0)
            clock.rootsAdded = clock.timer.elapsed();
    });
    QObject::connect(&core, &PackageManagerCore::valueChanged, [&clock](const QString &key,
            const QString &) {
        if (key == QLatin1String("BenchScript"))
            clock.lastScript = clock.timer.elapsed();
    });
    QObject::connect(&core, &PackageManagerCore::finishAllComponentsReset,
        [&clock](const QList<Component *> &) { clock.treeEnd = clock.timer.elapsed(); });
}

QString reasonName(InstallerCalculator::InstallReasonType type)
{
    // The switch has no default label, so a compiler can point out an enumerator added later.
    // Until it is given a name here, it would be written as "selected".
    switch (type) {
    case InstallerCalculator::Automatic: return QStringLiteral("automatic");
    case InstallerCalculator::Dependent: return QStringLiteral("dependent");
    case InstallerCalculator::Resolved: return QStringLiteral("resolved");
    case InstallerCalculator::Selected: break;
    }
    return QStringLiteral("selected");
}

// For results where the order carries no meaning. Sorting keeps a different container order in the
// two builds from showing up as a different digest.
QStringList sortedNames(const QList<Component *> &components)
{
    QStringList names;
    for (const Component *component : components)
        names.append(component->name());
    names.sort();
    return names;
}

// Every component's check state and install action, by name.
void writeStates(QTextStream &results, const QString &title, const QList<Component *> &components)
{
    // The map brings the components into name order, whatever order the list has. If a name
    // occurred twice, the later component would be the one written.
    QMap<QString, const Component *> byName;
    for (const Component *component : components)
        byName.insert(component->name(), component);
    results << title << '\n';
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        results << it.key() << ' ' << int(it.value()->checkState()) << ' '
                << int(it.value()->installAction()) << '\n';
}

// Runs the step once, in whole milliseconds: anything shorter than one reads as 0.
qint64 timed(const std::function<void()> &step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return timer.elapsed();
}

// Runs in a child process, so that the peak memory read by the parent belongs to this one size. It
// prints a single "figures" line and writes the full results to resultsPath, where both builds can
// be compared with diff.
int measure(const QString &root, int packages, const QString &resultsPath)
{
    const QStringList repositories = repositoriesFor(root, packages);
    QTemporaryDir work;
    QFile resultsFile(resultsPath);
    if (!resultsFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        die(QStringLiteral("cannot write %1").arg(resultsPath));
    QTextStream results(&resultsFile);

    qint64 fetch = 0, parse = 0, tree = 0, scripts = 0, modelMs = 0, calc = 0;
    qint64 expand = 0, check = 0, filter = 0, click = 0;
    int count = 0;
    {
        // The scope ends this core, with its view and proxy, before the package manager core is
        // created. Within it the view and the proxy are declared after the core and so are
        // destroyed before it, while the model still exists.
        PackageManagerCore core(BinaryContent::InstallerMarker);
        configureCore(core, root, repositories, work.filePath(QStringLiteral("installer")));
        Clock clock;
        watch(core, clock);
        clock.timer.start();
        if (!core.fetchRemotePackagesTree())
            die(QStringLiteral("tree: %1").arg(core.error()));
        const qint64 end = clock.timer.elapsed();
        // The subtraction below needs script calls that come after the last added component. A
        // script time of -1 is caught here as well, because it is smaller than any valid
        // rootsAdded.
        if (clock.fetchEnd < 0 || clock.rootsAdded < 0 || clock.lastScript < clock.rootsAdded)
            die(QStringLiteral("the steps were not seen"));
        for (const QString &phase : qAsConst(clock.phases))
            out << "phase " << phase << Qt::endl;
        // The four steps add up to the whole call. With fetchEnd 100, parseEnd 160, rootsAdded
        // 200, lastScript 230 and end 260, the fetch is 100, parse 60, scripts 30 and tree 260 -
        // 160 - 30 = 70, together 260. Tree is thus what remains: the work before the first script
        // and after the last.
        fetch = clock.fetchEnd;
        parse = clock.parseEnd - clock.fetchEnd;
        scripts = clock.lastScript - clock.rootsAdded;
        tree = end - clock.parseEnd - scripts;

        const QList<Component *> all = core.components(PackageManagerCore::AllNoReplacements);
        count = all.count();

        ComponentModel *model = core.defaultComponentModel();
        modelMs = timed([&] { model->setRootComponents(core.components(PackageManagerCore::Root)); });
        // As the component selection page shows it.
        QTreeView view;
        view.setUniformRowHeights(true);
        view.resize(800, 600);
        view.setModel(model);
        view.show();
        expand = timed([&] { view.expandAll(); });
        const QModelIndex first = model->index(0, 0);
        // The state is read first so that the timed call asks for a different one; a partly
        // checked root becomes checked. The view is still attached and expanded, so its reaction
        // to the model's signals is part of the time.
        const Qt::CheckState state = model->componentFromIndex(first)->checkState();
        check = timed([&] {
            model->setData(first, state == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                Qt::CheckStateRole);
        });
        QSortFilterProxyModel proxy;
        proxy.setRecursiveFilteringEnabled(true);
        proxy.setSourceModel(model);
        // The proxy builds its mapping when it is first asked. Doing that here keeps it out of the
        // filter's time; the second rowCount() inside the step makes sure the filtering itself has
        // been done when the timer is read.
        proxy.rowCount();
        filter = timed([&] {
            // A fixed string matches anywhere in a row's text: ".p7" also fits p70 to p79 and p700
            // to p799, which is 111 names in a full group.
            proxy.setFilterFixedString(QStringLiteral(".p7"));
            proxy.rowCount();
        });

        results << "install after the check\n";
        // Written in the order the core gives, unsorted, because the install order is one of the
        // things both builds must agree on.
        const QList<Component *> ordered = core.orderedComponentsToInstall();
        for (Component *component : ordered)
            results << component->name() << ' ' << core.installReason(component) << '\n';
        writeStates(results, QStringLiteral("states after the check"), all);

        // Everything selected, then everything removed that depends on a
        // group's first child.
        QList<Component *> removed;
        // Together with removed this divides all components in two: the first child of each group
        // on one side and everything else, roots included, on the other.
        QList<Component *> staying;
        // Writing the order and the reasons is inside the timed step, so looking up the reason for
        // each component counts as part of the calculation.
        calc = timed([&] {
            InstallerCalculator installer(all);
            if (!installer.appendComponentsToInstall(all))
                die(QStringLiteral("install: %1").arg(installer.componentsToInstallError()));
            results << "install of everything\n";
            const QList<Component *> everything = installer.orderedComponentsToInstall();
            for (Component *component : everything) {
                results << component->name() << ' '
                        << reasonName(installer.installReasonType(component)) << ' '
                        << installer.installReasonReferencedComponent(component) << '\n';
            }
        });
        for (Component *component : all) {
            // Marking everything as installed is preparation for the uninstaller and is not timed.
            // It changes the components themselves, so the states and the install order had to be
            // written before this point.
            component->setInstalled();
            // The dot keeps p11 or p101 out. As p1 starts the first block of its group, the chain
            // from p2 to p50 hangs on it, directly or through others.
            if (component->name().endsWith(QLatin1String(".p1")))
                removed.append(component);
            else
                staying.append(component);
        }
        calc += timed([&] {
            // The calculator is given what would remain and then told what to remove. The names it
            // comes back with are sorted, so the digest does not depend on their order.
            UninstallerCalculator uninstaller(staying);
            uninstaller.appendComponentsToUninstall(removed);
            results << "uninstall\n" << sortedNames(uninstaller.componentsToUninstall().values())
                .join(QLatin1Char('\n')) << '\n';
        });
    }

    // Package manager: everything installed, one component unchecked.
    {
        const QString target = work.filePath(QStringLiteral("maintained"));
        QDir().mkpath(target);
        // An installed state is made by hand instead of running an installation: a components.xml
        // that lists each offered package as present.
        QByteArray xml = "<Packages><ApplicationName>Bench</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const QString &repository : repositories) {
            QFile in(root + QLatin1Char('/') + repository + QLatin1String("/Updates.xml"));
            QDomDocument doc;
            if (!in.open(QIODevice::ReadOnly) || !doc.setContent(&in))
                die(QStringLiteral("cannot read %1").arg(in.fileName()));
            QDomElement entry = doc.documentElement().firstChildElement(QStringLiteral("PackageUpdate"));
            for (; !entry.isNull(); entry = entry.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
                const QByteArray name = entry.firstChildElement(QStringLiteral("Name")).text().toUtf8();
                const QString dependencies = entry.firstChildElement(QStringLiteral("Dependencies")).text();
                // Name and dependencies go in without escaping. That holds because the generated
                // names consist of letters, digits and dots; other characters in childName() would
                // need it.
                xml += "<Package><Name>" + name + "</Name><Title>" + name + "</Title>"
                    "<Version>1.0.0</Version><LastUpdateDate>2024-02-01</LastUpdateDate>"
                    "<InstallDate>2024-02-01</InstallDate>";
                if (!dependencies.isEmpty())
                    xml += "<Dependencies>" + dependencies.toUtf8() + "</Dependencies>";
                xml += "</Package>";
            }
        }
        xml += "</Packages>";
        QFile file(target + QLatin1String("/components.xml"));
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
            die(QStringLiteral("cannot write %1").arg(file.fileName()));
        // The core below reads from this folder, so the contents have to be on disk before it
        // starts; an open file could still hold them in its buffer.
        file.close();

        PackageManagerCore core(BinaryContent::PackageManagerMarker);
        configureCore(core, root, repositories, target);
        if (!core.fetchRemotePackagesTree())
            die(QStringLiteral("package manager tree: %1").arg(core.error()));
        ComponentModel *model = core.defaultComponentModel();
        model->setRootComponents(core.components(PackageManagerCore::Root));
        // An early member of the first block, so that a long chain depends on it: p4 to p20, then
        // p22, which skips the auto-dependent p21, and so on to p50. Each repository needs at
        // least four packages for it to exist, which means a size of 12 or more.
        const QModelIndex index = model->indexFromComponentName(QStringLiteral("r0g0.p3"));
        if (!index.isValid())
            die(QStringLiteral("no r0g0.p3"));
        click = timed([&] { model->setData(index, Qt::Unchecked, Qt::CheckStateRole); });
        // Both lists and the states are read after the click and outside its time. The click's
        // figure covers what setData() does before it returns.
        results << "package manager: uninstall\n"
                << sortedNames(core.componentsToUninstall()).join(QLatin1Char('\n')) << '\n';
        results << "package manager: install\n"
                << sortedNames(core.orderedComponentsToInstall()).join(QLatin1Char('\n')) << '\n';
        writeStates(results, QStringLiteral("package manager: states"),
            core.components(PackageManagerCore::AllNoReplacements));
    }
    // The stream has its own buffer. Without the flush and the close, the file read back below
    // could lack its end and the digest would not cover all results.
    results.flush();
    resultsFile.close();

    QFile written(resultsPath);
    written.open(QIODevice::ReadOnly);
    // Twelve hex digits are enough to tell results apart in a table column. When two of them
    // differ, the results files show where.
    const QByteArray digest = QCryptographicHash::hash(written.readAll(), QCryptographicHash::Sha1)
        .toHex().left(12);
    // Thirteen fields: the word, the count, ten times and the digest. runMeasurement() insists on
    // exactly ten times, so a new figure has to be added there, in the table and in the step
    // indices used by parent(), and a base build must print the same line.
    out << "figures " << count << ' ' << fetch << ' ' << parse << ' ' << tree << ' ' << scripts
        << ' ' << modelMs << ' ' << calc << ' ' << expand << ' ' << check << ' ' << filter << ' '
        << click << ' ' << digest << Qt::endl;
    return 0;
}

// -- the metadata fetch alone, over http, in a child

class FetchCore : public MetadataJobCore
{
public:
    // A small stand-alone core for the metadata job: it answers as an online installer, holds the
    // repositories in its settings and has nothing else to offer, so no component tree adds to the
    // time or the memory.
    explicit FetchCore(const QSet<Repository> &repositories) { m_settings.setDefaultRepositories(repositories); }
    bool isInstaller() const override { return true; }
    bool isOfflineOnly() const override { return false; }
    bool isUpdater() const override { return false; }
    bool isPackageManager() const override { return false; }
    QString value(const QString &) const override { return QString(); }
    Settings settings() const override { return m_settings; }
    // Applies the change to the stored settings directly, so the next call of settings() returns a
    // copy that includes it.
    void updateSettings(const std::function<void(Settings &)> &change) override { change(m_settings); }
    RzUpdater::FileDownloaderProxyFactory *proxyFactory() const override { return nullptr; }
    void setProxyCredentials(const QNetworkProxy &, const QString &, const QString &) override {}
    void writeMaintenanceConfigFiles() override {}

private:
    Settings m_settings;
};

int fetchOverHttp(const QString &base, const QStringList &repositories)
{
    QSet<Repository> set;
    for (const QString &repository : repositories)
        set.insert(Repository(QUrl(base + QLatin1Char('/') + repository), true));
    FetchCore core(set);
    MetadataJob job;
    // The job lives on the stack, and its error and metadata are read after it has finished. If it
    // deleted itself at the end, both would go wrong.
    job.setAutoDelete(false);
    job.setPackageManagerCore(&core);
    QElapsedTimer timer;
    timer.start();
    job.start();
    job.waitForFinished();
    const qint64 ms = timer.elapsed();
    if (job.error() != RzJob::NoError)
        die(QStringLiteral("fetch: %1").arg(job.errorString()));
    int directories = job.metadata().count();
    // The parent takes the time from the third field. The number of metadata entries before it is
    // for the reader of the output.
    out << "fetched " << directories << ' ' << ms << Qt::endl;
    return 0;
}

// -- the parent

struct Figures
{
    int packages = 0;
    // fetch parse tree scripts model calc | expand check filter click
    QVector<qint64> ms;
    QString digest;
    qint64 peakKiB = 0;

    // An index outside the list gives 0 instead of an error. Indices 0 to 5 are the steps in
    // StepNames, 6 to 9 are expand, check, filter and click.
    qint64 step(int i) const { return ms.value(i); }
    // The first four steps are consecutive parts of fetchRemotePackagesTree(), so their sum is the
    // time of the whole call.
    qint64 treeTotal() const { return ms.value(0) + ms.value(1) + ms.value(2) + ms.value(3); }
};

const char *const StepNames[] = {"fetch", "parse", "tree", "scripts", "model", "calc"};
// Must equal the number of names above. It also marks where printRow() puts the sum between the
// steps and the model's operations.
const int Steps = 6;

Figures runMeasurement(const QString &program, const QString &root, int size,
    const QString &resultsPath)
{
    VnxBench::ChildOptions options;
    options.standardOutput = VnxBench::ChildOptions::Capture;
    options.standardError = VnxBench::ChildOptions::Discard;
    const VnxBench::ChildResult child = VnxBench::runChild(program,
        {QStringLiteral("--child"), QString::number(size), QStringLiteral("--repos"), root,
         QStringLiteral("--results"), resultsPath}, options);
    Figures figures;
    const QList<QByteArray> lines = child.output.split('\n');
    for (const QByteArray &line : lines) {
        // Other lines from the child, such as the "phase" ones, are passed over.
        if (!line.startsWith("figures "))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        figures.packages = fields.value(1).toInt();
        // Starts after the word and the count and stops before the last field, which is the
        // digest. A digest taken for a number would otherwise raise the count to eleven.
        for (int i = 2; i < fields.count() - 1; ++i)
            figures.ms.append(fields.at(i).toLongLong());
        figures.digest = QString::fromLatin1(fields.last());
    }
    if (!child.succeeded() || figures.ms.count() != 10)
        die(QStringLiteral("%1 over %2 packages failed: %3").arg(program).arg(size)
            .arg(QString::fromLocal8Bit(child.output)));
    figures.peakKiB = child.peakKiB;
    return figures;
}

double perNLogN(qint64 ms, int n)
{
    // The time is raised to at least 1 ms so that a ratio of two such values has no zero below the
    // line. n must be greater than 1, since the logarithm of 1 is 0.
    return double(qMax<qint64>(ms, 1)) / (n * std::log2(double(n)));
}

void printRow(const char *side, const Figures &f)
{
    // A field width stays set on the stream until it is changed. It is put back to 0 at the end of
    // the row, or the next text written to out would be padded as well.
    out << qSetFieldWidth(6) << side << qSetFieldWidth(8) << f.packages;
    for (int i = 0; i < Steps; ++i)
        out << qSetFieldWidth(8) << f.step(i);
    out << qSetFieldWidth(9) << f.treeTotal();
    for (int i = Steps; i < 10; ++i)
        out << qSetFieldWidth(8) << f.step(i);
    out << qSetFieldWidth(9) << f.peakKiB / 1024 << qSetFieldWidth(14) << f.digest
        << qSetFieldWidth(0) << Qt::endl;
}

// Time per n log n of each step at the largest size over that at the
// smallest; a step under 20 ms at the smallest counts as 20 ms there, so
// that what is too small to time does not read as growth.
QVector<double> growth(const QList<Figures> &all)
{
    QVector<double> result;
    // First and last go by position in the list, which is the order on the command line, so the
    // sizes are expected in ascending order.
    const Figures &first = all.first();
    const Figures &last = all.last();
    for (int i = 0; i < Steps; ++i) {
        // Example: a step takes 5 ms for 999 packages and 600 ms for 19,998. The 5 counts as 20,
        // so the time grows 30 times while n log n grows about 28.7 times, and the factor is about
        // 1.05.
        result.append(perNLogN(last.step(i), last.packages)
            / perNLogN(qMax<qint64>(first.step(i), 20), first.packages));
    }
    return result;
}

int parent(QStringList arguments)
{
    // The options are taken out of the list first, because whatever is left is read as a size.
    const QString base = VnxBench::takeOption(&arguments, QStringLiteral("--base"), QString());
    const int baseMax = VnxBench::takeOption(&arguments, QStringLiteral("--base-max"),
        QStringLiteral("10000")).toInt();
    QString reposOption = VnxBench::takeOption(&arguments, QStringLiteral("--repos"), QString());
    const bool http = arguments.removeAll(QStringLiteral("--http")) > 0;
    const bool large = arguments.removeAll(QStringLiteral("--large")) > 0;
    QList<int> sizes;
    for (const QString &argument : qAsConst(arguments))
        sizes.append(argument.toInt());
    if (sizes.isEmpty())
        sizes = {1000, 2500, 5000, 10000, 20000};

    // Created even when a folder is named, in which case it stays unused. It is removed with its
    // contents at the end of this function, so it has to outlive all children that read from it.
    QTemporaryDir temporary;
    const QString root = reposOption.isEmpty() ? temporary.path()
                                               : QDir(reposOption).absolutePath();
    // The repositories are made once for the largest size of the run, the fetch sizes included,
    // and the smaller ones are cut from them. Growing them later would mean writing everything
    // again.
    int largest = *std::max_element(sizes.cbegin(), sizes.cend());
    if (http)
        largest = qMax(largest, large ? 50000 : 10000);
    ensureRepositories(root, largest);
    QTemporaryDir resultsDir;
    const QString self = QCoreApplication::applicationFilePath();

    out << "  side     n   fetch   parse    tree scripts   model    calc tree sum  expand   check"
           "  filter   click  peak MiB        digest" << Qt::endl;
    QList<Figures> mine;
    QList<Figures> theirs;
    bool identical = true;
    for (int size : qAsConst(sizes)) {
        // Called for its effect, so that the trimmed repositories exist before either side starts
        // and the first child does not do this work for the second.
        repositoriesFor(root, size);
        const bool compare = !base.isEmpty() && size <= baseMax;
        const QString myResults = resultsDir.filePath(QStringLiteral("new-%1").arg(size));
        const QString baseResults = resultsDir.filePath(QStringLiteral("base-%1").arg(size));
        // Alternating which side goes first, so that neither always finds
        // the caches warm.
        Figures f;
        Figures b;
        // mine has not yet grown in this round, so its count is the index of the size: at index 0
        // this build goes first, at index 1 the base, and so on.
        if (compare && mine.count() % 2 == 1)
            b = runMeasurement(base, root, size, baseResults);
        f = runMeasurement(self, root, size, myResults);
        if (compare && mine.count() % 2 == 0)
            b = runMeasurement(base, root, size, baseResults);
        mine.append(f);
        printRow("new", f);
        if (compare) {
            theirs.append(b);
            printRow("base", b);
            if (b.digest != f.digest) {
                identical = false;
                out << "  results differ over " << size << " packages: diff " << baseResults << ' '
                    << myResults << Qt::endl;
                // Keeps the temporary folder after the run, so that the diff named in the message
                // can still be done.
                resultsDir.setAutoRemove(false);
            }
        }
    }

    const auto printGrowth = [](const char *side, const QList<Figures> &all) {
        // Growth needs two sizes. The empty list also means that the loop over the factors below
        // checks nothing, so a run with a single size does not fail for it.
        if (all.count() < 2)
            return QVector<double>();
        const QVector<double> factors = growth(all);
        out << "growth per n log n, " << side << ", " << all.first().packages << " to "
            << all.last().packages << ':';
        for (int i = 0; i < Steps; ++i)
            out << ' ' << StepNames[i] << " x" << QString::number(factors.at(i), 'f', 2);
        out << Qt::endl;
        return factors;
    };
    const QVector<double> factors = printGrowth("new", mine);
    printGrowth("base", theirs);

    bool passed = identical;
    // Prints each requirement and remembers a failure without stopping, so that one run reports
    // all of them. A later success does not undo an earlier failure.
    const auto require = [&passed](bool ok, const QString &what) {
        out << (ok ? "  ok    " : "  FAIL  ") << what << Qt::endl;
        passed = passed && ok;
    };
    for (int i = 0; i < factors.count(); ++i) {
        // A factor of 1 is growth in exact step with n log n. The limit of 2 leaves room for noise
        // and for caches that no longer hold the data, while quadratic growth from 1,000 to 20,000
        // would give about 14.
        require(factors.at(i) < 2.0, QStringLiteral("%1 grows within n log n (x%2)")
            .arg(QLatin1String(StepNames[i])).arg(factors.at(i), 0, 'f', 2));
    }
    for (const Figures &f : qAsConst(mine)) {
        // Matches a requested 10,000, which becomes 3 * 3,333 = 9,999 packages. The fixed limits
        // in this block apply to that size and to no other.
        if (f.packages >= 9999 && f.packages < 10002) {
            require(f.treeTotal() < 2000, QStringLiteral("tree of %1 in %2 ms (under 2,000)")
                .arg(f.packages).arg(f.treeTotal()));
            require(f.step(9) < 50, QStringLiteral("package manager click over %1 installed in "
                "%2 ms (under 50)").arg(f.packages).arg(f.step(9)));
            require(f.peakKiB < 300 * 1024, QStringLiteral("peak of the %1 tree %2 MiB (under 300)")
                .arg(f.packages).arg(f.peakKiB / 1024));
        }
        // 20,000 split in three gives 6,666 each, or 19,998 in all, hence the odd bound.
        if (f.packages >= 19998) {
            for (int i = 6; i < 9; ++i) {
                static const char *const names[] = {"expand", "check", "filter"};
                require(f.step(i) < 100, QStringLiteral("model of %1: %2 in %3 ms (under 100)")
                    .arg(f.packages).arg(QLatin1String(names[i - 6])).arg(f.step(i)));
            }
        }
    }
    if (!base.isEmpty())
        require(identical, QStringLiteral("results identical to the base's"));

    if (http) {
        VnxTest::NginxServer server;
        if (!server.start())
            die(server.errorText());
        // The whole repository folder appears under the server's root as one link, so the relative
        // paths from repositoriesFor() work in the address unchanged.
        if (!QFile::link(root, server.rootPath() + QLatin1String("/repos")))
            die(QStringLiteral("cannot link the repositories"));
        const QString url = server.url(QStringLiteral("repos")).toString();
        QList<int> fetchSizes = {2500, 10000};
        if (large)
            fetchSizes.append(50000);
        QMap<int, qint64> fetched;
        for (int size : qAsConst(fetchSizes)) {
            const QStringList repositories = repositoriesFor(root, size);
            for (const QString &program : base.isEmpty() ? QStringList{self} : QStringList{self, base}) {
                // The base is skipped above its limit, as in the table. Without a base the list
                // holds this program alone.
                if (program == base && size > baseMax)
                    continue;
                VnxBench::ChildOptions options;
                options.standardOutput = VnxBench::ChildOptions::Capture;
                options.standardError = VnxBench::ChildOptions::Discard;
                const VnxBench::ChildResult child = VnxBench::runChild(program,
                    QStringList{QStringLiteral("--fetch"), url} + repositories, options);
                const QList<QByteArray> fields = child.output.simplified().split(' ');
                // The first field is checked as well as the exit state, so that other output is
                // not read as a time of 0, which would pass the limits below.
                if (!child.succeeded() || fields.value(0) != "fetched")
                    die(QStringLiteral("fetch of %1 failed: %2").arg(size).arg(QString::fromLocal8Bit(child.output)));
                const qint64 ms = fields.value(2).toLongLong();
                out << "http fetch " << (program == self ? "new " : "base") << qSetFieldWidth(7)
                    << size << qSetFieldWidth(0) << " packages: " << ms << " ms, peak "
                    << child.peakKiB / 1024 << " MiB" << Qt::endl;
                if (program == self)
                    fetched.insert(size, ms);
            }
        }
        // Four times the packages should take about four times as long, and 4.5 leaves some
        // margin. The lower bound of 1 ms keeps the ratio printed below from dividing by zero.
        require(fetched.value(10000) <= 4.5 * qMax<qint64>(1, fetched.value(2500)),
            QStringLiteral("http fetch of 10,000 within 4.5 times 2,500 (x%1)")
                .arg(double(fetched.value(10000)) / qMax<qint64>(1, fetched.value(2500)), 0, 'f', 2));
        if (large) {
            require(fetched.value(50000) < 60000, QStringLiteral("http fetch of 50,000 in %1 ms "
                "(under 60,000)").arg(fetched.value(50000)));
        }
    }
    // 2 means that a requirement was not met, which differs from the 1 that main() returns when
    // the configuration cannot be registered.
    return passed ? 0 : 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // The model's view needs a screen; none is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The checker's notes on the generated repositories are not measured.
    QLoggingCategory::setFilterRules(QStringLiteral("vnx.componentChecker=false\n"
        "default.debug=false"));
    QStringList arguments = app.arguments().mid(1);
    const QString child = VnxBench::takeOption(&arguments, QStringLiteral("--child"), QString());
    const QString fetchBase = VnxBench::takeOption(&arguments, QStringLiteral("--fetch"), QString());
    // Without either child option this is the parent, which creates no core itself and so needs
    // none of the preparation below.
    if (child.isEmpty() && fetchBase.isEmpty())
        return parent(arguments);

    if (!VnxTest::registerResourceFiles(QStringLiteral("/metadata/installer-config"),
            {{QStringLiteral("config.xml"),
                "<Installer><Name>Bench</Name><Version>1.0</Version></Installer>"}})) {
        return 1;
    }
    // With a default answer a message box does not wait for someone to click, which in a child
    // without a screen would hold up the run.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
    // What is left of the arguments here are the relative repository paths that the parent
    // appended after the address.
    if (!fetchBase.isEmpty())
        return fetchOverHttp(fetchBase, arguments);
    const QString root = VnxBench::takeOption(&arguments, QStringLiteral("--repos"), QString());
    const QString results = VnxBench::takeOption(&arguments, QStringLiteral("--results"), QString());
    return measure(root, child.toInt(), results);
}
