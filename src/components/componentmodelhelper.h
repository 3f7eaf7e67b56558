#ifndef VARNIX_COMPONENTMODELHELPER_H
#define VARNIX_COMPONENTMODELHELPER_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QVariant>

namespace Varnix {

class Component;
class ComponentPrivate;

// The item data that the component model reads and writes: check state,
// item flags, install action and display texts by role, plus the shown
// children (virtual ones only while virtual components are visible).
class ComponentModelHelper
{
public:
    enum Roles {
        LocalDisplayVersion = Qt::UserRole + 2,
        RemoteDisplayVersion = Qt::UserRole + 3,
        ReleaseDate = Qt::UserRole + 4,
        UncompressedSize = Qt::UserRole + 5
    };

    enum InstallAction {
        Install = 0,
        Uninstall = 1,
        KeepInstalled = 2,
        KeepUninstalled = 3
    };

    ComponentModelHelper();
    virtual ~ComponentModelHelper();

    // Role 2 (edit) is read and written as role 0 (display).
    QVariant data(int role = Qt::UserRole + 1) const;
    void setData(const QVariant &value, int role = Qt::UserRole + 1);

    int childCount() const;
    // Null outside 0 to childCount() - 1.
    Component *childAt(int index) const;
    // Every shown descendant, depth first.
    QList<Component *> childItems() const;

    Qt::ItemFlags flags() const;
    void changeFlags(bool enable, Qt::ItemFlags flag);

    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isTristate() const;
    void setTristate(bool tristate);
    bool isCheckable() const;
    void setCheckable(bool checkable);
    void setSelectable(bool selectable);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    InstallAction installAction() const;
    void setInstallAction(InstallAction action);

    // When this component last changed, on one clock for all components
    // (currentChangeStamp), so that a calculation can tell what changed
    // since it ran: any item data or value, or anything but the check state.
    quint64 changeStamp() const { return m_changeStamp; }
    quint64 valueChangeStamp() const { return m_valueChangeStamp; }
    static quint64 currentChangeStamp();

protected:
    void setPrivate(ComponentPrivate *componentPrivate);
    // The child lists changed: their sizes are kept here, next to the flags,
    // because a view asks for both of every row it is told changed.
    void noteChildrenChanged();
    // A value of the component changed.
    void noteValueChanged();

private:
    const QList<Component *> &shownChildren() const;
    void noteCheckStateChanged();

    quint64 m_changeStamp = 0;
    quint64 m_valueChangeStamp = 0;
    // Flags and check state as read from the item data, kept beside it:
    // views and calculators ask for them of every row on every change.
    Qt::ItemFlags m_flags;
    Qt::CheckState m_checkState = Qt::Unchecked;
    int m_childCount = 0;     // of the children shown without virtual ones
    int m_allChildCount = 0;
    QHash<int, QVariant> m_itemData;
    ComponentPrivate *m_componentPrivate = nullptr;   // the component's own, not owned
};

} // namespace Varnix

Q_DECLARE_METATYPE(Varnix::ComponentModelHelper::InstallAction)

#endif // VARNIX_COMPONENTMODELHELPER_H
