#ifndef OPERATIONSTEPS_H
#define OPERATIONSTEPS_H

#include "updateoperation.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QEventLoop>
#include <QtCore/QFutureWatcher>

#include <memory>

namespace OperationSteps {

enum Step { Backup, Perform, Undo };

// Runs one step on a pool thread while this thread waits in a local event
// loop, as the installation engine does, so that queued signals and remote
// calls behave as they do in a run.
inline bool run(RzUpdater::UpdateOperation *op, Step step)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([op, step] {
        switch (step) {
        case Backup: op->backup(); return true;
        case Perform: return op->performOperation();
        case Undo: return op->undoOperation();
        }
        return false;
    }));
    loop.exec();
    return watcher.result();
}

inline bool backupAndPerform(RzUpdater::UpdateOperation *op)
{
    run(op, Backup);
    return run(op, Perform);
}

// The operation as a later process sees it: a fresh object of the same kind
// restored from the stored text. The core is taken out for the store and put
// back afterwards, as the engine does.
inline std::unique_ptr<RzUpdater::UpdateOperation> restored(RzUpdater::UpdateOperation &op)
{
    const QString installer = QStringLiteral("installer");
    const bool hadCore = op.hasValue(installer);
    const QVariant core = op.value(installer);
    op.clearValue(installer);
    const QString text = op.toXml().toString(1);
    if (hadCore)
        op.setValue(installer, core);

    std::unique_ptr<RzUpdater::UpdateOperation> copy(op.clone());
    if (!copy->fromXml(text))
        copy.reset();
    return copy;
}

} // namespace OperationSteps

#endif // OPERATIONSTEPS_H
