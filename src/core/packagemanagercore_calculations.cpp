#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentindex.h"
#include "components/componentmodel.h"
#include "config/packagesinfo.h"
#include "core/installercalculator.h"
#include "core/uninstallercalculator.h"
#include "foundation/errors.h"
#include "foundation/utils.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

namespace Varnix {

namespace {

QList<Component *> uninstallRequestedOutside(const QList<Component *> &all,
    const QSet<Component *> &installing)
{
    QList<Component *> result;
    for (Component *component : all) {
        if (component->uninstallationRequested() && !installing.contains(component))
            result.append(component);
    }
    return result;
}

QList<Component *> uninstallRequestedOutside(const QList<Component *> &all,
    const QList<Component *> &toInstall)
{
    return uninstallRequestedOutside(all, QSet<Component *>(toInstall.cbegin(), toInstall.cend()));
}

bool markedForInstallation(const Component *component, bool updater)
{
    if (updater)
        return component->updateRequested();
    return (!component->isInstalled() && component->checkState() != Qt::Unchecked)
        || (component->isInstalled() && !component->uninstallationRequested());
}

ComponentModelHelper::InstallAction installActionOf(Component *component,
    const QSet<Component *> &toInstall, const QSet<Component *> &toUninstall)
{
    if (toInstall.contains(component))
        return ComponentModelHelper::Install;
    if (toUninstall.contains(component))
        return ComponentModelHelper::Uninstall;
    return component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                    : ComponentModelHelper::KeepUninstalled;
}

} // namespace

// -- calculators of the private half

InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    if (!m_installerCalculator) {
        m_installerCalculator.reset(
            new InstallerCalculator(q->components(PackageManagerCore::AllNoReplacements)));
    }
    return m_installerCalculator.get();
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    if (!m_uninstallerCalculator) {
        QList<Component *> installed;
        const QList<RzUpdater::PackageInfo> packages
            = m_updaterApplication.packagesInfo()->packageInfos();
        for (const RzUpdater::PackageInfo &package : packages) {
            Component *component = q->componentByName(package.name);
            if (component && !component->uninstallationRequested())
                installed.append(component);
        }
        m_uninstallerCalculator.reset(new UninstallerCalculator(installed));
    }
    return m_uninstallerCalculator.get();
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    m_installerCalculator.reset();
    m_calculationBasis.valid = false;
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    m_uninstallerCalculator.reset();
    m_calculationBasis.valid = false;
}

void PackageManagerCorePrivate::recalculateComponents()
{
    CalculationBasis &basis = m_calculationBasis;
    RzUpdater::PackagesInfo *packages = m_updaterApplication.packagesInfo();
    const bool updater = isUpdater();
    const quint64 generation = componentTreeGeneration();
    // Outside installer mode the records follow the target directory: a
    // record of another one is read again by a calculation from scratch.
    const bool reusable = basis.valid && !updater && basis.treeGeneration == generation
        && basis.marker == m_magicMarker && basis.packagesRevision == packages->revision()
        && (isInstaller() || packages->fileName() == componentsXmlPath())
        && m_installerCalculator && m_uninstallerCalculator;

    // What changed since, and whether anything but check states did.
    QList<Component *> changed;
    bool valuesChanged = false;
    if (reusable) {
        for (Component *component : qAsConst(basis.all)) {
            if (component->changeStamp() > basis.stamp) {
                changed.append(component);
                valuesChanged = valuesChanged || component->valueChangeStamp() > basis.stamp;
            }
        }
    } else {
        basis.all = q->components(PackageManagerCore::All);
        basis.candidates = q->components(PackageManagerCore::Root | PackageManagerCore::Descendants);
        basis.roots = q->components(PackageManagerCore::Root);
        basis.packageComponents.clear();
        const QList<RzUpdater::PackageInfo> infos = packages->packageInfos();
        for (const RzUpdater::PackageInfo &info : infos) {
            if (Component *component = q->componentByName(info.name))
                basis.packageComponents.append(component);
        }
        basis.marked.clear();
    }
    const quint64 packagesRevision = packages->revision();
    const bool checkStatesOnly = reusable && !valuesChanged;

    std::vector<bool> marked(basis.candidates.count());
    QList<Component *> markedList;
    for (int i = 0; i < basis.candidates.count(); ++i) {
        Component *component = basis.candidates.at(i);
        marked[i] = markedForInstallation(component, updater);
        if (marked[i])
            markedList.append(component);
    }

    // The install side stays when the selection changed only in components
    // that are installed with no update to take (and those pull in nothing).
    bool installKept = false;
    if (checkStatesOnly && basis.marked.size() == marked.size()) {
        bool updateTouched = false;
        for (const Component *component : qAsConst(changed))
            updateTouched = updateTouched || (component->isInstalled() && component->isUpdateAvailable());
        if (!updateTouched) {
            QList<Component *> deselected;
            QList<Component *> selected;
            for (size_t i = 0; i < marked.size(); ++i) {
                if (marked[i] != basis.marked[i])
                    (marked[i] ? selected : deselected).append(basis.candidates.at(int(i)));
            }
            installKept = m_installerCalculator->takeInertSelectionChange(deselected, selected);
        }
    }
    if (installKept) {
        m_componentsToInstallCalculated = true;
    } else {
        m_installerCalculator.reset(
            new InstallerCalculator(q->components(PackageManagerCore::AllNoReplacements)));
        m_componentsToInstallCalculated = m_installerCalculator->appendComponentsToInstall(markedList);
    }
    const QList<Component *> toInstallList = m_installerCalculator->orderedComponentsToInstall();
    const QSet<Component *> toInstall(toInstallList.cbegin(), toInstallList.cend());

    // The uninstall side over the installed components that stay.
    QList<Component *> installed;
    for (Component *component : qAsConst(basis.packageComponents)) {
        if (!component->uninstallationRequested())
            installed.append(component);
    }
    const QList<Component *> requested = uninstallRequestedOutside(basis.all, toInstall);
    if (checkStatesOnly) {
        m_uninstallerCalculator->recalculate(installed, requested);
    } else {
        m_uninstallerCalculator.reset(new UninstallerCalculator(installed));
        m_uninstallerCalculator->appendComponentsToUninstall(requested);
    }
    const QSet<Component *> toUninstall = m_uninstallerCalculator->componentsToUninstall();

    // Actions, and the sums of sizes where an action or a component changed.
    if (reusable) {
        QSet<Component *> touched(changed.cbegin(), changed.cend());
        touched.unite(basis.toInstall).unite(basis.toUninstall).unite(toInstall).unite(toUninstall);
        QSet<const Component *> stale;
        for (Component *component : qAsConst(touched)) {
            const ComponentModelHelper::InstallAction action
                = installActionOf(component, toInstall, toUninstall);
            if (component->installAction() == action && component->changeStamp() <= basis.stamp)
                continue;
            component->setInstallAction(action);
            for (const Component *node = component; node && !stale.contains(node);
                    node = node->parentComponent()) {
                stale.insert(node);
            }
        }
        for (Component *root : qAsConst(basis.roots)) {
            if (stale.contains(root))
                root->updateUncompressedSize(stale);
        }
    } else {
        for (Component *component : qAsConst(basis.all))
            component->setInstallAction(installActionOf(component, toInstall, toUninstall));
        for (Component *root : qAsConst(basis.roots))
            root->updateUncompressedSize();
    }

    basis.valid = !updater;
    basis.treeGeneration = generation;
    basis.marker = m_magicMarker;
    basis.packagesRevision = packagesRevision;
    basis.marked = std::move(marked);
    basis.toInstall = toInstall;
    basis.toUninstall = toUninstall;
    basis.stamp = ComponentModelHelper::currentChangeStamp();
}

// -- calculations

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    const QList<Component *> candidates = components(Root | Descendants);
    QList<Component *> result;
    const bool updater = isUpdater();
    for (Component *component : candidates) {
        if (markedForInstallation(component, updater))
            result.append(component);
    }
    return result;
}

bool PackageManagerCore::calculateComponentsToInstall()
{
    emit aboutCalculateComponentsToInstall();
    if (!d->m_componentsToInstallCalculated) {
        d->clearInstallerCalculator();
        const QList<Component *> marked = componentsMarkedForInstallation();
        d->m_componentLists.storeCheckState();
        d->m_componentsToInstallCalculated
            = d->installerCalculator()->appendComponentsToInstall(marked);
    }
    emit finishedCalculateComponentsToInstall();
    return d->m_componentsToInstallCalculated;
}

bool PackageManagerCore::calculateComponentsToUninstall()
{
    emit aboutCalculateComponentsToUninstall();
    if (!isUpdater()) {
        const QList<Component *> toUninstall = uninstallRequestedOutside(components(All),
            d->installerCalculator()->orderedComponentsToInstall());
        d->clearUninstallerCalculator();
        d->m_componentLists.storeCheckState();
        d->uninstallerCalculator()->appendComponentsToUninstall(toUninstall);
    }
    emit finishedCalculateComponentsToUninstall();
    return true;
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->recalculateComponents();
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->orderedComponentsToInstall();
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->componentsToInstallError();
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installerCalculator()->installReason(component);
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    return d->uninstallerCalculator()->componentsToUninstall().values();
}

bool PackageManagerCore::calculateComponents(QString *displayText)
{
    // Names, reasons and errors come from repositories: escaped, they stay
    // text in the summary's HTML.
    QString text;
    const auto store = qScopeGuard([&text, displayText] {
        if (displayText)
            *displayText = text;
    });

    if (!calculateComponentsToUninstall() || !calculateComponentsToInstall()) {
        text = QLatin1String("<h2><font color=\"red\">") + tr("Cannot resolve all dependencies.")
            + QLatin1String("</font></h2><ul>");
        const QString error = componentsToInstallError();
        if (!error.isEmpty())
            text += QString::fromLatin1("<li> %1 </li>").arg(error.toHtmlEscaped());
        text += QLatin1String("</ul>");
        return false;
    }

    if (!isUpdater()) {
        const QList<Component *> toUninstall = componentsToUninstall();
        if (!toUninstall.isEmpty()) {
            text += QString::fromLatin1("<h3>%1</h3><ul>")
                .arg(tr("Components about to be removed."));
            for (const Component *component : toUninstall)
                text += QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped());
            text += QLatin1String("</ul>");
        }
    }

    QString lastReason;
    bool groupOpen = false;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (Component *component : toInstall) {
        const QString reason = installReason(component);
        if (!groupOpen || reason != lastReason) {
            if (groupOpen)
                text += QLatin1String("</ul>");
            text += QString::fromLatin1("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped());
            lastReason = reason;
            groupOpen = true;
        }
        text += QString::fromLatin1("<li> %1 </li>").arg(component->name().toHtmlEscaped());
    }
    if (groupOpen)
        text += QLatin1String("</ul>");
    return true;
}

void PackageManagerCore::restoreCheckState()
{
    d->m_componentLists.restoreCheckState();
}

void PackageManagerCore::languageChanged()
{
    const QList<Component *> all = components(All);
    for (Component *component : all)
        component->languageChanged();
}

// -- disk space

quint64 PackageManagerCore::componentSize(const Component *component, const QString &key)
{
    if (component->installAction() != ComponentModelHelper::Install)
        return 0;
    // A negative size read as unsigned would ask for more space than exists.
    return byteCountFromText(component->value(key));
}

quint64 PackageManagerCore::requiredDiskSpace() const
{
    quint64 result = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall)
        result += componentSize(component, QStringLiteral("UncompressedSize"));
    return result;
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    if (isOfflineOnly())
        return 0;
    quint64 result = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall)
        result += componentSize(component, QStringLiteral("CompressedSize"));
    return result;
}

} // namespace Varnix
