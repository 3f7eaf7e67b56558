#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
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
    const QList<Component *> &toInstall)
{
    const QSet<Component *> installing(toInstall.cbegin(), toInstall.cend());
    QList<Component *> result;
    for (Component *component : all) {
        if (component->uninstallationRequested() && !installing.contains(component))
            result.append(component);
    }
    return result;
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
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    m_uninstallerCalculator.reset();
}

// -- calculations

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    const QList<Component *> candidates = components(Root | Descendants);
    QList<Component *> result;
    const bool updater = isUpdater();
    for (Component *component : candidates) {
        const bool marked = updater ? component->updateRequested()
            : (!component->isInstalled() && component->checkState() != Qt::Unchecked)
                || (component->isInstalled() && !component->uninstallationRequested());
        if (marked)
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
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();
    d->m_componentsToInstallCalculated
        = d->installerCalculator()->appendComponentsToInstall(componentsMarkedForInstallation());

    const QList<Component *> all = components(All);
    const QList<Component *> toInstall = d->installerCalculator()->orderedComponentsToInstall();
    d->uninstallerCalculator()->appendComponentsToUninstall(
        uninstallRequestedOutside(all, toInstall));
    const QSet<Component *> toUninstall = d->uninstallerCalculator()->componentsToUninstall();

    for (Component *component : all) {
        component->setInstallAction(component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                                             : ComponentModelHelper::KeepUninstalled);
    }
    for (Component *component : toUninstall)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    for (Component *component : toInstall)
        component->setInstallAction(ComponentModelHelper::Install);

    const QList<Component *> roots = components(Root);
    for (Component *component : roots)
        component->updateUncompressedSize();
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
