/*
 * Keeps a component's item data in a hash by role, with decoded copies of the flags and the check
 * state beside it for cheap reads. Code that writes either of those two roles has to update its
 * copy in the same step, or flags() and checkState() disagree with data(). Changes are stamped
 * from one process-wide counter, with value changes told apart from check changes. Child queries
 * go to the lists of the attached private object, except the counts, which are cached.
 */
#include "components/componentmodelhelper.h"

#include "components/component.h"
#include "components/component_p.h"
#include "core/packagemanagercore.h"

#include <atomic>

namespace Varnix {

namespace {

// Lies just below the user roles, so it cannot collide with InstallActionRole or the roles in the
// header.
const int FlagsRole = Qt::UserRole - 1;
// Equals the default role of data() and setData(), so a call without a role reads or writes the
// install action.
const int InstallActionRole = Qt::UserRole + 1;
const Qt::ItemFlags DefaultFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
    | Qt::ItemIsEnabled;

int storedRole(int role)
{
    return role == Qt::EditRole ? Qt::DisplayRole : role;
}

Qt::ItemFlags flagsFrom(const QVariant &value)
{
    return value.isValid() ? Qt::ItemFlags(value.toInt()) : DefaultFlags;
}

Qt::CheckState checkStateFrom(const QVariant &value)
{
    // Anything but 0 to 2 counts as unchecked: a 7 fails the range test, and text that is no
    // number leaves ok false.
    bool ok = false;
    const int state = value.toInt(&ok);
    if (!ok || state < Qt::Unchecked || state > Qt::Checked)
        return Qt::Unchecked;
    return Qt::CheckState(state);
}

// Stamps are taken after the increment, so the first is 1 and 0 means never stamped.
std::atomic<quint64> s_changeClock{0};

} // namespace

ComponentModelHelper::ComponentModelHelper()
{
    m_itemData.insert(Qt::CheckStateRole, Qt::Unchecked);
    m_itemData.insert(FlagsRole, int(DefaultFlags));
    // Default-constructed flags are empty, so without this line a new component would read as
    // disabled until its flags were first written.
    m_flags = DefaultFlags;
}

ComponentModelHelper::~ComponentModelHelper() = default;

void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    // Does not fill the cached child counts; noteChildrenChanged() does that.
    m_componentPrivate = componentPrivate;
}

QVariant ComponentModelHelper::data(int role) const
{
    return m_itemData.value(storedRole(role));
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    const int stored = storedRole(role);
    m_itemData.insert(stored, value);
    if (stored == FlagsRole)
        m_flags = flagsFrom(value);
    else if (stored == Qt::CheckStateRole)
        m_checkState = checkStateFrom(value);
    // A check change moves only the general stamp, so work that depends on values alone need not
    // run again.
    if (role == Qt::CheckStateRole)
        noteCheckStateChanged();
    else
        noteValueChanged();
}

quint64 ComponentModelHelper::currentChangeStamp()
{
    return s_changeClock.load(std::memory_order_relaxed);
}

void ComponentModelHelper::noteValueChanged()
{
    // With the clock at 7 this sets both stamps to 8; a check change after it gives 9 and leaves
    // the value stamp at 8.
    m_changeStamp = m_valueChangeStamp = ++s_changeClock;
}

void ComponentModelHelper::noteCheckStateChanged()
{
    m_changeStamp = ++s_changeClock;
}

const QList<Component *> &ComponentModelHelper::shownChildren() const
{
    // Referred to, not copied: views ask for children row by row.
    static const QList<Component *> none;
    if (!m_componentPrivate)
        return none;
    // Both branches are lvalues of one type, so the result is the list itself and not a temporary.
    return PackageManagerCore::virtualComponentsVisible() ? m_componentPrivate->m_allChildren
                                                          : m_componentPrivate->m_children;
}

void ComponentModelHelper::noteChildrenChanged()
{
    // Has to run after either list changes, since childCount() reads these numbers while childAt()
    // reads the live list.
    m_childCount = m_componentPrivate ? m_componentPrivate->m_children.count() : 0;
    m_allChildCount = m_componentPrivate ? m_componentPrivate->m_allChildren.count() : 0;
}

int ComponentModelHelper::childCount() const
{
    return PackageManagerCore::virtualComponentsVisible() ? m_allChildCount : m_childCount;
}

Component *ComponentModelHelper::childAt(int index) const
{
    const QList<Component *> &children = shownChildren();
    if (index < 0 || index >= children.count())
        return nullptr;
    return children.at(index);
}

QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> result;
    const QList<Component *> &children = shownChildren();
    for (Component *child : children) {
        // A child goes in before its own descendants: children A and C, with B under A, give A, B,
        // C.
        result.append(child);
        result += child->childItems();
    }
    return result;
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    return m_flags;
}

void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags flag)
{
    Qt::ItemFlags current = flags();
    // Touches only the given bit: the default flags are 49, and clearing Qt::ItemIsEnabled (32)
    // leaves 17.
    if (enable)
        current |= flag;
    else
        current &= ~flag;
    m_itemData.insert(FlagsRole, int(current));
    m_flags = current;
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsAutoTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsAutoTristate);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    // Fills in a state only where none is stored, so a checked component made uncheckable and
    // checkable again is still checked.
    if (checkable && !isCheckable() && !m_itemData.value(Qt::CheckStateRole).isValid()) {
        m_itemData.insert(Qt::CheckStateRole, Qt::Unchecked);
        m_checkState = Qt::Unchecked;
    }
    changeFlags(checkable, Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    return m_checkState;
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    m_itemData.insert(Qt::CheckStateRole, int(state));
    m_checkState = checkStateFrom(int(state));
    noteCheckStateChanged();
}

ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    const QVariant value = m_itemData.value(InstallActionRole);
    // Install is the answer until an action has been stored, as the constructor sets none.
    return value.isValid() ? InstallAction(value.toInt()) : Install;
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    m_itemData.insert(InstallActionRole, int(action));
    noteValueChanged();
}

} // namespace Varnix
