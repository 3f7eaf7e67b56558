#ifndef VARNIX_RECORDEDOPERATIONS_H
#define VARNIX_RECORDEDOPERATIONS_H

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

namespace RzUpdater {
class UpdateOperation;
}

namespace Varnix {

// Which of the operations that earlier runs recorded an update run undoes
// and which stay recorded. Decided from plain facts, so that the engine
// gathers them and the rule itself holds no state.
class RecordedOperations
{
public:
    // What the run knows of the component an operation names. "Changes"
    // and "replacement changes" mean, in updater mode, that the update is
    // requested; in package-manager mode, that the component is to be
    // removed or reinstalled, or that the replacing one is selected for
    // installation.
    struct Owner
    {
        bool known = false;              // the core has a component of that name
        bool changes = false;
        bool toInstall = false;          // among the components the run installs
        bool replaced = false;           // a replacement entry names it
        bool replacementChanges = false; // only read when replaced
    };

    // Whether an operation of the component name (empty: of none) stays
    // recorded through the run.
    static bool staysThroughUpdate(bool updater, const QString &name, const Owner &owner,
        bool uninstallOnly);

    struct Split
    {
        QList<RzUpdater::UpdateOperation *> staying; // in recorded order
        QList<RzUpdater::UpdateOperation *> undo;    // newest first
        bool undoNeedsAdmin = false;                 // an operation to undo is marked "admin"
    };

    // Splits the recorded operations by staysThroughUpdate; ownerOf is asked
    // once per operation with its value "component".
    static Split splitForUpdate(const QList<RzUpdater::UpdateOperation *> &recorded,
        bool updater, const std::function<Owner(const QString &name)> &ownerOf);

private:
    RecordedOperations() = delete;
};

} // namespace Varnix

#endif // VARNIX_RECORDEDOPERATIONS_H
