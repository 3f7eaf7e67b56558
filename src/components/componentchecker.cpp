#include "components/componentchecker.h"

#include "components/component.h"
#include "components/componentindex.h"
#include "core/packagemanagercore.h"

namespace Varnix {

QStringList ComponentChecker::checkComponent(Component *component)
{
    if (!component || !component->packageManagerCore())
        return QStringList();
    const ComponentIndex index(
        component->packageManagerCore()->components(PackageManagerCore::All));
    return checkComponent(component, index);
}

QStringList ComponentChecker::checkComponent(Component *component, const ComponentIndex &index)
{
    QStringList checkResult;
    if (!component)
        return checkResult;
    PackageManagerCore *core = component->packageManagerCore();
    if (!core)
        return checkResult;

    const QString name = component->name();
    const QString storedDefault = component->variables().value(QStringLiteral("Default"));
    const bool scriptDefault = storedDefault.compare(QLatin1String("script"),
        Qt::CaseInsensitive) == 0;
    const bool trueDefault = storedDefault.compare(QLatin1String("true"),
        Qt::CaseInsensitive) == 0;
    const QStringList autoDependencies = component->autoDependencies();
    const QStringList dependencies = component->dependencies();
    const bool hasDependees = !index.dependees(component).isEmpty();

    if (!autoDependencies.isEmpty()) {
        if (component->isForcedInstallation()) {
            checkResult << QString::fromLatin1("Component %1 specifies \"ForcedInstallation\" "
                "property together with \"AutoDependOn\" list. This combination of states may "
                "not work properly.").arg(name);
        }
        if (scriptDefault) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for "
                "\"Default\" property together with \"AutoDependOn\" list. This combination of "
                "states may not work properly.").arg(name);
        }
        if (trueDefault) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property "
                "together with \"AutoDependOn\" list. This combination of states may not work "
                "properly.").arg(name);
        }
        if (hasDependees) {
            checkResult << QString::fromLatin1("Other components depend on auto dependent "
                "component %1. This may not work properly.").arg(name);
        }
        for (const QString &dependency : dependencies) {
            const Component *other = index.componentByName(dependency);
            if (other && autoDependencies.contains(other->name())) {
                checkResult << QString::fromLatin1("Component %1 specifies both dependency and "
                    "auto dependency on component %2. The dependency might be superfluous.")
                    .arg(name, other->name());
            }
        }
    }

    if (!core->isInstaller())
        return checkResult;

    if (component->isTristate()) {
        if (scriptDefault) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for "
                "\"Default\" property while not being a leaf node. The \"Default\" property will "
                "get a \"false\" value.").arg(name);
        }
        if (trueDefault) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property "
                "while not being a leaf node. The \"Default\" property will get a \"false\" "
                "value.").arg(name);
        }
    }
    if (!component->isCheckable()) {
        if (scriptDefault) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for "
                "\"Default\" property while being not checkable. The \"Default\" property will "
                "get a \"false\" value.").arg(name);
        }
        if (trueDefault) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property "
                "while being not checkable. The \"Default\" property will get a \"false\" "
                "value.").arg(name);
        }
    }
    if (component->childCount() > 0) {
        if (!autoDependencies.isEmpty()) {
            checkResult << QString::fromLatin1("Component %1 auto depends on other components "
                "while having children components. This will not work properly.").arg(name);
        }
        if (!dependencies.isEmpty()) {
            checkResult << QString::fromLatin1("Component %1 depends on other components while "
                "having children components. This will not work properly.").arg(name);
        }
        if (hasDependees) {
            checkResult << QString::fromLatin1("Other components depend on component %1 which "
                "has children components. This will not work properly.").arg(name);
        }
    }
    for (const QString &autoDependency : autoDependencies) {
        const Component *other = index.componentByName(autoDependency);
        if (other && other->childCount() > 0) {
            checkResult << QString::fromLatin1("Component %1 auto depends on component %2 which "
                "has children components. This will not work properly.")
                .arg(name, other->name());
        }
    }
    return checkResult;
}

} // namespace Varnix
