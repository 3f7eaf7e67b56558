// The component models the wizard shows, one per tree, made on first use.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentmodel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>

namespace Varnix {

namespace {

QMutex s_modelsMutex;

} // namespace

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
    const QString &objectName)
{
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    const char *const headers[] = {
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Component Name"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Action"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Installed Version"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "New Version"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Release Date"),
        QT_TRANSLATE_NOOP("Varnix::ComponentModel", "Size")
    };
    for (int column = 0; column < 6; ++column) {
        model->setHeaderData(column, Qt::Horizontal,
            QCoreApplication::translate("Varnix::ComponentModel", headers[column]), Qt::EditRole);
    }
    connect(model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged),
        core, &PackageManagerCore::componentsToInstallNeedsRecalculation);
    return model;
}

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    QMutexLocker _(&s_modelsMutex);
    if (!d->m_defaultModel) {
        auto *self = const_cast<PackageManagerCore *>(this);
        d->m_defaultModel.reset(componentModel(self, QStringLiteral("AllComponentsModel")));
        connect(this, &PackageManagerCore::finishAllComponentsReset,
            d->m_defaultModel.get(), &ComponentModel::setRootComponents);
    }
    return d->m_defaultModel.get();
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    QMutexLocker _(&s_modelsMutex);
    if (!d->m_updaterModel) {
        auto *self = const_cast<PackageManagerCore *>(this);
        d->m_updaterModel.reset(componentModel(self, QStringLiteral("UpdaterComponentsModel")));
        connect(this, &PackageManagerCore::finishUpdaterComponentsReset,
            d->m_updaterModel.get(), &ComponentModel::setRootComponents);
    }
    return d->m_updaterModel.get();
}

} // namespace Varnix
