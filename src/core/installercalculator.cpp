#include "core/installercalculator.h"

#include "components/component.h"
#include "components/componentindex.h"
#include "core/packagemanagercore.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QVector>

namespace Varnix {

class InstallerCalculatorPrivate
{
public:
    // The components a calculator knows: the pool, then any passed in from
    // outside it. Slots and names are numbered densely, so that what one
    // calculation records is kept in arrays by number (cleared in one
    // sweep) and a step through the dependencies reads no name and no
    // hashed string.
    struct Slot
    {
        Component *component = nullptr;
        int name = -1;
        int firstEdge = 0;
        int edgeCount = -1; // not resolved yet
        // Whether the component is installed, as of its value stamp: the
        // state changes only with a value, and is then read again.
        quint64 installedStamp = 0;
        bool installedKnown = false;
        bool installed = false;
    };
    // One distinct dependency entry of a slot, with the slot it names.
    struct Edge
    {
        QString entry;
        int target = -1; // -1: nothing of that name and version
    };
    // What a calculation recorded for one name.
    struct NameState
    {
        bool toInstall = false;
        bool hasReason = false;
        InstallerCalculator::InstallReasonType reason = InstallerCalculator::Selected;
        int referenced = -1; // the slot whose dependency this is
    };

    int slotOf(Component *component);
    int nameOf(const QString &name);
    const Slot &resolved(int slot);
    Component *lookUp(const QString &entry) const;
    bool qualifies(int slot);
    void realAppendToInstallComponents(int slot);
    void insertInstallReason(int name, InstallerCalculator::InstallReasonType type,
        int referenced = -1);
    bool fail(const QString &error);
    QString reasonText(int name) const;
    QString recursionError(int slot) const;
    bool appendComponentToInstall(int slot);
    bool isInert(Component *component);
    const QVector<int> &autoDependOnSlots();

    QList<Component *> allComponents;
    // The pool by plain name, in pool order: a lookup then costs the few
    // components of that name instead of a walk over the whole pool.
    QHash<QString, QList<Component *>> componentsByName;
    QHash<const Component *, int> slotByComponent;
    QHash<QString, int> nameNumbers;
    QVector<Slot> slotTable;
    QVector<QString> names;
    // Resolved once for as long as names, dependencies and versions stay.
    QVector<Edge> edges;
    // Slots of the pool with auto-dependencies, in pool order, as of the
    // tree generation noted: the others are never added automatically.
    QVector<int> autoDependOn;
    quint64 autoDependOnGeneration = 0;
    bool autoDependOnKnown = false;

    // The calculation's own record.
    QVector<char> visitedEdges; // by edge: followed from its slot
    QVector<NameState> nameStates;
    QString error;
    QList<Component *> orderedComponentsToInstall;
};

int InstallerCalculatorPrivate::nameOf(const QString &name)
{
    const auto found = nameNumbers.constFind(name);
    if (found != nameNumbers.cend())
        return found.value();
    const int number = names.count();
    nameNumbers.insert(name, number);
    names.append(name);
    nameStates.append(NameState());
    return number;
}

int InstallerCalculatorPrivate::slotOf(Component *component)
{
    const auto found = slotByComponent.constFind(component);
    if (found != slotByComponent.cend())
        return found.value();
    const int number = slotTable.count();
    Slot slot;
    slot.component = component;
    slot.name = nameOf(component->name());
    slotTable.append(slot);
    slotByComponent.insert(component, number);
    return number;
}

const InstallerCalculatorPrivate::Slot &InstallerCalculatorPrivate::resolved(int number)
{
    if (slotTable.at(number).edgeCount < 0) {
        // Distinct names in entry order: a name listed twice is followed
        // once, and the order of the result does not depend on hashing.
        QStringList entries = slotTable.at(number).component->dependencies();
        if (entries.count() > 1)
            entries.removeDuplicates();
        const int first = edges.count();
        for (const QString &entry : qAsConst(entries)) {
            Component *dependency = lookUp(entry);
            edges.append(Edge{entry, dependency ? slotOf(dependency) : -1});
        }
        visitedEdges.resize(edges.count());
        Slot &slot = slotTable[number];
        slot.firstEdge = first;
        slot.edgeCount = edges.count() - first;
    }
    return slotTable.at(number);
}

Component *InstallerCalculatorPrivate::lookUp(const QString &entry) const
{
    // The core's rule decides; the index only narrows the candidates.
    const int dash = entry.indexOf(QLatin1Char('-'));
    const QString name = dash < 0 ? entry : entry.left(dash);
    return PackageManagerCore::componentByName(entry, componentsByName.value(name));
}

bool InstallerCalculatorPrivate::qualifies(int number)
{
    Slot &slot = slotTable[number];
    const quint64 stamp = slot.component->valueChangeStamp();
    if (!slot.installedKnown || slot.installedStamp != stamp) {
        slot.installed = slot.component->isInstalled();
        slot.installedStamp = stamp;
        slot.installedKnown = true;
    }
    return !slot.installed || slot.component->updateRequested();
}

void InstallerCalculatorPrivate::realAppendToInstallComponents(int number)
{
    if (!qualifies(number))
        return;
    const Slot &slot = slotTable.at(number);
    orderedComponentsToInstall.append(slot.component);
    nameStates[slot.name].toInstall = true;
}

void InstallerCalculatorPrivate::insertInstallReason(int name,
    InstallerCalculator::InstallReasonType type, int referenced)
{
    // The first reason found is the one shown.
    NameState &state = nameStates[name];
    if (state.hasReason)
        return;
    state.hasReason = true;
    state.reason = type;
    state.referenced = referenced;
}

bool InstallerCalculatorPrivate::fail(const QString &text)
{
    qWarning().noquote() << text;
    error = text;
    return false;
}

QString InstallerCalculatorPrivate::reasonText(int name) const
{
    const NameState state = name < 0 ? NameState() : nameStates.at(name);
    const InstallerCalculator::InstallReasonType type
        = state.hasReason ? state.reason : InstallerCalculator::Selected;
    switch (type) {
    case InstallerCalculator::Automatic:
        return InstallerCalculator::tr("Components added as automatic dependencies:");
    case InstallerCalculator::Dependent:
        return InstallerCalculator::tr("Components added as dependency for '%1':")
            .arg(state.referenced < 0 ? QString() : names.at(slotTable.at(state.referenced).name));
    case InstallerCalculator::Resolved:
        return InstallerCalculator::tr("Components that have resolved dependencies:");
    case InstallerCalculator::Selected:
        break;
    }
    return InstallerCalculator::tr("Selected components without dependencies:");
}

QString InstallerCalculatorPrivate::recursionError(int number) const
{
    const int name = slotTable.at(number).name;
    return InstallerCalculator::tr("Recursion detected, component '%1' already added with "
        "reason: '%2'").arg(names.at(name), reasonText(name));
}

bool InstallerCalculatorPrivate::appendComponentToInstall(int number)
{
    const Slot slot = resolved(number); // a copy: the recursion below adds slotTable
    for (int e = slot.firstEdge; e < slot.firstEdge + slot.edgeCount; ++e) {
        const int target = edges.at(e).target;
        if (target < 0) {
            return fail(InstallerCalculator::tr("Cannot find missing dependency '%1' for '%2'.")
                .arg(edges.at(e).entry, names.at(slot.name)));
        }
        if (!qualifies(target))
            continue;
        const Slot &dependency = slotTable.at(target);
        if (nameStates.at(dependency.name).toInstall)
            continue;

        if (visitedEdges.at(e))
            return fail(recursionError(number));
        visitedEdges[e] = true;
        insertInstallReason(dependency.name, InstallerCalculator::Dependent, number);
        if (!appendComponentToInstall(target))
            return false;
    }

    if (!nameStates.at(slot.name).toInstall) {
        realAppendToInstallComponents(number);
        insertInstallReason(slot.name, InstallerCalculator::Resolved);
    }
    return true;
}

bool InstallerCalculatorPrivate::isInert(Component *component)
{
    // With a name of its own, nothing else can make its name one to install.
    const QList<Component *> named = componentsByName.value(component->name());
    if (named.count() != 1 || named.first() != component || qualifies(slotOf(component)))
        return false;
    const QStringList dependencies = component->dependencies();
    for (const QString &entry : dependencies) {
        Component *dependency = lookUp(entry);
        if (!dependency || qualifies(slotOf(dependency)))
            return false;
    }
    return true;
}

const QVector<int> &InstallerCalculatorPrivate::autoDependOnSlots()
{
    // Auto-dependencies change only with a new tree generation.
    const quint64 generation = componentTreeGeneration();
    if (!autoDependOnKnown || autoDependOnGeneration != generation) {
        autoDependOn.clear();
        for (Component *component : qAsConst(allComponents)) {
            if (!component->autoDependencies().isEmpty())
                autoDependOn.append(slotOf(component));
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
    d->slotTable.reserve(allComponents.count());
    for (Component *component : allComponents) {
        d->componentsByName[component->name()].append(component);
        d->slotOf(component);
    }
}

InstallerCalculator::~InstallerCalculator() = default;

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    if (components.isEmpty())
        return true;

    QVector<int> notAppended;
    for (Component *component : components) {
        const int number = d->slotOf(component);
        if (d->nameStates.at(d->slotTable.at(number).name).toInstall)
            return d->fail(d->recursionError(number));
        if (d->resolved(number).edgeCount == 0)
            d->realAppendToInstallComponents(number);
        else
            notAppended.append(number);
    }

    for (int number : qAsConst(notAppended)) {
        if (!d->appendComponentToInstall(number))
            return false;
    }

    // Auto-dependencies the selection now provides; their own ones are
    // found by the next round.
    QList<Component *> foundAutoDependOn;
    const auto isToInstall = [this](const QString &name) {
        const auto found = d->nameNumbers.constFind(name);
        return found != d->nameNumbers.cend() && d->nameStates.at(found.value()).toInstall;
    };
    const QVector<int> candidates = d->autoDependOnSlots();
    for (int number : candidates) {
        if (!d->qualifies(number))
            continue;
        const InstallerCalculatorPrivate::Slot &slot = d->slotTable.at(number);
        if (d->nameStates.at(slot.name).toInstall)
            continue;
        if (slot.component->isAutoDependOn(isToInstall)) {
            foundAutoDependOn.append(slot.component);
            d->insertInstallReason(slot.name, Automatic);
        }
    }
    if (!foundAutoDependOn.isEmpty())
        return appendComponentsToInstall(foundAutoDependOn);
    return true;
}

void InstallerCalculator::restart()
{
    d->visitedEdges.fill(false);
    d->nameStates.fill(InstallerCalculatorPrivate::NameState());
    d->error.clear();
    d->orderedComponentsToInstall.clear();
}

bool InstallerCalculator::takeInertSelectionChange(const QList<Component *> &deselected,
    const QList<Component *> &selected)
{
    if (!d->error.isEmpty())
        return false;
    for (const QList<Component *> *list : {&deselected, &selected}) {
        for (Component *component : *list) {
            if (!d->isInert(component))
                return false;
        }
    }
    // An inert component passed with dependencies reads as resolved, one
    // without reads as selected: neither is ever added.
    for (Component *component : deselected) {
        if (!component->dependencies().isEmpty()) {
            InstallerCalculatorPrivate::NameState &state
                = d->nameStates[d->slotTable.at(d->slotOf(component)).name];
            state.hasReason = false;
            state.reason = Selected;
            state.referenced = -1;
        }
    }
    for (Component *component : selected) {
        if (!component->dependencies().isEmpty())
            d->insertInstallReason(d->slotTable.at(d->slotOf(component)).name, Resolved);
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
    return d->reasonText(d->nameNumbers.value(component->name(), -1));
}

InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(
    const Component *component) const
{
    const int name = d->nameNumbers.value(component->name(), -1);
    if (name < 0 || !d->nameStates.at(name).hasReason)
        return Selected;
    return d->nameStates.at(name).reason;
}

QString InstallerCalculator::installReasonReferencedComponent(const Component *component) const
{
    const int name = d->nameNumbers.value(component->name(), -1);
    if (name < 0 || d->nameStates.at(name).referenced < 0)
        return QString();
    return d->names.at(d->slotTable.at(d->nameStates.at(name).referenced).name);
}

} // namespace Varnix
