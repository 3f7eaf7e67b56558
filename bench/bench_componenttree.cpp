// Builds the installer's component tree from three local repositories (their
// Updates.xml and meta archives) and runs both calculators over it, for a
// growing number of packages. Prints one line per size and whether the
// growth stays within n log n.
//
//   bench_componenttree [sizes...]      (default: 500 1000 2000 5000)

#include "components/component.h"
#include "config/repository.h"
#include "config/settings.h"
#include "core/installercalculator.h"
#include "core/packagemanagercore.h"
#include "core/uninstallercalculator.h"
#include "foundation/binarycontent.h"
#include "gui/messageboxhandler.h"

#include "support/repositorywriter.h"
#include "vnxtest.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

#include <cmath>
#include <cstdio>

using namespace Varnix;

namespace {

const int Repositories = 3;
const int GroupSize = 50;

// Repository r holds roots "r<r>g<g>" with children "r<r>g<g>.p<i>". Each
// child depends on the one before it (the first on nothing), except every
// twentieth, which instead auto-depends on the last child of its group;
// every third package is a default one.
VnxTest::TestRepository repository(int r, int count)
{
    VnxTest::TestRepository repo;
    repo.applicationName = QStringLiteral("Bench");
    for (int i = 0; i < count; ++i) {
        const int group = i / GroupSize;
        const int member = i % GroupSize;
        const QString root = QStringLiteral("r%1g%2").arg(r).arg(group);
        auto child = [&root, group](int m) {
            return QStringLiteral("%1.p%2").arg(root).arg(group * GroupSize + m);
        };
        VnxTest::TestPackage p;
        p.name = member == 0 ? root : child(member);
        if (member > 0 && member % 20 == 0) {
            p.values.insert(QStringLiteral("AutoDependOn"), child(GroupSize - 1));
        } else if (member > 1) {
            // Nothing depends on an auto-dependent component.
            const int previous = (member - 1) % 20 == 0 ? member - 2 : member - 1;
            if (previous > 0)
                p.values.insert(QStringLiteral("Dependencies"), child(previous));
        }
        if (i % 3 == 0 && member > 0)
            p.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        p.values.insert(QStringLiteral("SortingPriority"), QString::number(i % 7));
        p.metaFiles.insert(QStringLiteral("installscript.qs"), "function Component() {}");
        repo.packages.append(p);
    }
    return repo;
}

// A copy of a full repository that offers only its first count packages;
// the package folders are linked, not copied.
bool trimmedRepository(const QString &full, const QString &target, int count)
{
    QFile in(full + QLatin1String("/Updates.xml"));
    QDomDocument doc;
    if (!in.open(QIODevice::ReadOnly) || !doc.setContent(&in))
        return false;
    QDomElement updates = doc.documentElement();
    QDomElement entry = updates.firstChildElement(QStringLiteral("PackageUpdate"));
    int kept = 0;
    while (!entry.isNull()) {
        const QDomElement next = entry.nextSiblingElement(QStringLiteral("PackageUpdate"));
        if (kept++ >= count)
            updates.removeChild(entry);
        entry = next;
    }
    if (!QDir().mkpath(target))
        return false;
    const QStringList folders = QDir(full).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders)
        QFile::link(full + QLatin1Char('/') + folder, target + QLatin1Char('/') + folder);
    QFile out(target + QLatin1String("/Updates.xml"));
    return out.open(QIODevice::WriteOnly) && out.write(doc.toByteArray()) > 0;
}

struct Figures
{
    int packages = 0;
    int removed = 0;
    qint64 treeMs = 0;
    qint64 installMs = 0;
    qint64 uninstallMs = 0;
    qint64 total() const { return treeMs + installMs + uninstallMs; }
};

bool measure(const QString &root, int packages, Figures *figures)
{
    const int perRepository = packages / Repositories;
    QSet<Repository> repositories;
    for (int r = 0; r < Repositories; ++r) {
        const QString target = QStringLiteral("%1/n%2/r%3").arg(root).arg(packages).arg(r);
        if (!trimmedRepository(QStringLiteral("%1/full/r%2").arg(root).arg(r), target,
                perRepository)) {
            return false;
        }
        repositories.insert(Repository(QUrl::fromLocalFile(target), true));
    }

    PackageManagerCore core(BinaryContent::InstallerMarker);
    core.setValue(QStringLiteral("TargetDir"), root + QLatin1String("/target"));
    core.updateSettings([&repositories](Settings &settings) {
        settings.setDefaultRepositories(repositories);
    });

    QElapsedTimer timer;
    timer.start();
    if (!core.fetchRemotePackagesTree()) {
        std::fprintf(stderr, "tree: %s\n", qPrintable(core.error()));
        return false;
    }
    figures->treeMs = timer.elapsed();
    figures->packages = core.components(PackageManagerCore::AllNoReplacements).count();

    // Everything selected, then everything removed that depends on the
    // first child of a group.
    const QList<Component *> all = core.components(PackageManagerCore::AllNoReplacements);
    timer.restart();
    InstallerCalculator installer(all);
    if (!installer.appendComponentsToInstall(all)) {
        std::fprintf(stderr, "install: %s\n", qPrintable(installer.componentsToInstallError()));
        return false;
    }
    figures->installMs = timer.elapsed();
    if (installer.orderedComponentsToInstall().count() != figures->packages)
        return false;

    QList<Component *> removed;
    QList<Component *> staying;
    for (Component *component : all) {
        component->setInstalled();
        if (component->name().endsWith(QStringLiteral(".p%1").arg(
                component->name().section(QLatin1Char('g'), -1).section(QLatin1Char('.'), 0, 0)
                    .toInt() * GroupSize + 1))) {
            removed.append(component);
        } else {
            staying.append(component);
        }
    }
    timer.restart();
    UninstallerCalculator uninstaller(staying);
    uninstaller.appendComponentsToUninstall(removed);
    figures->uninstallMs = timer.elapsed();
    figures->removed = uninstaller.componentsToUninstall().count();
    return figures->removed > removed.count();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The checker's notes on the generated repositories are not measured.
    QLoggingCategory::setFilterRules(QStringLiteral("vnx.componentChecker=false\n"
        "default.debug=false"));
    QList<int> sizes;
    for (const QString &argument : app.arguments().mid(1))
        sizes.append(argument.toInt());
    if (sizes.isEmpty())
        sizes = {500, 1000, 2000, 5000};
    const int largest = *std::max_element(sizes.cbegin(), sizes.cend());

    if (!VnxTest::registerResourceFiles(QStringLiteral("/metadata/installer-config"),
            {{QStringLiteral("config.xml"),
                "<Installer><Name>Bench</Name><Version>1.0</Version></Installer>"}})) {
        return 1;
    }
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);

    QTemporaryDir root;
    std::printf("writing %d packages in %d repositories...\n", largest, Repositories);
    std::fflush(stdout);
    QList<int> indexes;
    for (int r = 0; r < Repositories; ++r)
        indexes.append(r);
    const QStringList errors = QtConcurrent::blockingMapped(indexes,
        std::function<QString(const int &)>([&root, largest](const int &r) {
            return VnxTest::writeRepository(QStringLiteral("%1/full/r%2").arg(root.path()).arg(r),
                repository(r, largest / Repositories));
        }));
    for (const QString &error : errors) {
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }

    std::printf("%9s %9s %10s %10s %9s %10s %12s\n", "packages", "tree ms", "install ms",
        "remove ms", "removed", "total ms", "us/(n log n)");
    QList<Figures> all;
    for (int size : qAsConst(sizes)) {
        Figures figures;
        if (!measure(root.path(), size, &figures)) {
            std::fprintf(stderr, "the run over %d packages failed\n", size);
            return 1;
        }
        const double nlogn = figures.packages * std::log2(double(figures.packages));
        std::printf("%9d %9lld %10lld %10lld %9d %10lld %12.4f\n", figures.packages,
            figures.treeMs, figures.installMs, figures.uninstallMs, figures.removed,
            figures.total(),
            double(figures.total()) / nlogn * 1000.0);
        std::fflush(stdout);
        all.append(figures);
    }

    // Time per n log n may not grow by more than half from the smallest to
    // the largest size (a quadratic step would multiply it by the size
    // ratio over the logarithms'), and the largest must be ready in 5 s.
    const Figures &first = all.first();
    const Figures &last = all.last();
    const double ratio = (double(last.total()) / (last.packages * std::log2(last.packages)))
        / (double(qMax<qint64>(1, first.total())) / (first.packages * std::log2(first.packages)));
    const bool withinNLogN = ratio < 1.5;
    const bool inTime = last.total() < 5000;
    std::printf("growth per n·log n from %d to %d: x%.2f (%s); %d packages in %lld ms (%s)\n",
        first.packages, last.packages, ratio, withinNLogN ? "within n log n" : "TOO STEEP",
        last.packages, last.total(), inTime ? "under 5 s" : "OVER 5 s");
    return withinNLogN && inTime ? 0 : 2;
}
