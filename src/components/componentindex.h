#ifndef VARNIX_COMPONENTINDEX_H
#define VARNIX_COMPONENTINDEX_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace Varnix {

class Component;

// Counts the changes of names and places of components in their trees and
// of the cores' component lists, so that an index kept between questions
// knows when it is out of date.
quint64 componentTreeGeneration();
void componentTreeChanged();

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
    QList<Component *> m_components;
    // Components by name, in list order.
    QHash<QString, QList<Component *>> m_byName;
    // By the name an entry names: the (candidate, entry) pairs in list order.
    // Made on the first question about dependees: many ask only for names.
    mutable QHash<QString, QList<QPair<Component *, QString>>> m_dependencyEntries;
    mutable bool m_dependenciesIndexed = false;
};

} // namespace Varnix

#endif // VARNIX_COMPONENTINDEX_H
