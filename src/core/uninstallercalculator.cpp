#include "core/uninstallercalculator.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/loggingutils.h"

#include <QtCore/QSet>
#include <QtCore/QRegularExpression>

namespace Varnix {

class UninstallerCalculatorPrivate
{
public:
    QList<Component *> dependees(Component *component);
    void appendComponentToUninstall(Component *component);

    QList<Component *> installedComponents;
    QSet<Component *> componentsToUninstall;
    // Those whose dependees are being resolved: a dependency cycle among
    // installed components ends here instead of recursing without end.
    QSet<Component *> resolving;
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


UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : d(new UninstallerCalculatorPrivate)
{
    d->installedComponents = installedComponents;
}

UninstallerCalculator::~UninstallerCalculator() = default;

void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    for (Component *component : components)
        d->appendComponentToUninstall(component);

    // Names the installed components still provide: their own and what
    // they replace.
    QSet<QString> provided;
    const QRegularExpression comma = commaSeparatorRegExp();
    for (const Component *component : qAsConst(d->installedComponents)) {
        provided.insert(component->name());
        const QString replacesValue = component->value(QStringLiteral("Replaces"));
        if (replacesValue.isEmpty())
            continue;
        const QStringList replaces = replacesValue.split(comma, Qt::SkipEmptyParts);
        for (const QString &name : replaces)
            provided.insert(name);
    }

    QList<Component *> autoDependOnRemoved;
    for (Component *component : qAsConst(d->installedComponents)) {
        if (!component->isInstalled() || d->componentsToUninstall.contains(component))
            continue;
        const QStringList autoDependencies = component->autoDependencies();
        if (autoDependencies.isEmpty())
            continue;
        // A script decides about these; this rule never removes them.
        if (autoDependencies.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0)
            continue;
        for (const QString &name : autoDependencies) {
            if (!provided.contains(name)) {
                autoDependOnRemoved.append(component);
                break;
            }
        }
    }
    if (!autoDependOnRemoved.isEmpty())
        appendComponentsToUninstall(autoDependOnRemoved);
}

QSet<Component *> UninstallerCalculator::componentsToUninstall() const
{
    return d->componentsToUninstall;
}

} // namespace Varnix
