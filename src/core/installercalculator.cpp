#include "core/installercalculator.h"

#include "components/component.h"
#include "components/componentindex.h"
#include "core/packagemanagercore.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QSet>

namespace Varnix {

class InstallerCalculatorPrivate
{
public:
    using Reason = QPair<InstallerCalculator::InstallReasonType, QString>;

    Component *lookUp(const QString &entry) const;
    bool qualifies(const Component *component) const;
    void realAppendToInstallComponents(Component *component);
    void insertInstallReason(const Component *component,
        InstallerCalculator::InstallReasonType type, const QString &referenced = QString());
    bool fail(const QString &error);
    QString reasonText(const Component *component) const;
    QString recursionError(const Component *component) const;
    bool appendComponentToInstall(Component *component);
    bool isInert(const Component *component) const;
    const QList<Component *> &autoDependOnComponents();

    QList<Component *> allComponents;
    // The pool by plain name, in pool order: a lookup then costs the few
    // components of that name instead of a walk over the whole pool.
    QHash<QString, QList<Component *>> componentsByName;
    // Those of the pool with auto-dependencies, in pool order, as of the
    // tree generation noted: the others are never added automatically.
    QList<Component *> autoDependOn;
    quint64 autoDependOnGeneration = 0;
    bool autoDependOnKnown = false;
    // (component, dependency) for each dependency followed from a component:
    // one set instead of one per component.
    QSet<QPair<const Component *, const Component *>> visitedComponents;
    // Each component's distinct dependency entries with what they name,
    // looked up once for as long as names, dependencies and versions stay.
    QHash<const Component *, QVector<QPair<QString, Component *>>> resolvedDependencies;
    QSet<QString> toInstallNames;
    QString error;
    QList<Component *> orderedComponentsToInstall;
    QHash<QString, Reason> installReasons;
};

Component *InstallerCalculatorPrivate::lookUp(const QString &entry) const
{
    // The core's rule decides; the index only narrows the candidates.
    const int dash = entry.indexOf(QLatin1Char('-'));
    const QString name = dash < 0 ? entry : entry.left(dash);
    return PackageManagerCore::componentByName(entry, componentsByName.value(name));
}

bool InstallerCalculatorPrivate::qualifies(const Component *component) const
{
    return !component->isInstalled() || component->updateRequested();
}

void InstallerCalculatorPrivate::realAppendToInstallComponents(Component *component)
{
    if (!qualifies(component))
        return;
    orderedComponentsToInstall.append(component);
    toInstallNames.insert(component->name());
}

void InstallerCalculatorPrivate::insertInstallReason(const Component *component,
    InstallerCalculator::InstallReasonType type, const QString &referenced)
{
    // The first reason found is the one shown; one lookup either way.
    const int before = installReasons.size();
    Reason &reason = installReasons[component->name()];
    if (installReasons.size() != before)
        reason = Reason(type, referenced);
}

bool InstallerCalculatorPrivate::fail(const QString &text)
{
    qWarning().noquote() << text;
    error = text;
    return false;
}

QString InstallerCalculatorPrivate::reasonText(const Component *component) const
{
    const Reason reason = installReasons.value(component->name(),
        Reason(InstallerCalculator::Selected, QString()));
    switch (reason.first) {
    case InstallerCalculator::Automatic:
        return InstallerCalculator::tr("Components added as automatic dependencies:");
    case InstallerCalculator::Dependent:
        return InstallerCalculator::tr("Components added as dependency for '%1':")
            .arg(reason.second);
    case InstallerCalculator::Resolved:
        return InstallerCalculator::tr("Components that have resolved dependencies:");
    case InstallerCalculator::Selected:
        break;
    }
    return InstallerCalculator::tr("Selected components without dependencies:");
}

QString InstallerCalculatorPrivate::recursionError(const Component *component) const
{
    return InstallerCalculator::tr("Recursion detected, component '%1' already added with "
        "reason: '%2'").arg(component->name(), reasonText(component));
}

bool InstallerCalculatorPrivate::appendComponentToInstall(Component *component)
{
    auto resolved = resolvedDependencies.find(component);
    if (resolved == resolvedDependencies.end()) {
        // Distinct names in entry order: a name listed twice is followed
        // once, and the order of the result does not depend on hashing.
        QStringList entries = component->dependencies();
        if (entries.count() > 1)
            entries.removeDuplicates();
        QVector<QPair<QString, Component *>> found;
        found.reserve(entries.count());
        for (const QString &entry : qAsConst(entries))
            found.append(qMakePair(entry, lookUp(entry)));
        resolved = resolvedDependencies.insert(component, found);
    }
    // A copy: the recursion below adds to the table.
    const QVector<QPair<QString, Component *>> dependencies = resolved.value();
    const QString name = component->name();

    for (const auto &pair : dependencies) {
        const QString &entry = pair.first;
        Component *dependency = pair.second;
        if (!dependency) {
            return fail(InstallerCalculator::tr("Cannot find missing dependency '%1' for '%2'.")
                .arg(entry, name));
        }
        if (!qualifies(dependency) || toInstallNames.contains(dependency->name()))
            continue;

        const auto edge = qMakePair<const Component *, const Component *>(component, dependency);
        if (visitedComponents.contains(edge))
            return fail(recursionError(component));
        visitedComponents.insert(edge);
        insertInstallReason(dependency, InstallerCalculator::Dependent, name);
        if (!appendComponentToInstall(dependency))
            return false;
    }

    if (!toInstallNames.contains(name)) {
        realAppendToInstallComponents(component);
        insertInstallReason(component, InstallerCalculator::Resolved);
    }
    return true;
}

bool InstallerCalculatorPrivate::isInert(const Component *component) const
{
    // With a name of its own, nothing else can make its name one to install.
    const QList<Component *> named = componentsByName.value(component->name());
    if (named.count() != 1 || named.first() != component || qualifies(component))
        return false;
    const QStringList dependencies = component->dependencies();
    for (const QString &entry : dependencies) {
        const Component *dependency = lookUp(entry);
        if (!dependency || qualifies(dependency))
            return false;
    }
    return true;
}

const QList<Component *> &InstallerCalculatorPrivate::autoDependOnComponents()
{
    // Auto-dependencies change only with a new tree generation.
    const quint64 generation = componentTreeGeneration();
    if (!autoDependOnKnown || autoDependOnGeneration != generation) {
        autoDependOn.clear();
        for (Component *component : qAsConst(allComponents)) {
            if (!component->autoDependencies().isEmpty())
                autoDependOn.append(component);
        }
        autoDependOnGeneration = generation;
        autoDependOnKnown = true;
    }
    return autoDependOn;
}


InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : d(new InstallerCalculatorPrivate)
{
    d->allComponents = allComponents;
    for (Component *component : allComponents)
        d->componentsByName[component->name()].append(component);
}

InstallerCalculator::~InstallerCalculator() = default;

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    if (components.isEmpty())
        return true;

    QList<Component *> notAppended;
    for (Component *component : components) {
        if (d->toInstallNames.contains(component->name()))
            return d->fail(d->recursionError(component));
        if (component->dependencies().isEmpty())
            d->realAppendToInstallComponents(component);
        else
            notAppended.append(component);
    }

    for (Component *component : qAsConst(notAppended)) {
        if (!d->appendComponentToInstall(component))
            return false;
    }

    // Auto-dependencies the selection now provides; their own ones are
    // found by the next round.
    QList<Component *> foundAutoDependOn;
    const QList<Component *> candidates = d->autoDependOnComponents();
    for (Component *component : candidates) {
        if (!d->qualifies(component) || d->toInstallNames.contains(component->name()))
            continue;
        if (component->isAutoDependOn(d->toInstallNames)) {
            foundAutoDependOn.append(component);
            d->insertInstallReason(component, Automatic);
        }
    }
    if (!foundAutoDependOn.isEmpty())
        return appendComponentsToInstall(foundAutoDependOn);
    return true;
}

void InstallerCalculator::restart()
{
    d->visitedComponents.clear();
    d->toInstallNames.clear();
    d->error.clear();
    d->orderedComponentsToInstall.clear();
    d->installReasons.clear();
}

bool InstallerCalculator::takeInertSelectionChange(const QList<Component *> &deselected,
    const QList<Component *> &selected)
{
    if (!d->error.isEmpty())
        return false;
    for (const QList<Component *> *list : {&deselected, &selected}) {
        for (const Component *component : *list) {
            if (!d->isInert(component))
                return false;
        }
    }
    // An inert component passed with dependencies reads as resolved, one
    // without reads as selected: neither is ever added.
    for (const Component *component : deselected) {
        if (!component->dependencies().isEmpty())
            d->installReasons.remove(component->name());
    }
    for (const Component *component : selected) {
        if (!component->dependencies().isEmpty())
            d->insertInstallReason(component, Resolved);
    }
    return true;
}

QList<Component *> InstallerCalculator::orderedComponentsToInstall() const
{
    return d->orderedComponentsToInstall;
}

QString InstallerCalculator::componentsToInstallError() const
{
    return d->error;
}

QString InstallerCalculator::installReason(const Component *component) const
{
    return d->reasonText(component);
}

InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(
    const Component *component) const
{
    return d->installReasons.value(component->name(),
        InstallerCalculatorPrivate::Reason(Selected, QString())).first;
}

QString InstallerCalculator::installReasonReferencedComponent(const Component *component) const
{
    return d->installReasons.value(component->name()).second;
}

} // namespace Varnix
