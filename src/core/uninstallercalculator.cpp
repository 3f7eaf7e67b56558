#include "core/uninstallercalculator.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/loggingutils.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

namespace Varnix {

class UninstallerCalculatorPrivate
{
public:
    QList<Component *> dependees(Component *component);
    void appendComponentToUninstall(Component *component);
    void appendComponentsToUninstall(const QList<Component *> &components);

    // The auto-dependency rule over the installed components.
    QStringList providedNames(const Component *component) const;
    static bool ruleApplies(const Component *component);
    bool lacksProvider(const Component *component) const;
    void indexInstalled();
    void addInstalled(Component *component);
    void removeInstalled(Component *component);
    void reconsider(Component *component);
    // False, with nothing changed, when now is not the installed components
    // with some removed and some added in their order.
    bool takeInstalledChanges(const QList<Component *> &now);

    QList<Component *> installedComponents;
    QSet<Component *> componentsToUninstall;
    // Those whose dependees are being resolved: a dependency cycle among
    // installed components ends here instead of recursing without end.
    QSet<Component *> resolving;

    // Kept between calculations, so that a change of a few requests costs
    // what it touches: how many installed components provide each name
    // (their own and what they replace), the installed components the rule
    // looks at by the names they auto-depend on, and those it removes.
    QSet<Component *> installedSet;
    QHash<QString, int> providers;
    QHash<QString, QList<Component *>> autoDependees;
    QSet<Component *> unprovided;
    bool indexed = false;
    const QRegularExpression comma = commaSeparatorRegExp();
};

QList<Component *> UninstallerCalculatorPrivate::dependees(Component *component)
{
    // The core keeps its index between calculations.
    PackageManagerCore *core = component->packageManagerCore();
    return core ? core->dependees(component) : QList<Component *>();
}

void UninstallerCalculatorPrivate::appendComponentToUninstall(Component *component)
{
    if (!component || !component->isInstalled())
        return;
    if (componentsToUninstall.contains(component) || resolving.contains(component))
        return;

    resolving.insert(component);
    const QList<Component *> found = dependees(component);
    QSet<Component *> remaining(found.cbegin(), found.cend());
    remaining.subtract(componentsToUninstall);
    for (Component *dependee : qAsConst(remaining))
        appendComponentToUninstall(dependee);
    resolving.remove(component);
    componentsToUninstall.insert(component);
}

void UninstallerCalculatorPrivate::appendComponentsToUninstall(const QList<Component *> &components)
{
    for (Component *component : components)
        appendComponentToUninstall(component);

    // In the order of the installed components. Those collected go with
    // their dependees; that leaves none the rule would collect again.
    QList<Component *> autoDependOnRemoved;
    if (!unprovided.isEmpty()) {
        for (Component *component : qAsConst(installedComponents)) {
            if (unprovided.contains(component) && component->isInstalled()
                    && !componentsToUninstall.contains(component)) {
                autoDependOnRemoved.append(component);
            }
        }
    }
    for (Component *component : qAsConst(autoDependOnRemoved))
        appendComponentToUninstall(component);
}

QStringList UninstallerCalculatorPrivate::providedNames(const Component *component) const
{
    QStringList names{component->name()};
    const QString replacesValue = component->value(QStringLiteral("Replaces"));
    if (!replacesValue.isEmpty())
        names += replacesValue.split(comma, Qt::SkipEmptyParts);
    return names;
}

bool UninstallerCalculatorPrivate::ruleApplies(const Component *component)
{
    const QStringList autoDependencies = component->autoDependencies();
    // A script decides about those whose first entry is "script".
    return !autoDependencies.isEmpty()
        && autoDependencies.first().compare(QLatin1String("script"), Qt::CaseInsensitive) != 0;
}

bool UninstallerCalculatorPrivate::lacksProvider(const Component *component) const
{
    const QStringList autoDependencies = component->autoDependencies();
    for (const QString &name : autoDependencies) {
        if (!providers.contains(name))
            return true;
    }
    return false;
}

void UninstallerCalculatorPrivate::indexInstalled()
{
    installedSet.clear();
    providers.clear();
    autoDependees.clear();
    unprovided.clear();
    for (Component *component : qAsConst(installedComponents)) {
        installedSet.insert(component);
        const QStringList names = providedNames(component);
        for (const QString &name : names)
            ++providers[name];
    }
    for (Component *component : qAsConst(installedComponents)) {
        if (!ruleApplies(component))
            continue;
        const QStringList autoDependencies = component->autoDependencies();
        for (const QString &name : autoDependencies)
            autoDependees[name].append(component);
        if (lacksProvider(component))
            unprovided.insert(component);
    }
    indexed = true;
}

void UninstallerCalculatorPrivate::addInstalled(Component *component)
{
    installedSet.insert(component);
    const QStringList names = providedNames(component);
    for (const QString &name : names) {
        if (++providers[name] == 1) {
            const QList<Component *> waiting = autoDependees.value(name);
            for (Component *dependee : waiting)
                reconsider(dependee);
        }
    }
    if (ruleApplies(component)) {
        const QStringList autoDependencies = component->autoDependencies();
        for (const QString &name : autoDependencies)
            autoDependees[name].append(component);
        reconsider(component);
    }
}

void UninstallerCalculatorPrivate::removeInstalled(Component *component)
{
    installedSet.remove(component);
    unprovided.remove(component);
    if (ruleApplies(component)) {
        const QStringList autoDependencies = component->autoDependencies();
        for (const QString &name : autoDependencies) {
            auto found = autoDependees.find(name);
            if (found == autoDependees.end())
                continue;
            found->removeOne(component);
            if (found->isEmpty())
                autoDependees.erase(found);
        }
    }
    const QStringList names = providedNames(component);
    for (const QString &name : names) {
        auto found = providers.find(name);
        if (found == providers.end() || --found.value() > 0)
            continue;
        providers.erase(found);
        const QList<Component *> waiting = autoDependees.value(name);
        for (Component *dependee : waiting)
            reconsider(dependee);
    }
}

bool UninstallerCalculatorPrivate::takeInstalledChanges(const QList<Component *> &now)
{
    // Both lists in one order, as the engine makes them from the package
    // records: walked side by side, what is in one only left or joined.
    // Anything else (another order, a component twice) leaves some
    // component unmatched, and all is counted again instead.
    QList<Component *> left;
    QList<Component *> joined;
    int i = 0;
    int j = 0;
    while (i < installedComponents.count() || j < now.count()) {
        Component *before = i < installedComponents.count() ? installedComponents.at(i) : nullptr;
        Component *after = j < now.count() ? now.at(j) : nullptr;
        if (before && before == after) {
            ++i;
            ++j;
        } else if (after && !installedSet.contains(after)) {
            joined.append(after);
            ++j;
        } else if (before) {
            left.append(before);
            ++i;
        } else {
            return false;
        }
    }
    QSet<Component *> joinedSet(joined.cbegin(), joined.cend());
    if (joinedSet.count() != joined.count()
            || installedSet.count() != installedComponents.count()) {
        return false;
    }
    for (Component *component : qAsConst(left))
        removeInstalled(component);
    for (Component *component : qAsConst(joined))
        addInstalled(component);
    installedComponents = now;
    return true;
}

void UninstallerCalculatorPrivate::reconsider(Component *component)
{
    if (lacksProvider(component))
        unprovided.insert(component);
    else
        unprovided.remove(component);
}


UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : d(new UninstallerCalculatorPrivate)
{
    d->installedComponents = installedComponents;
}

UninstallerCalculator::~UninstallerCalculator() = default;

void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    // Names and auto-dependencies are read as they are now.
    d->indexInstalled();
    d->appendComponentsToUninstall(components);
}

void UninstallerCalculator::recalculate(const QList<Component *> &installedComponents,
    const QList<Component *> &components)
{
    if (!d->indexed || !d->takeInstalledChanges(installedComponents)) {
        d->installedComponents = installedComponents;
        d->indexInstalled();
    }
    d->componentsToUninstall.clear();
    d->appendComponentsToUninstall(components);
}

QSet<Component *> UninstallerCalculator::componentsToUninstall() const
{
    return d->componentsToUninstall;
}

} // namespace Varnix
