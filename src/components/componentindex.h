#ifndef VARNIX_COMPONENTINDEX_H
#define VARNIX_COMPONENTINDEX_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

namespace Varnix {

class Component;

// The name lookups of the core over one fixed list of components, indexed
// once: checking or resolving a whole tree then costs the entries that name
// a component instead of a walk over the list per question. The answers are
// the core's (same rule, same order); the index does not follow later
// changes of the list or of the components' dependencies.
class ComponentIndex
{
public:
    explicit ComponentIndex(const QList<Component *> &components);

    // PackageManagerCore::componentByName(name, components).
    Component *componentByName(const QString &name) const;
    // Each component of the list that depends on component, once per
    // matching entry, as PackageManagerCore::dependees gives them.
    QList<Component *> dependees(const Component *component) const;

private:
    // Components by name, in list order.
    QHash<QString, QList<Component *>> m_byName;
    // By the name an entry names: the (candidate, entry) pairs in list order.
    QHash<QString, QList<QPair<Component *, QString>>> m_dependencyEntries;
};

} // namespace Varnix

#endif // VARNIX_COMPONENTINDEX_H
