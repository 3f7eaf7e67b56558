/*
 * Looks up components and decides whether a version meets a requirement. List queries on a core
 * object go to the component lists in its private object, while the static lookup splits a
 * dependency entry into name and requirement and tests each candidate, leaving the version part to
 * versionMatches. The two switches and the font are file-level state shared by the whole process.
 * The font is read and replaced under a mutex; the two flags are plain variables without one.
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "config/packagemanagerproxyfactory.h"
#include "config/settings.h"
#include "repositories/updatefinder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtCore/QRegExp>

namespace Varnix {

namespace {

bool s_virtualComponentsVisible = false;
bool s_noForceInstallation = false;

QMutex s_fontMutex;
QFont *s_virtualComponentsFont = nullptr;   // created on first use

// A dependency entry: the name before the first "-", the requirement after it.
void splitNameAndRequirement(const QString &entry, QString *name, QString *requirement)
{
    // Only the first dash separates, so "foo->=1.2-3" gives the name "foo" and the requirement
    // ">=1.2-3".
    const int dash = entry.indexOf(QLatin1Char('-'));
    *name = dash < 0 ? entry : entry.left(dash);
    *requirement = dash < 0 ? QString() : entry.mid(dash + 1);
}

bool matchesNameAndRequirement(const Component *component, const QString &name,
    const QString &requirement)
{
    if (component->name() != name)
        return false;
    // An entry without a requirement accepts any version. It must be caught here, because
    // versionMatches would take an empty requirement as equal to an empty version only.
    return requirement.isEmpty()
        || PackageManagerCore::versionMatches(component->value(QStringLiteral("Version")),
            requirement);
}

} // namespace

// -- process-wide switches

bool PackageManagerCore::virtualComponentsVisible()
{
    return s_virtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    s_virtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return s_noForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    s_noForceInstallation = value;
}

// Returns a copy made under the lock, so a later setVirtualComponentsFont can delete the shared
// font without touching what callers hold.
QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker _(&s_fontMutex);
    if (!s_virtualComponentsFont)
        s_virtualComponentsFont = new QFont;
    return *s_virtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker _(&s_fontMutex);
    delete s_virtualComponentsFont;
    s_virtualComponentsFont = new QFont(font);
}

// -- component lists

QList<Component *> PackageManagerCore::components(ComponentTypes mask) const
{
    return d->m_componentLists.components(mask);
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->m_componentLists.appendRootComponent(component);
    emit componentAdded(component);
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    return d->m_componentLists.componentByName(name);
}

// The first match in list order wins. Unlike the member overload, which passes the name on whole,
// this one understands a requirement after the dash.
Component *PackageManagerCore::componentByName(const QString &name,
    const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;
    QString plainName;
    QString requirement;
    splitNameAndRequirement(name, &plainName, &requirement);
    for (Component *component : components) {
        if (matchesNameAndRequirement(component, plainName, requirement))
            return component;
    }
    return nullptr;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    if (!component)
        return QList<Component *>();
    return d->m_componentLists.dependees(component);
}

bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    // The whole text must match, so an operator counts only at the start: ">=2.0" gives ">=" and
    // "2.0", while a bare "2.0" keeps the default "=".
    QRegExp operatorAndVersion(QStringLiteral("([<=>]+)(.*)"));
    QString op = QStringLiteral("=");
    QString wanted = requirement;
    if (operatorAndVersion.exactMatch(requirement)) {
        op = operatorAndVersion.cap(1);
        wanted = operatorAndVersion.cap(2);
    }
    if (op.contains(QLatin1Char('=')) && version == wanted)
        return true;
    // The wanted version is the first argument, so a positive result means the component's version
    // is the lower one, which "<" accepts.
    const int comparison = RzUpdater::compareVersion(wanted, version);
    if (op.contains(QLatin1Char('<')) && comparison > 0)
        return true;
    if (op.contains(QLatin1Char('>')) && comparison < 0)
        return true;
    return false;
}

QHash<QString, RzUpdater::PackageInfo> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

} // namespace Varnix
