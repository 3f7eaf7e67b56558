/*
 * Collects readable findings about settings of one component that conflict with each other or with
 * its place in the tree. The one-argument overload builds an index over all components of the core
 * and hands over to the other, which reads the component's settings first and then tests them.
 * Findings about auto dependencies, sizes and doubled dependencies come in every mode, while those
 * about check boxes and children are added only when the core is an installer. The list keeps the
 * order of the checks and is empty when nothing was found.
 */
#include "components/componentchecker.h"

#include "components/component.h"
#include "components/componentindex.h"
#include "core/packagemanagercore.h"
#include "foundation/utils.h"

#include <initializer_list>

namespace Varnix {

namespace {

// One rule of a table: when it is broken, its finding (%1: the component's
// name) is reported.
struct Rule
{
    bool broken;
    const char *finding;
};

// Findings are appended in table order. Each broken flag was already worked out when the caller
// built the table, so a condition cannot rely on an earlier rule having ended the check.
void addFindings(QStringList *result, const QString &name, std::initializer_list<Rule> rules)
{
    for (const Rule &rule : rules) {
        if (rule.broken)
            result->append(QString::fromLatin1(rule.finding).arg(name));
    }
}

} // namespace

QStringList ComponentChecker::checkComponent(Component *component)
{
    // Tested before the index is built, because building it already needs the core.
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
    // The stored text is compared without regard to case, so "True" and "SCRIPT" count as well.
    // Any other text, such as "false" or none at all, breaks no rule about "Default".
    const QString storedDefault = component->variables().value(QStringLiteral("Default"));
    const bool scriptDefault = storedDefault.compare(QLatin1String("script"),
        Qt::CaseInsensitive) == 0;
    const bool trueDefault = storedDefault.compare(QLatin1String("true"),
        Qt::CaseInsensitive) == 0;
    const QStringList autoDependencies = component->autoDependencies();
    const QStringList dependencies = component->dependencies();
    const bool autoDependent = !autoDependencies.isEmpty();
    // An entry that names this component but asks for a version it does not meet does not count as
    // a dependee.
    const bool hasDependees = !index.dependees(component).isEmpty();

    // The two rules on "Default" cannot both be broken, as one text is not "script" and "true" at
    // once. The other rules are independent, so one component can collect several findings here.
    addFindings(&checkResult, name, {
        { autoDependent && component->isForcedInstallation(),
            "Component %1 specifies \"ForcedInstallation\" property together with "
            "\"AutoDependOn\" list. This combination of states may not work properly." },
        { autoDependent && scriptDefault,
            "Component %1 specifies script value for \"Default\" property together with "
            "\"AutoDependOn\" list. This combination of states may not work properly." },
        { autoDependent && trueDefault,
            "Component %1 specifies \"Default\" property together with \"AutoDependOn\" "
            "list. This combination of states may not work properly." },
        { autoDependent && hasDependees,
            "Other components depend on auto dependent component %1. This may not work "
            "properly." },
    });
    // Counted as 0 wherever sizes are added up; the author should know.
    for (const char *key : { "UncompressedSize", "CompressedSize" }) {
        const QString size = component->value(QLatin1String(key));
        bool ok = true;
        // Only the verdict in ok is used; the number itself is dropped.
        byteCountFromText(size, &ok);
        if (!ok) {
            checkResult << QString::fromLatin1("Component %1 specifies \"%2\" as its %3, which "
                "is not a non-negative number of bytes. It counts as 0.")
                .arg(name, size, QLatin1String(key));
        }
    }
    for (const QString &dependency : dependencies) {
        // The entry is resolved first because it may carry a version requirement: "lib->=2.0" can
        // find the component lib, and that plain name is then looked for among the auto
        // dependencies. An entry that finds no component is passed over.
        const Component *other = index.componentByName(dependency);
        if (other && autoDependencies.contains(other->name())) {
            checkResult << QString::fromLatin1("Component %1 specifies both dependency and "
                "auto dependency on component %2. The dependency might be superfluous.")
                .arg(name, other->name());
        }
    }

    // Outside an installer the findings so far are the whole result.
    if (!core->isInstaller())
        return checkResult;

    const bool tristate = component->isTristate();
    const bool uncheckable = !component->isCheckable();
    const bool hasChildren = component->childCount() > 0;
    // The tristate and uncheckable rules are tested separately, so a "Default" of "true" on a
    // component that is both is reported twice, once for each reason.
    addFindings(&checkResult, name, {
        { tristate && scriptDefault,
            "Component %1 specifies script value for \"Default\" property while not being a "
            "leaf node. The \"Default\" property will get a \"false\" value." },
        { tristate && trueDefault,
            "Component %1 specifies \"Default\" property while not being a leaf node. The "
            "\"Default\" property will get a \"false\" value." },
        { uncheckable && scriptDefault,
            "Component %1 specifies script value for \"Default\" property while being not "
            "checkable. The \"Default\" property will get a \"false\" value." },
        { uncheckable && trueDefault,
            "Component %1 specifies \"Default\" property while being not checkable. The "
            "\"Default\" property will get a \"false\" value." },
        { hasChildren && autoDependent,
            "Component %1 auto depends on other components while having children components. "
            "This will not work properly." },
        { hasChildren && !dependencies.isEmpty(),
            "Component %1 depends on other components while having children components. This "
            "will not work properly." },
        { hasChildren && hasDependees,
            "Other components depend on component %1 which has children components. This will "
            "not work properly." },
    });
    // Looks at the other end of the relation: the children here belong to the component that is
    // depended on, not to the checked one.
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
