#include "core/recordedoperations.h"

#include "operations/updateoperation.h"

namespace Varnix {

bool RecordedOperations::staysThroughUpdate(bool updater, const QString &name,
    const Owner &owner, bool uninstallOnly)
{
    // The updater undoes a replaced component's operations with its
    // replacement's update only; the package manager keeps an untouched
    // component's operations even where a replacement names it.
    const bool untouched = owner.known && !owner.changes && !owner.toInstall
        && (!updater || !owner.replaced);
    if (untouched || (owner.replaced && !owner.replacementChanges))
        return true;
    // What belongs to no component, or only the uninstall run may take
    // away, the target folder among it, outlives every update.
    return uninstallOnly || name.isEmpty();
}

RecordedOperations::Split RecordedOperations::splitForUpdate(
    const QList<RzUpdater::UpdateOperation *> &recorded, bool updater,
    const std::function<Owner(const QString &name)> &ownerOf)
{
    Split split;
    for (RzUpdater::UpdateOperation *operation : recorded) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        if (staysThroughUpdate(updater, name, ownerOf(name),
                operation->value(QStringLiteral("uninstall-only")).toBool())) {
            split.staying.append(operation);
        } else {
            split.undo.prepend(operation);
            if (operation->value(QStringLiteral("admin")).toBool())
                split.undoNeedsAdmin = true;
        }
    }
    return split;
}

} // namespace Varnix
