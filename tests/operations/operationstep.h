#ifndef OPERATIONSTEP_H
#define OPERATIONSTEP_H

#include "operations/updateoperation.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QEventLoop>
#include <QtCore/QFutureWatcher>

namespace OperationStep {

enum Step { Backup, Perform, Undo };

// Runs one step on a pool thread while this thread waits in an event loop,
// as the installation engine does.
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

// The operation restored from its stored form into a fresh object of its
// kind, as a later run of the maintenance tool gets it.
inline RzUpdater::UpdateOperation *restored(const RzUpdater::UpdateOperation &op)
{
    RzUpdater::UpdateOperation *copy = op.clone();
    if (!copy->fromXml(op.toXml().toString(1))) {
        delete copy;
        return nullptr;
    }
    return copy;
}

} // namespace OperationStep

#endif // OPERATIONSTEP_H
