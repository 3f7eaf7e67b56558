#ifndef VARNIX_COMPONENTLISTS_H
#define VARNIX_COMPONENTLISTS_H

#include "core/packagemanagercore.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace Varnix {

class Component;
class ComponentIndex;

// The components of one core: the tree of the installer and package
// manager, the updater's list, and the replacements of either. Owns every
// component handed to it and deletes each one once, when its lists are
// cleared or with this object. Which lists a question reaches follows the
// core's mode at the time of the question.
class ComponentLists
{
    Q_DISABLE_COPY(ComponentLists)

public:
    // name -> (replacing, replaced)
    using ReplacementTable = QHash<QString, QPair<Component *, Component *>>;

    // What was worked out from the lists no longer holds: the check states
    // were set back, or components were deleted (and with them what served
    // them).
    enum class Change { CheckStatesRestored, ComponentsDeleted };
    using ChangeHandler = std::function<void(Change)>;

    ComponentLists(const PackageManagerCore *core, ChangeHandler changed);
    // Deletes what is left without telling the handler: its owner is going.
    ~ComponentLists();

    // What PackageManagerCore::components(mask) answers.
    QList<Component *> components(PackageManagerCore::ComponentTypes mask) const;
    const QList<Component *> &rootComponents() const { return m_rootComponents; }
    const QList<Component *> &updaterComponents() const { return m_updaterComponents; }
    const QList<Component *> &updaterDependencyComponents() const
    {
        return m_updaterDependencyComponents;
    }
    // The replacement components and the table of the current mode.
    const QList<Component *> &replacementDependencyComponents() const;
    const ReplacementTable &componentsToReplace() const;

    // Indexed once per state of the lists and the mode: looking up every
    // installed package, say, would otherwise walk the whole tree for each.
    // Operations on pool threads ask too: the index is made under a lock.
    Component *componentByName(const QString &name);
    QList<Component *> dependees(const Component *component);

    // Each takes ownership of the component.
    void appendRootComponent(Component *component);
    void appendUpdaterComponent(Component *component);
    void appendUpdaterDependency(Component *component);
    // An update chosen but not shown yet: in no list until it is appended.
    void holdUpdate(Component *component);
    // Into the current mode's replacement components and table.
    void recordReplacement(const QString &name, Component *replacing, Component *replaced);
    // Out of the dependency list; the replacement table holds it already.
    void removeUpdaterDependency(Component *component);

    // In the core's component order.
    void sortRootComponents();
    void sortUpdaterComponents();

    // The check states of every component but the replacements; restoring
    // an empty save changes nothing.
    void storeCheckState();
    void restoreCheckState();
    void clearSavedCheckStates() { m_savedCheckStates.clear(); }

    // Each list is emptied before its members go, so no destructor finds a
    // half-cleared list.
    void clearAllComponentLists();
    void clearUpdaterComponentLists();

private:
    struct KeptIndex
    {
        std::unique_ptr<ComponentIndex> index;
        quint64 generation = 0;
        bool updater = false;
    };
    const ComponentIndex &keptIndex(KeptIndex &kept, PackageManagerCore::ComponentTypes lists);
    bool isUpdater() const { return m_core->isUpdater(); }
    void deleteCleared(const QList<Component *> &components);

    const PackageManagerCore *m_core;   // not owned: the core these lists serve
    ChangeHandler m_changed;

    QList<Component *> m_rootComponents;
    QList<Component *> m_rootDependencyReplacements;   // the table holds them
    QList<Component *> m_updaterComponents;
    QList<Component *> m_updaterDependencyComponents;
    QList<Component *> m_updaterDependencyReplacements; // the table holds them
    QSet<Component *> m_heldUpdates;                     // chosen, not shown yet
    // A replaced member is owned by the table; in updater mode it may be
    // listed as an update as well.
    ReplacementTable m_componentsToReplaceAllMode;
    ReplacementTable m_componentsToReplaceUpdaterMode;
    QHash<Component *, Qt::CheckState> m_savedCheckStates;

    // componentByName over every list but the replacements, and dependees
    // over every list, made again when a name, a place in a tree, a list or
    // the mode changed since.
    QMutex m_indexMutex;
    KeptIndex m_nameIndex;
    KeptIndex m_dependeeIndex;
};

} // namespace Varnix

#endif // VARNIX_COMPONENTLISTS_H
