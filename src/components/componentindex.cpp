/*
 * Answers name and dependency questions over a fixed component list from hashes keyed by plain
 * name. The hashes only narrow down the candidates; the core's componentByName then decides on the
 * version requirement. The index keeps bare pointers, so the components must outlive it. A
 * separate process-wide counter lets holders of an index notice that trees have changed.
 */
#include "components/componentindex.h"

#include "components/component.h"
#include "core/packagemanagercore.h"

#include <atomic>

namespace Varnix {

namespace {

// The part of a name or dependency entry before its version requirement.
QString plainName(const QString &entry)
{
    // Cuts at the first dash: "lib->=1.2" gives "lib", and an entry without a dash is used whole.
    const int dash = entry.indexOf(QLatin1Char('-'));
    return dash < 0 ? entry : entry.left(dash);
}

std::atomic<quint64> s_generation{0};

} // namespace

quint64 componentTreeGeneration()
{
    return s_generation.load(std::memory_order_acquire);
}

void componentTreeChanged()
{
    // Pairs with the acquire load above: a thread that reads the new number also sees what was
    // written before the change was announced.
    s_generation.fetch_add(1, std::memory_order_acq_rel);
}

ComponentIndex::ComponentIndex(const QList<Component *> &components)
    : m_components(components)
{
    m_byName.reserve(components.count());
    for (Component *component : components)
        m_byName[component->name()].append(component);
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
    if (!m_dependenciesIndexed) {
        for (Component *candidate : m_components) {
            const QStringList entries = candidate->dependencies();
            for (const QString &entry : entries)
                m_dependencyEntries[plainName(entry)].append(qMakePair(candidate, entry));
        }
        m_dependenciesIndexed = true;
    }
    const auto found = m_dependencyEntries.constFind(component->name());
    if (found == m_dependencyEntries.cend())
        return result;
    // With a list of just this component, the core's lookup becomes a test of whether it meets the
    // entry's version requirement.
    const QList<Component *> self{const_cast<Component *>(component)};
    for (const auto &entry : found.value()) {
        if (PackageManagerCore::componentByName(entry.second, self))
            result.append(entry.first);
    }
    return result;
}

} // namespace Varnix
