/*
 * Works out which components a run installs and removes, and derives from that the install
 * actions, the summary text and the disk space. Two calculators owned by the private half hold the
 * results, and the getters read from them, so a calculation has to come first. There are two ways
 * in: the calculateComponents... methods work from the components' current state, while
 * recalculateComponents() does both sides at once and keeps a basis of lists, flags and a change
 * stamp, so that its next run can rework only what changed. Clearing either calculator invalidates
 * that basis. In both ways a component that is to be installed is not also requested for removal.
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentindex.h"
#include "components/componentmodel.h"
#include "config/packagesinfo.h"
#include "core/installercalculator.h"
#include "core/uninstallercalculator.h"
#include "foundation/errors.h"
#include "foundation/utils.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <algorithm>
#include <iterator>

namespace Varnix {

namespace {

// Keeps the order of all. Installing wins: a component with an uninstall request that is also
// being installed is left out.
QList<Component *> uninstallRequestedOutside(const QList<Component *> &all,
    const QSet<Component *> &installing)
{
    QList<Component *> result;
    for (Component *component : all) {
        if (component->uninstallationRequested() && !installing.contains(component))
            result.append(component);
    }
    return result;
}

QList<Component *> uninstallRequestedOutside(const QList<Component *> &all,
    const QList<Component *> &toInstall)
{
    // The set is built once, so the walk costs one hash lookup per component instead of a search
    // through the list.
    return uninstallRequestedOutside(all, QSet<Component *>(toInstall.cbegin(), toInstall.cend()));
}

// An updater goes by the update request alone. Otherwise a component that is not installed counts
// even when partially checked, and an installed one counts as long as nobody asked to remove it,
// so that its own dependencies stay in the calculation.
bool markedForInstallation(const Component *component, bool updater)
{
    if (updater)
        return component->updateRequested();
    return (!component->isInstalled() && component->checkState() != Qt::Unchecked)
        || (component->isInstalled() && !component->uninstallationRequested());
}

using SortedComponents = std::vector<Component *>;

// The order is by pointer value and serves only binary search and set comparison. It says nothing
// about install order, which only the calculator's own list has.
template <typename Container>
SortedComponents sortedByAddress(const Container &components)
{
    SortedComponents result(components.cbegin(), components.cend());
    std::sort(result.begin(), result.end());
    return result;
}

// Needs a list from sortedByAddress(); on an unsorted one the search would miss entries.
bool containsComponent(const SortedComponents &sorted, Component *component)
{
    return std::binary_search(sorted.cbegin(), sorted.cend(), component);
}

// Adds to touched what is in one of before and after only.
void addLeftOrJoined(const SortedComponents &before, const SortedComponents &after,
    SortedComponents *touched)
{
    // With before {a, b} and after {b, c} this appends a and c. Both lists must be sorted. The
    // result may repeat what touched already holds, so the caller sorts and removes duplicates
    // afterwards.
    std::set_symmetric_difference(before.cbegin(), before.cend(), after.cbegin(), after.cend(),
        std::back_inserter(*touched));
}

// The order of the tests matters: a component in both lists gets Install. One in neither list
// keeps the state it has.
ComponentModelHelper::InstallAction installActionOf(Component *component,
    const SortedComponents &toInstall, const SortedComponents &toUninstall)
{
    if (containsComponent(toInstall, component))
        return ComponentModelHelper::Install;
    if (containsComponent(toUninstall, component))
        return ComponentModelHelper::Uninstall;
    return component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                    : ComponentModelHelper::KeepUninstalled;
}

} // namespace

// -- calculators of the private half

InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    // Made on first use and kept until it is cleared or a recalculation replaces it. A getter
    // called before any calculation thus gets a calculator to which nothing has been appended.
    if (!m_installerCalculator) {
        m_installerCalculator.reset(
            new InstallerCalculator(q->components(PackageManagerCore::AllNoReplacements)));
    }
    return m_installerCalculator.get();
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    if (!m_uninstallerCalculator) {
        QList<Component *> installed;
        const QList<RzUpdater::PackageInfo> packages
            = m_updaterApplication.packagesInfo()->packageInfos();
        for (const RzUpdater::PackageInfo &package : packages) {
            Component *component = q->componentByName(package.name);
            // A package may have no component in the current tree, and is skipped then. Components
            // with an uninstall request are left out too; they come in later through
            // appendComponentsToUninstall().
            if (component && !component->uninstallationRequested())
                installed.append(component);
        }
        m_uninstallerCalculator.reset(new UninstallerCalculator(installed));
    }
    return m_uninstallerCalculator.get();
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    m_installerCalculator.reset();
    // The basis describes the results of the two calculators, so it cannot outlive either of them:
    // the next recalculation has to start from scratch.
    m_calculationBasis.valid = false;
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    m_uninstallerCalculator.reset();
    m_calculationBasis.valid = false;
}

// Each test covers something the basis was built from. The tree generation matters most: the basis
// holds plain component pointers, which may be gone after the tree was rebuilt. A changed mode or
// package record would leave the pointers usable but make the flags wrong.
bool PackageManagerCorePrivate::calculationBasisReusable() const
{
    const CalculationBasis &basis = m_calculationBasis;
    const RzUpdater::PackagesInfo *packages = m_updaterApplication.packagesInfo();
    // Outside installer mode the records follow the target directory: a
    // record of another one is read again by a calculation from scratch.
    return basis.valid && !isUpdater() && basis.treeGeneration == componentTreeGeneration()
        && basis.marker == m_magicMarker && basis.packagesRevision == packages->revision()
        && (isInstaller() || packages->fileName() == componentsXmlPath())
        && m_installerCalculator && m_uninstallerCalculator;
}

// Takes the lists and flags of the current state, without calculating anything. The other fields
// of the basis, such as the stamp and the last results, are set by the callers at the end of their
// run.
void PackageManagerCorePrivate::rebuildCalculationBasis()
{
    CalculationBasis &basis = m_calculationBasis;
    basis.all = q->components(PackageManagerCore::All);
    basis.candidates = q->components(PackageManagerCore::Root | PackageManagerCore::Descendants);
    basis.roots = q->components(PackageManagerCore::Root);
    basis.packageComponents.clear();
    const QList<RzUpdater::PackageInfo> infos = m_updaterApplication.packagesInfo()->packageInfos();
    for (const RzUpdater::PackageInfo &info : infos) {
        if (Component *component = q->componentByName(info.name))
            basis.packageComponents.append(component);
    }

    // Each list gets a flag array with the same indexes and a map from component to index. With
    // candidates A, B, C of which only B is marked, the position of B is 1 and the flags are
    // false, true, false. A later change of B then updates one flag without a search.
    const bool updater = isUpdater();
    basis.candidatePosition.clear();
    basis.marked.assign(basis.candidates.count(), false);
    for (int i = 0; i < basis.candidates.count(); ++i) {
        basis.candidatePosition.insert(basis.candidates.at(i), i);
        basis.marked[i] = markedForInstallation(basis.candidates.at(i), updater);
    }
    basis.allPosition.clear();
    basis.requested.assign(basis.all.count(), false);
    for (int i = 0; i < basis.all.count(); ++i) {
        basis.allPosition.insert(basis.all.at(i), i);
        basis.requested[i] = basis.all.at(i)->uninstallationRequested();
    }
    // Two package records can lead to the same component, so this map may hold several positions
    // for one key; updateCalculationFlags() visits all of them.
    basis.packagePosition.clear();
    basis.installed.assign(basis.packageComponents.count(), false);
    for (int i = 0; i < basis.packageComponents.count(); ++i) {
        basis.packagePosition.insert(basis.packageComponents.at(i), i);
        basis.installed[i] = !basis.packageComponents.at(i)->uninstallationRequested();
    }
}

// Brings the flags up to date for the changed components and reports which of them flipped between
// marked and not marked. Needs the basis of the current tree.
void PackageManagerCorePrivate::updateCalculationFlags(const QList<Component *> &changed,
    QList<Component *> *deselected, QList<Component *> *selected)
{
    CalculationBasis &basis = m_calculationBasis;
    const bool updater = isUpdater();
    for (Component *component : changed) {
        // The changed components come from all lists, replacements included, while candidates are
        // roots and descendants only, so a component may have no position here.
        const auto candidate = basis.candidatePosition.constFind(component);
        if (candidate != basis.candidatePosition.cend()) {
            const bool marked = markedForInstallation(component, updater);
            // Compared before the old flag is overwritten below. A component not yet installed
            // that goes from partially checked to checked was marked and stays marked, so it lands
            // in neither list.
            if (marked != basis.marked[candidate.value()])
                (marked ? selected : deselected)->append(component);
            basis.marked[candidate.value()] = marked;
        }
        const bool requested = component->uninstallationRequested();
        const auto position = basis.allPosition.constFind(component);
        if (position != basis.allPosition.cend())
            basis.requested[position.value()] = requested;
        // Equal keys lie next to each other in the hash, so the walk ends at the first other key.
        for (auto it = basis.packagePosition.constFind(component);
                it != basis.packagePosition.cend() && it.key() == component; ++it) {
            basis.installed[it.value()] = !requested;
        }
    }
}

// Decides whether the last install list still holds after a change of check states. True means
// that the caller leaves the list alone; false makes it calculate anew.
bool PackageManagerCorePrivate::keepComponentsToInstall(const QList<Component *> &changed,
    const QList<Component *> &deselected, const QList<Component *> &selected)
{
    // Whether an installed component qualifies follows its check state
    // only when it has an update.
    for (const Component *component : changed) {
        if (component->isInstalled() && component->isUpdateAvailable())
            return false;
    }
    // Asked last, once no changed component rules it out, because the calculator may take over the
    // new selection in this call.
    return m_installerCalculator->takeInertSelectionChange(deselected, selected);
}

// Needs both calculators finished. Until the end of this method the basis still holds the lists of
// the previous run, which the comparison depends on.
void PackageManagerCorePrivate::updateInstallActions(const QList<Component *> &changed,
    bool reusable, std::vector<Component *> toInstall)
{
    CalculationBasis &basis = m_calculationBasis;
    SortedComponents toUninstall = sortedByAddress(m_uninstallerCalculator->componentsToUninstall());
    if (reusable) {
        // Set again where an action or a component changed, and summed
        // again there and above.
        SortedComponents touched(changed.cbegin(), changed.cend());
        addLeftOrJoined(basis.toInstall, toInstall, &touched);
        addLeftOrJoined(basis.toUninstall, toUninstall, &touched);
        std::sort(touched.begin(), touched.end());
        // One component can be in changed and in both differences; after this it is handled once.
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        QSet<const Component *> stale;
        for (Component *component : touched) {
            const ComponentModelHelper::InstallAction action
                = installActionOf(component, toInstall, toUninstall);
            // The action alone is not enough to skip a component: one with the same action but a
            // newer stamp may have a different size and must be summed again.
            if (component->installAction() == action && component->changeStamp() <= basis.stamp)
                continue;
            component->setInstallAction(action);
            // Marks the component and its ancestors, whose sums contain it. The climb stops at a
            // node already marked, since everything above that is marked too: for siblings a and b
            // under p, a marks a, p and the root, then b marks itself and stops at p.
            for (const Component *node = component; node && !stale.contains(node);
                    node = node->parentComponent()) {
                stale.insert(node);
            }
        }
        // The climb above ends at the root, so a root that is not marked has no change below it
        // and its whole tree is skipped.
        for (Component *root : qAsConst(basis.roots)) {
            if (stale.contains(root))
                root->updateUncompressedSize(stale);
        }
    } else {
        // Without a usable basis there is nothing to compare with, so each component gets its
        // action and each root its sum.
        for (Component *component : qAsConst(basis.all))
            component->setInstallAction(installActionOf(component, toInstall, toUninstall));
        for (Component *root : qAsConst(basis.roots))
            root->updateUncompressedSize();
    }
    basis.toInstall = std::move(toInstall);
    basis.toUninstall = std::move(toUninstall);
}

// Runs the install side first, then the uninstall side, which depends on its result, then the
// actions, and records the basis for the next call last.
void PackageManagerCorePrivate::recalculateComponents()
{
    CalculationBasis &basis = m_calculationBasis;
    const bool reusable = calculationBasisReusable();
    // Both numbers are read before the work. If the tree or the package records change during it,
    // the basis is stored with the old numbers and the next call rebuilds it.
    const quint64 generation = componentTreeGeneration();
    const quint64 packagesRevision = m_updaterApplication.packagesInfo()->revision();

    // What changed since, and whether anything but check states did.
    QList<Component *> changed;
    bool valuesChanged = false;
    QList<Component *> deselected;
    QList<Component *> selected;
    if (reusable) {
        for (Component *component : qAsConst(basis.all)) {
            // With a basis stamp of 40, a component stamped 41 has changed and one stamped 40 has
            // not. If the value stamp of the first is 38, only its check state changed, and the
            // cheaper ways below stay open.
            if (component->changeStamp() > basis.stamp) {
                changed.append(component);
                valuesChanged = valuesChanged || component->valueChangeStamp() > basis.stamp;
            }
        }
        updateCalculationFlags(changed, &deselected, &selected);
    } else {
        // The three change lists stay empty in this branch; updateInstallActions() does not look
        // at them when the basis was not reusable.
        rebuildCalculationBasis();
    }
    const bool checkStatesOnly = reusable && !valuesChanged;

    // Three degrees of work: keep the install list, restart the same calculator with the new
    // selection, or build a new calculator because values, the tree or the mode changed.
    if (checkStatesOnly && keepComponentsToInstall(changed, deselected, selected)) {
        m_componentsToInstallCalculated = true;
    } else {
        // Follows the order of the candidates, not that of the user's clicks, so the same
        // selection gives the calculator the same input.
        QList<Component *> marked;
        for (size_t i = 0; i < basis.marked.size(); ++i) {
            if (basis.marked[i])
                marked.append(basis.candidates.at(int(i)));
        }
        // What the last one looked up holds while only check states changed.
        if (checkStatesOnly) {
            m_installerCalculator->restart();
        } else {
            m_installerCalculator.reset(
                new InstallerCalculator(q->components(PackageManagerCore::AllNoReplacements)));
        }
        m_componentsToInstallCalculated = m_installerCalculator->appendComponentsToInstall(marked);
    }

    // The uninstall side over the installed components that stay.
    SortedComponents toInstall = sortedByAddress(m_installerCalculator->orderedComponentsToInstall());
    QList<Component *> installed;
    for (size_t i = 0; i < basis.installed.size(); ++i) {
        if (basis.installed[i])
            installed.append(basis.packageComponents.at(int(i)));
    }
    // The rule of uninstallRequestedOutside(), read from the flags: what is about to be installed
    // is not requested for removal. The install list must therefore be final at this point.
    QList<Component *> requested;
    for (size_t i = 0; i < basis.requested.size(); ++i) {
        if (basis.requested[i] && !containsComponent(toInstall, basis.all.at(int(i))))
            requested.append(basis.all.at(int(i)));
    }
    if (checkStatesOnly) {
        m_uninstallerCalculator->recalculate(installed, requested);
    } else {
        m_uninstallerCalculator.reset(new UninstallerCalculator(installed));
        m_uninstallerCalculator->appendComponentsToUninstall(requested);
    }

    // Compares change stamps with the stamp of the last run, so it has to come before the basis
    // gets its new one.
    updateInstallActions(changed, reusable, std::move(toInstall));

    // In updater mode the basis is never reused, so each recalculation there starts from scratch.
    basis.valid = !isUpdater();
    basis.treeGeneration = generation;
    basis.marker = m_magicMarker;
    basis.packagesRevision = packagesRevision;
    // Taken last, so that stamps given out during this run do not count as changes in the next
    // one.
    basis.stamp = ComponentModelHelper::currentChangeStamp();
}

// -- calculations

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    // The same candidates and the same test as in rebuildCalculationBasis(), so both ways of
    // calculating start from the same selection.
    const QList<Component *> candidates = components(Root | Descendants);
    QList<Component *> result;
    const bool updater = isUpdater();
    for (Component *component : candidates) {
        if (markedForInstallation(component, updater))
            result.append(component);
    }
    return result;
}

bool PackageManagerCore::calculateComponentsToInstall()
{
    emit aboutCalculateComponentsToInstall();
    // A successful result is kept and only the two signals go out again; after a failure each call
    // calculates anew. The flag does not notice changed check states by itself:
    // componentsToInstallNeedsRecalculation() has to be called for those.
    if (!d->m_componentsToInstallCalculated) {
        d->clearInstallerCalculator();
        const QList<Component *> marked = componentsMarkedForInstallation();
        d->m_componentLists.storeCheckState();
        d->m_componentsToInstallCalculated
            = d->installerCalculator()->appendComponentsToInstall(marked);
    }
    emit finishedCalculateComponentsToInstall();
    return d->m_componentsToInstallCalculated;
}

bool PackageManagerCore::calculateComponentsToUninstall()
{
    emit aboutCalculateComponentsToUninstall();
    // An updater has no removal of its own to calculate, but listeners still get both signals.
    if (!isUpdater()) {
        // Reads the install list as it stands and does not calculate it. The list is collected
        // before the old uninstall calculator goes, because the new one is built without the
        // components that have an uninstall request.
        const QList<Component *> toUninstall = uninstallRequestedOutside(components(All),
            d->installerCalculator()->orderedComponentsToInstall());
        d->clearUninstallerCalculator();
        d->m_componentLists.storeCheckState();
        d->uninstallerCalculator()->appendComponentsToUninstall(toUninstall);
    }
    emit finishedCalculateComponentsToUninstall();
    // There is no failure on this side, so calculateComponents() can fail only on the install
    // side.
    return true;
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->recalculateComponents();
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->orderedComponentsToInstall();
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->componentsToInstallError();
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installerCalculator()->installReason(component);
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    // The list comes in the order of the calculator's container and should not be taken for an
    // order of removal.
    return d->uninstallerCalculator()->componentsToUninstall().values();
}

bool PackageManagerCore::calculateComponents(QString *displayText)
{
    // Names, reasons and errors come from repositories: escaped, they stay
    // text in the summary's HTML.
    QString text;
    // Hands the text over on every return, the failing one included. The text is declared before
    // the guard and so still exists when the guard runs; a null displayText is left alone.
    const auto store = qScopeGuard([&text, displayText] {
        if (displayText)
            *displayText = text;
    });

    if (!calculateComponentsToUninstall() || !calculateComponentsToInstall()) {
        text = QLatin1String("<h2><font color=\"red\">") + tr("Cannot resolve all dependencies.")
            + QLatin1String("</font></h2><ul>");
        const QString error = componentsToInstallError();
        if (!error.isEmpty())
            text += QString::fromLatin1("<li> %1 </li>").arg(error.toHtmlEscaped());
        text += QLatin1String("</ul>");
        return false;
    }

    if (!isUpdater()) {
        const QList<Component *> toUninstall = componentsToUninstall();
        if (!toUninstall.isEmpty()) {
            text += QString::fromLatin1("<h3>%1</h3><ul>")
                .arg(tr("Components about to be removed."));
            for (const Component *component : toUninstall)
                text += QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped());
            text += QLatin1String("</ul>");
        }
    }

    QString lastReason;
    // Needed beside lastReason: if the first reason is empty it equals the initial lastReason, and
    // without this flag its entries would come without a heading and a list around them.
    bool groupOpen = false;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (Component *component : toInstall) {
        const QString reason = installReason(component);
        // A heading opens whenever the reason differs from the one before, so only neighbours are
        // grouped: reasons R, R, S give two groups, but R, S, R give three.
        if (!groupOpen || reason != lastReason) {
            if (groupOpen)
                text += QLatin1String("</ul>");
            text += QString::fromLatin1("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped());
            lastReason = reason;
            groupOpen = true;
        }
        text += QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped());
    }
    // Closes the last group. With nothing to install no group was opened, and the text may stay
    // empty.
    if (groupOpen)
        text += QLatin1String("</ul>");
    return true;
}

void PackageManagerCore::restoreCheckState()
{
    d->m_componentLists.restoreCheckState();
}

void PackageManagerCore::languageChanged()
{
    // Takes in replacements as well, since those can be shown too and need the new texts.
    const QList<Component *> all = components(All);
    for (Component *component : all)
        component->languageChanged();
}

// -- disk space

quint64 PackageManagerCore::componentSize(const Component *component, const QString &key)
{
    // Goes by the install action, which updateInstallActions() sets. After
    // calculateComponentsToInstall() alone the actions may still be those of an earlier
    // recalculation, and the sizes with them.
    if (component->installAction() != ComponentModelHelper::Install)
        return 0;
    // A negative size read as unsigned would ask for more space than exists.
    return byteCountFromText(component->value(key));
}

quint64 PackageManagerCore::requiredDiskSpace() const
{
    quint64 result = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    // A component whose action is not Install adds 0: sizes of 300 and 200 with one such component
    // between them give 500.
    for (const Component *component : toInstall)
        result += componentSize(component, QStringLiteral("UncompressedSize"));
    return result;
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    // An offline installer needs no room for downloaded archives, whatever compressed sizes its
    // components carry.
    if (isOfflineOnly())
        return 0;
    quint64 result = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall)
        result += componentSize(component, QStringLiteral("CompressedSize"));
    return result;
}

} // namespace Varnix
