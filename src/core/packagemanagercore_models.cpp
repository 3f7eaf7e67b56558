// The component models the wizard shows, one per tree, made on first use.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentmodel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>

#include <functional>
#include <memory>

namespace Varnix {

namespace {

// One lock serves both kept models and every core in the process, so two first requests at once
// cannot each find the pointer empty and build a model.
QMutex s_modelsMutex;

using ResetSignal = void (PackageManagerCore::*)(const QList<Component *> &);

// Made on first use and kept; the tree's reset gives it its roots. Asked
// for from scripts and pages alike, hence the lock.
ComponentModel *keptModel(std::unique_ptr<ComponentModel> &model, const PackageManagerCore *core,
    ResetSignal reset, const std::function<ComponentModel *()> &make)
{
    QMutexLocker _(&s_modelsMutex);
    if (!model) {
        model.reset(make());
        // Connected in the same branch that makes the model, so later requests add no second
        // connection. A reset emitted before this point is not replayed; the model takes its roots
        // from the next one.
        QObject::connect(core, reset, model.get(), &ComponentModel::setRootComponents);
    }
    return model.get();
}

} // namespace

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
    const QString &objectName)
{
    // The count here, the six headers and the loop bound go together: another column means
    // changing all three.
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    // The macro only marks the texts for translation and leaves them as they are. The lookup
    // happens in the loop below, under the same context string, which has to match or the
    // translation is not found.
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
    // The getter is const, but a new model needs a changeable core as its parent and as the
    // receiver of its signal. The lambda runs only when no model is kept yet.
    auto *self = const_cast<PackageManagerCore *>(this);
    return keptModel(d->m_defaultModel, this, &PackageManagerCore::finishAllComponentsReset,
        [self] { return componentModel(self, QStringLiteral("AllComponentsModel")); });
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    auto *self = const_cast<PackageManagerCore *>(this);
    return keptModel(d->m_updaterModel, this, &PackageManagerCore::finishUpdaterComponentsReset,
        [self] { return componentModel(self, QStringLiteral("UpdaterComponentsModel")); });
}

} // namespace Varnix
