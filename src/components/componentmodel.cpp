/*
 * Presents a component tree to Qt views and keeps track of which components are checked, unchecked
 * or partially checked compared with a baseline. setRootComponents() resets the model, and the
 * modelReset signal then runs slotModelReset(), which records the baseline sets. Later check
 * changes, from setData() or setCheckedState(), go through updateCheckedState(), which writes the
 * components' states and moves them between the current sets. emitChanged() then announces the
 * changed rows and updateAndEmitModelState() the overall state. Indexes carry a bare component
 * pointer, so the components must live as long as the model shows them.
 */
#include "components/componentmodel.h"

#include "components/component.h"
#include "core/packagemanagercore.h"

#include <QtCore/QMultiMap>
#include <QtCore/QVector>
#include <QtGui/QIcon>

#include <functional>

namespace Varnix {

using CheckStateSets = QHash<Qt::CheckState, QSet<Component *>>;

// The current sets and m_differingCount belong together: code that moves a component from one set
// to another must adjust the count in the same step, or the overall state will be wrong until the
// next reset.
class ComponentModelPrivate
{
public:
    static CheckStateSets emptySets()
    {
        // All three keys are present from the start, so that a loop over the hash, like the one in
        // slotModelReset(), reaches each set even when no component is in that state.
        CheckStateSets sets;
        sets.insert(Qt::Checked, QSet<Component *>());
        sets.insert(Qt::Unchecked, QSet<Component *>());
        sets.insert(Qt::PartiallyChecked, QSet<Component *>());
        return sets;
    }

    PackageManagerCore *m_core = nullptr;           // not owned
    ComponentModel::ModelState m_modelState = ComponentModel::DefaultChecked;
    QSet<Component *> m_uncheckable;
    // Its size is also the column count of the model, fixed by the constructor.
    QVector<QVariant> m_headerData;
    QList<Component *> m_rootComponents;
    CheckStateSets m_initialCheckedState = emptySets();
    CheckStateSets m_currentCheckedState = emptySets();
    // The initial set of each component, and how many components are in
    // another current set than that (or in one while in no initial set):
    // whether both hashes are equal is then known without comparing them
    // after every change.
    QHash<const Component *, Qt::CheckState> m_initialStateOf;
    int m_differingCount = 0;
    // Column-0 indexes by component name, filled on first use after a reset.
    // Plain indexes: a reset empties the cache, and nothing else moves rows.
    mutable QHash<QString, QModelIndex> m_indexByNameCache;

    void emitDataChanged(ComponentModel *model, const QModelIndex &parent);
};

namespace {

// The state a tristate component shows for its shown children.
Qt::CheckState childrenAggregate(const Component *component)
{
    // Without shown children there is nothing to add up, and the result is partially checked.
    // Otherwise two checked children give Checked, one checked and one unchecked give
    // PartiallyChecked, and a single partially checked child settles the answer at once.
    const int count = component->childCount();
    if (count == 0)
        return Qt::PartiallyChecked;
    bool anyChecked = false;
    bool anyUnchecked = false;
    for (int i = 0; i < count; ++i) {
        switch (component->childAt(i)->checkState()) {
        case Qt::PartiallyChecked:
            return Qt::PartiallyChecked;
        case Qt::Checked:
            anyChecked = true;
            break;
        case Qt::Unchecked:
            anyUnchecked = true;
            break;
        }
    }
    if (anyChecked && anyUnchecked)
        return Qt::PartiallyChecked;
    return anyChecked ? Qt::Checked : Qt::Unchecked;
}

} // namespace

ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : d(new ComponentModelPrivate)
{
    d->m_core = core;
    d->m_headerData.resize(columns);
    qRegisterMetaType<Varnix::ComponentModel::ModelStateFlag>(
        "Varnix::ComponentModel::ModelStateFlag");
    qRegisterMetaType<Varnix::ComponentModel::ModelState>("Varnix::ComponentModel::ModelState");
    // Connected in the constructor, before a view can connect to the model, so the sets are filled
    // by the time a view reacts to the same reset signal.
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
}

ComponentModel::~ComponentModel() = default;

// The component pointer stored in the index is what componentFromIndex() reads back. A row or
// column out of range gives an invalid index instead of a pointer to nothing.
QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return QModelIndex();

    if (parent.isValid()) {
        // Only the first column has children.
        Component *parentComponent = componentFromIndex(parent);
        if (!parentComponent || parent.column() != 0 || row >= rowCount(parent))
            return QModelIndex();
        if (Component *child = parentComponent->childAt(row))
            return createIndex(row, column, child);
        return QModelIndex();
    }
    if (row >= d->m_rootComponents.count())
        return QModelIndex();
    return createIndex(row, column, d->m_rootComponents.at(row));
}

QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    Component *component = componentFromIndex(child);
    if (!component || !component->parentComponent())
        return QModelIndex();
    // The parent is found by name, which needs names to be unique within the model. A parent that
    // the model does not hold gives an invalid index, so the child then counts as top level.
    return indexFromComponentName(component->parentComponent()->name());
}

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return d->m_rootComponents.count();
    Component *component = componentFromIndex(parent);
    if (!component)
        return d->m_rootComponents.count();
    // Must agree with index(), which also refuses children below any column but the first.
    return parent.column() == 0 ? component->childCount() : 0;
}

int ComponentModel::columnCount(const QModelIndex &) const
{
    return d->m_headerData.size();
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    Component *component = componentFromIndex(index);
    if (!component)
        return QVariant();

    // The check box is hidden for auto dependent components, which updateCheckedState() likewise
    // leaves alone.
    if (index.column() == 0) {
        if (role == Qt::CheckStateRole) {
            // Components installed automatically show no check box.
            if (!component->isCheckable() || !component->autoDependencies().isEmpty())
                return QVariant();
        }
        return component->data(role);
    }

    if (index.column() == 1) {
        switch (role) {
        case Qt::DecorationRole:
            return QIcon();
        case Qt::ToolTipRole:
            switch (component->installAction()) {
            case ComponentModelHelper::Install:
                return tr("Component is marked for installation.");
            case ComponentModelHelper::Uninstall:
                return tr("Component is marked for uninstallation.");
            case ComponentModelHelper::KeepInstalled:
                return tr("Component is installed.");
            case ComponentModelHelper::KeepUninstalled:
                return tr("Component is not installed.");
            }
            return QString();
        default:
            return QVariant();
        }
    }

    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        // Further columns map to custom roles of the component by their number: column 2 asks for
        // Qt::UserRole + 2. Display, edit and tool tip show the same value.
        return component->data(Qt::UserRole + index.column());
    case Qt::CheckStateRole:
        return QVariant();
    default:
        return component->data(role);
    }
}

// A check state is accepted for the first column only, and a change of it spreads to the items
// below. Other roles go straight to the component and announce just this one index.
bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Component *component = componentFromIndex(index);
    if (!component)
        return false;

    if (role != Qt::CheckStateRole) {
        component->setData(value, role);
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() != 0)
        return false;

    // Partially checked is never set on request, as it only results from children. Such a request
    // works as a toggle: a checked component becomes unchecked, and an unchecked or partially
    // checked one becomes checked.
    Qt::CheckState newState = Qt::CheckState(value.toInt());
    if (newState == Qt::PartiallyChecked)
        newState = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;

    // The items below are passed along because a tristate component does not take the requested
    // state itself. With two unchecked children, checking the parent first checks both, and the
    // parent then becomes Checked as their aggregate.
    QSet<Component *> nodes;
    nodes.insert(component);
    const QList<Component *> descendants = component->childItems();
    for (Component *descendant : descendants)
        nodes.insert(descendant);

    // The rows are announced before the overall state. The return value is true even if no state
    // changed, for instance because the component is disabled.
    emitChanged(updateCheckedState(nodes, newState));
    updateAndEmitModelState();
    return true;
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
            && role == Qt::DisplayRole) {
        return d->m_headerData.at(section);
    }
    return QVariant();
}

bool ComponentModel::setHeaderData(int section, Qt::Orientation orientation,
    const QVariant &value, int role)
{
    // Display and edit role share one stored value, but headerData() returns it for the display
    // role only.
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
            && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        d->m_headerData[section] = value;
        emit headerDataChanged(Qt::Horizontal, section, section);
        return true;
    }
    return false;
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (Component *component = componentFromIndex(index))
        return component->flags();
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

// Returns a copy of the set. setCheckedState() relies on this: updateCheckedState() changes the
// sets while it walks the components it was given.
QSet<Component *> ComponentModel::checked() const
{
    return d->m_currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return d->m_currentCheckedState.value(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return d->m_currentCheckedState.value(Qt::Unchecked);
}

QSet<Component *> ComponentModel::uncheckable() const
{
    return d->m_uncheckable;
}

ComponentModel::ModelState ComponentModel::modelState() const
{
    return d->m_modelState;
}

Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return static_cast<Component *>(index.internalPointer());
}

// Gives an invalid index for a name the model does not hold. The cache is built through index(),
// which does not call parent(); parent() itself depends on this lookup, so using it here would
// recurse.
QModelIndex ComponentModel::indexFromComponentName(const QString &name) const
{
    if (d->m_indexByNameCache.isEmpty()) {
        std::function<void(const QModelIndex &)> collect = [&](const QModelIndex &parent) {
            Component *component = componentFromIndex(parent);
            for (int row = 0; row < component->childCount(); ++row) {
                const QModelIndex childIndex = index(row, 0, parent);
                if (Component *child = componentFromIndex(childIndex)) {
                    // If two components had the same name, the later one would replace the earlier
                    // in the cache.
                    d->m_indexByNameCache.insert(child->name(), childIndex);
                    collect(childIndex);
                }
            }
        };
        for (int row = 0; row < d->m_rootComponents.count(); ++row) {
            const QModelIndex rootIndex = index(row, 0);
            d->m_indexByNameCache.insert(d->m_rootComponents.at(row)->name(), rootIndex);
            collect(rootIndex);
        }
    }
    return d->m_indexByNameCache.value(name);
}

// Only clears the old state and takes over the roots. The sets are filled again by
// slotModelReset(), which endResetModel() triggers, so all members must be ready before that call.
void ComponentModel::setRootComponents(QList<Component *> rootComponents)
{
    beginResetModel();

    d->m_uncheckable.clear();
    d->m_indexByNameCache.clear();
    d->m_rootComponents.clear();
    d->m_modelState = DefaultChecked;
    d->m_initialCheckedState = ComponentModelPrivate::emptySets();
    d->m_currentCheckedState = d->m_initialCheckedState;
    d->m_initialStateOf.clear();
    d->m_differingCount = 0;

    const bool updater = d->m_core && d->m_core->isUpdater();
    for (Component *component : qAsConst(rootComponents)) {
        // Virtual roots are left out unless the core is an updater or virtual components are set
        // to be visible.
        if (!updater && !PackageManagerCore::virtualComponentsVisible() && component->isVirtual())
            continue;
        d->m_rootComponents.append(component);
    }
    // Runs over the full list, including the roots left out above: a hidden one that stops being
    // virtual must be able to trigger a rebuild.
    for (Component *component : qAsConst(rootComponents))
        connectVirtualStateChanged(component);

    endResetModel();
}

void ComponentModel::setCheckedState(ComponentModel::ModelStateFlag state)
{
    QSet<QModelIndex> changed;
    switch (state) {
    case AllChecked:
        // Groups need not be passed in, since updateCheckedState() reaches them as ancestors of
        // the components whose state changes.
        changed = updateCheckedState(unchecked(), Qt::Checked);
        break;
    case AllUnchecked:
        changed = updateCheckedState(checked(), Qt::Unchecked);
        break;
    case DefaultChecked:
        // Goes back to the baseline in two steps: everything checked is unchecked, then the
        // initially checked components are checked again. The changed rows of both steps are
        // joined, so a component that ends up where it began can still be announced.
        changed = updateCheckedState(checked(), Qt::Unchecked);
        changed.unite(updateCheckedState(d->m_initialCheckedState.value(Qt::Checked),
            Qt::Checked));
        break;
    // A combination of flags or PartiallyChecked describes a result and cannot be requested, so
    // nothing happens.
    default:
        return;
    }
    if (changed.isEmpty())
        return;
    emitChanged(changed);
    updateAndEmitModelState();
}

// Takes the check states the components have now as the new baseline. The tristate aggregates have
// to be settled before the states are recorded; otherwise the next update would count groups as
// changed that nobody touched.
void ComponentModel::slotModelReset()
{
    // An updater tracks the root components only; in other modes the items below them are
    // included.
    QList<Component *> components = d->m_rootComponents;
    if (!d->m_core || !d->m_core->isUpdater()) {
        for (Component *root : qAsConst(d->m_rootComponents))
            components += root->childItems();
    }

    QSet<Component *> checkedComponents;
    for (Component *component : qAsConst(components)) {
        if (component->checkState() == Qt::Checked)
            checkedComponents.insert(component);
        connectVirtualStateChanged(component);
    }
    // Tristate ancestors take the aggregate of what is checked.
    updateCheckedState(checkedComponents, Qt::Checked);

    d->m_initialStateOf.reserve(components.count());
    for (Component *component : qAsConst(components)) {
        if (!component->isCheckable())
            d->m_uncheckable.insert(component);
        const Qt::CheckState state = component->checkState();
        d->m_initialCheckedState[state].insert(component);
        d->m_initialStateOf.insert(component, state);
    }
    // Copied now rather than on the first click, which would otherwise
    // pay for copying every set it changes.
    d->m_currentCheckedState = d->m_initialCheckedState;
    for (auto it = d->m_currentCheckedState.begin(); it != d->m_currentCheckedState.end(); ++it)
        it->detach();
    // The aggregate pass above ran while no initial states were known and may have raised the
    // count. Both hashes are equal now, so it starts from zero.
    d->m_differingCount = 0;
    updateAndEmitModelState();
}

// Rebuilds the whole model, because a component that turns virtual or stops being so may have to
// leave or join the rows. The check states at that moment become the new baseline. Without a core
// the model ends up empty.
void ComponentModel::onVirtualStateChanged()
{
    setRootComponents(d->m_core ? d->m_core->components(PackageManagerCore::Root)
                                : QList<Component *>());
}

void ComponentModel::connectVirtualStateChanged(Component *component)
{
    // Once per component, however often the model is reset.
    connect(component, &Component::virtualStateChanged, this,
        &ComponentModel::onVirtualStateChanged, Qt::UniqueConnection);
}

// Sets the requested state on the given components and returns the indexes of those that really
// changed. Ancestors are handled too: tristate nodes take the aggregate of their children, other
// nodes the requested state. It emits no model signals itself, so callers must pass the result on
// to emitChanged() and refresh the overall state.
QSet<QModelIndex> ComponentModel::updateCheckedState(const QSet<Component *> &components,
    Qt::CheckState state)
{
    // Each component with its ancestors, ordered by name: walked backwards,
    // children (whose names extend their parent's) come before their parent.
    QMultiMap<QString, Component *> nodes;
    for (Component *component : components) {
        for (Component *node = component; node; node = node->parentComponent()) {
            // A node already in the map was added together with its ancestors, so the climb can
            // stop here.
            if (nodes.contains(node->name(), node))
                break;
            nodes.insert(node->name(), node);
        }
    }

    QSet<QModelIndex> changed;
    const QList<Component *> ordered = nodes.values();
    // For "a", "a.b" and "a.b.c" the order is "a.b.c", "a.b", "a". Each aggregate is thus computed
    // from children that already have their new state.
    for (auto it = ordered.crbegin(); it != ordered.crend(); ++it) {
        Component *node = *it;
        // Uncheckable, disabled and auto dependent components keep their state, even when they
        // were passed in explicitly.
        if (!node->isCheckable() || !node->isEnabled() || !node->autoDependencies().isEmpty())
            continue;
        const Qt::CheckState newState = node->isTristate() ? childrenAggregate(node) : state;
        const Qt::CheckState oldState = node->checkState();
        if (newState == oldState)
            continue;

        node->setCheckState(newState);
        const QModelIndex nodeIndex = indexFromComponentName(node->name());
        // A component without an index in the model has still changed and is counted below; there
        // is just no row to announce.
        if (nodeIndex.isValid())
            changed.insert(nodeIndex);
        // No Qt::CheckState has the value -1, so it can stand for "in no set" here and for "no
        // initial state" below.
        int previousSet = -1; // in none
        for (Qt::CheckState set : {Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked}) {
            if (d->m_currentCheckedState[set].remove(node))
                previousSet = set;
        }
        d->m_currentCheckedState[newState].insert(node);
        const auto initial = d->m_initialStateOf.constFind(node);
        const int initialSet = initial == d->m_initialStateOf.cend() ? -1 : int(initial.value());
        // Adds 1 when the component leaves its initial state, subtracts 1 when it returns and adds
        // 0 between two other states. Initially Checked, going to Unchecked gives 1 - 0 = +1, on
        // to PartiallyChecked 1 - 1 = 0, and back to Checked 0 - 1 = -1.
        d->m_differingCount += int(newState != initialSet) - int(previousSet != initialSet);
    }
    return changed;
}

// Works out the overall flags from the count and the sets, so it must run after the sets are up to
// date. DefaultChecked can be joined by AllChecked or AllUnchecked: if nothing was checked
// initially and nothing is now, the result is DefaultChecked with AllUnchecked.
void ComponentModel::updateAndEmitModelState()
{
    ModelState state = DefaultChecked;
    if (d->m_differingCount != 0)
        state = PartiallyChecked;
    if (checked().isEmpty() && partially().isEmpty()) {
        // All-or-nothing states take the place of PartiallyChecked. If the only checked component
        // of three is unchecked, the count gives PartiallyChecked first, and this leaves
        // AllUnchecked alone.
        state &= ~ModelState(PartiallyChecked);
        state |= AllUnchecked;
    }
    // Uncheckable components are in the sets as well, so a single one that is unchecked keeps
    // AllChecked from being reported.
    if (unchecked().isEmpty() && partially().isEmpty()) {
        state &= ~ModelState(PartiallyChecked);
        state |= AllChecked;
    }
    d->m_modelState = state;
    emit checkStateChanged(state);

    // Refreshes all rows, not only those whose check state changed.
    d->emitDataChanged(this, QModelIndex());
}

void ComponentModelPrivate::emitDataChanged(ComponentModel *model, const QModelIndex &parent)
{
    // Depth first, each row before its children, without looking the
    // indexes up by name.
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex rowIndex = model->index(row, 0, parent);
        emit model->dataChanged(rowIndex, rowIndex);
        const Component *component = model->componentFromIndex(rowIndex);
        if (component && component->childCount() > 0)
            emitDataChanged(model, rowIndex);
    }
}

// By now all states of the update are set, so a slot that reads other components sees the finished
// result. The rows come in no particular order, since the set is unordered.
void ComponentModel::emitChanged(const QSet<QModelIndex> &changed)
{
    for (const QModelIndex &index : changed) {
        emit dataChanged(index, index);
        emit checkStateChanged(index);
    }
}

} // namespace Varnix
