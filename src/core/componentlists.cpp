/*
 * Keeps two separate sets of component lists, one for updater mode and one for the other modes;
 * components() and the lookups pick the set by the core's current mode. Changes to a list call
 * componentTreeChanged(), and keptIndex() rebuilds an index whose generation or mode no longer
 * matches. Clearing collects the owned pointers, empties the lists, then passes the pointers to
 * deleteCleared(), which deletes them and tells the handler.
 */
#include "core/componentlists.h"

#include "components/component.h"
#include "components/componentindex.h"

#include <QtCore/QDebug>

#include <algorithm>

namespace Varnix {

ComponentLists::ComponentLists(const PackageManagerCore *core, ChangeHandler changed)
    : m_core(core)
    , m_changed(std::move(changed))
{
}

ComponentLists::~ComponentLists()
{
    // Both clears below end in deleteCleared(), which would otherwise call the handler of an owner
    // that is already going away.
    m_changed = nullptr;
    clearAllComponentLists();
    clearUpdaterComponentLists();
}

// -- questions

QList<Component *> ComponentLists::components(PackageManagerCore::ComponentTypes mask) const
{
    const bool updater = isUpdater();
    QList<Component *> result;
    if (mask.testFlag(PackageManagerCore::Root))
        result += updater ? m_updaterComponents : m_rootComponents;
    if (mask.testFlag(PackageManagerCore::Replacements))
        result += updater ? m_updaterDependencyReplacements : m_rootDependencyReplacements;
    // Descendants counts only outside updater mode and Dependencies only inside it; in the other
    // mode the flag adds nothing.
    if (!updater && mask.testFlag(PackageManagerCore::Descendants)) {
        for (Component *root : m_rootComponents)
            result += root->descendantComponents();
    }
    if (updater && mask.testFlag(PackageManagerCore::Dependencies))
        result += m_updaterDependencyComponents;
    return result;
}

const QList<Component *> &ComponentLists::replacementDependencyComponents() const
{
    return isUpdater() ? m_updaterDependencyReplacements : m_rootDependencyReplacements;
}

const ComponentLists::ReplacementTable &ComponentLists::componentsToReplace() const
{
    return isUpdater() ? m_componentsToReplaceUpdaterMode : m_componentsToReplaceAllMode;
}

Component *ComponentLists::componentByName(const QString &name)
{
    QMutexLocker _(&m_indexMutex);
    return keptIndex(m_nameIndex, PackageManagerCore::AllNoReplacements).componentByName(name);
}

QList<Component *> ComponentLists::dependees(const Component *component)
{
    QMutexLocker _(&m_indexMutex);
    return keptIndex(m_dependeeIndex, PackageManagerCore::All).dependees(component);
}

// The caller must hold m_indexMutex for as long as it uses the returned reference, because a later
// call may free that index.
const ComponentIndex &ComponentLists::keptIndex(KeptIndex &kept,
    PackageManagerCore::ComponentTypes lists)
{
    // Read before the lists are walked: if the tree changes during the build, the index carries
    // the older number and the next question builds it again. The mode is compared too, because a
    // switch alone changes which lists apply.
    const quint64 generation = componentTreeGeneration();
    const bool updater = isUpdater();
    if (!kept.index || kept.generation != generation || kept.updater != updater) {
        kept.index.reset(new ComponentIndex(components(lists)));
        kept.generation = generation;
        kept.updater = updater;
    }
    return *kept.index;
}

// -- changes; each one outdates the kept indexes

void ComponentLists::appendRootComponent(Component *component)
{
    m_rootComponents.append(component);
    componentTreeChanged();
}

void ComponentLists::appendUpdaterComponent(Component *component)
{
    m_heldUpdates.remove(component);
    m_updaterComponents.append(component);
    componentTreeChanged();
}

void ComponentLists::appendUpdaterDependency(Component *component)
{
    m_updaterDependencyComponents.append(component);
    componentTreeChanged();
}

void ComponentLists::holdUpdate(Component *component)
{
    // No list the indexes cover has changed, so they stay valid. Being in this set gets the
    // component deleted by clearUpdaterComponentLists() if it is never appended.
    m_heldUpdates.insert(component);
}

// Clearing deletes only the replaced component through the table; the replacing one must be owned
// through another list.
void ComponentLists::recordReplacement(const QString &name, Component *replacing,
    Component *replaced)
{
    const bool updater = isUpdater();
    (updater ? m_updaterDependencyReplacements : m_rootDependencyReplacements).append(replaced);
    (updater ? m_componentsToReplaceUpdaterMode : m_componentsToReplaceAllMode)
        .insert(name, qMakePair(replacing, replaced));
    componentTreeChanged();
}

void ComponentLists::removeUpdaterDependency(Component *component)
{
    m_updaterDependencyComponents.removeOne(component);
    componentTreeChanged();
}

void ComponentLists::sortRootComponents()
{
    std::sort(m_rootComponents.begin(), m_rootComponents.end(), Component::sortsBefore);
    componentTreeChanged();
}

void ComponentLists::sortUpdaterComponents()
{
    std::sort(m_updaterComponents.begin(), m_updaterComponents.end(), Component::sortsBefore);
    componentTreeChanged();
}

// -- check states

void ComponentLists::storeCheckState()
{
    m_savedCheckStates.clear();
    const QList<Component *> all = components(PackageManagerCore::AllNoReplacements);
    for (Component *component : all)
        m_savedCheckStates.insert(component, component->checkState());
}

void ComponentLists::restoreCheckState()
{
    if (m_savedCheckStates.isEmpty())
        return;
    for (auto it = m_savedCheckStates.cbegin(); it != m_savedCheckStates.cend(); ++it)
        it.key()->setCheckState(it.value());
    // One store serves one restore: a second call finds the save empty and returns without telling
    // the handler.
    m_savedCheckStates.clear();
    if (m_changed)
        m_changed(Change::CheckStatesRestored);
}

// -- clearing

void ComponentLists::clearAllComponentLists()
{
    // A root deletes its descendants with it.
    QList<Component *> toDelete = m_rootComponents;
    // This list is not checked for duplicates, so a replaced component must not also be a root or
    // a descendant of one.
    for (const auto &pair : qAsConst(m_componentsToReplaceAllMode))
        toDelete.append(pair.second);
    m_rootComponents.clear();
    m_rootDependencyReplacements.clear();
    m_componentsToReplaceAllMode.clear();
    componentTreeChanged();
    deleteCleared(toDelete);
}

void ComponentLists::clearUpdaterComponentLists()
{
    // A component may be listed twice; it goes once.
    QSet<Component *> toDelete = m_heldUpdates;
    for (Component *component : qAsConst(m_updaterComponents))
        toDelete.insert(component);
    for (Component *component : qAsConst(m_updaterDependencyComponents))
        toDelete.insert(component);
    for (const auto &pair : qAsConst(m_componentsToReplaceUpdaterMode)) {
        if (toDelete.contains(pair.second))
            qWarning() << "a replacement was already in the list - is that correct?";
        else
            toDelete.insert(pair.second);
    }
    m_heldUpdates.clear();
    m_updaterComponents.clear();
    m_updaterDependencyComponents.clear();
    m_updaterDependencyReplacements.clear();
    m_componentsToReplaceUpdaterMode.clear();
    componentTreeChanged();
    deleteCleared(toDelete.values());
}

void ComponentLists::deleteCleared(const QList<Component *> &components)
{
    // The keys may be about to be deleted, and a later restoreCheckState() would then follow
    // dangling pointers. Either clear drops the whole save, whichever mode it was stored in.
    m_savedCheckStates.clear();
    qDeleteAll(components);
    if (m_changed)
        m_changed(Change::ComponentsDeleted);
}

} // namespace Varnix
