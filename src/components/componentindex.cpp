#include "components/componentindex.h"

#include "components/component.h"
#include "core/packagemanagercore.h"

namespace Varnix {

namespace {

// The part of a name or dependency entry before its version requirement.
QString plainName(const QString &entry)
{
    const int dash = entry.indexOf(QLatin1Char('-'));
    return dash < 0 ? entry : entry.left(dash);
}

} // namespace

ComponentIndex::ComponentIndex(const QList<Component *> &components)
{
    for (Component *component : components) {
        m_byName[component->name()].append(component);
        const QStringList entries = component->dependencies();
        for (const QString &entry : entries)
            m_dependencyEntries[plainName(entry)].append(qMakePair(component, entry));
    }
}

Component *ComponentIndex::componentByName(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    const auto found = m_byName.constFind(plainName(name));
    if (found == m_byName.cend())
        return nullptr;
    // The core decides the requirement among those of that name.
    return PackageManagerCore::componentByName(name, found.value());
}

QList<Component *> ComponentIndex::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;
    const auto found = m_dependencyEntries.constFind(component->name());
    if (found == m_dependencyEntries.cend())
        return result;
    const QList<Component *> self{const_cast<Component *>(component)};
    for (const auto &entry : found.value()) {
        if (PackageManagerCore::componentByName(entry.second, self))
            result.append(entry.first);
    }
    return result;
}

} // namespace Varnix
