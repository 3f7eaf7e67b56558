/*
 * Moves raw operation pointers between lists in which membership means ownership. In a run, an
 * operation goes from the owned list to the session list, and from there either to the earlier
 * runs on commit or back to the caller, last one first. An update instead splits the earlier runs'
 * list with setAsideEarlierRun, may delete part of it with dropSetAside, and merges what is left
 * with restoreEarlierRun.
 */
#include "core/operationlists.h"

#include "operations/updateoperation.h"

#include <QtCore/QSet>

namespace Varnix {

OperationLists::~OperationLists()
{
    // m_earlierBeforeSetAside is left out because its pointers also stand in the other lists. For
    // the same reason an operation may be in only one of these four, or it would be deleted twice.
    qDeleteAll(m_ownedOperations);
    qDeleteAll(m_earlierRunOperations);
    qDeleteAll(m_sessionOperations);
    qDeleteAll(m_setAside);
}

void OperationLists::appendOwned(Operation *operation)
{
    m_ownedOperations.append(operation);
}

void OperationLists::appendEarlierRun(Operation *operation)
{
    m_earlierRunOperations.append(operation);
}

void OperationLists::appendSession(Operation *operation)
{
    m_sessionOperations.append(operation);
}

std::unique_ptr<OperationLists::Operation> OperationLists::takeOwnedOperation(
    Operation *operation)
{
    if (!m_ownedOperations.removeOne(operation))
        return nullptr;
    return std::unique_ptr<Operation>(operation);
}

void OperationLists::moveToSession(Operation *operation)
{
    if (std::unique_ptr<Operation> owned = takeOwnedOperation(operation))
        m_sessionOperations.append(owned.release());
}

std::unique_ptr<OperationLists::Operation> OperationLists::takeLastSessionOperation()
{
    if (m_sessionOperations.isEmpty())
        return nullptr;
    // Repeated calls give the reverse of the order performed, A, B, C coming back as C, B, A,
    // which suits undoing.
    return std::unique_ptr<Operation>(m_sessionOperations.takeLast());
}

void OperationLists::commitSessionOperations()
{
    m_earlierRunOperations.append(m_sessionOperations);
    m_sessionOperations.clear();
}

void OperationLists::setAsideEarlierRun(const Operations &staying)
{
    const QSet<Operation *> stays(staying.cbegin(), staying.cend());
    // The snapshot has to be taken before the split, which loses the relative order. With A, B, C
    // recorded and A, C staying, B is set aside and the snapshot still reads A, B, C.
    m_earlierBeforeSetAside = m_earlierRunOperations;
    Operations kept;
    for (Operation *operation : qAsConst(m_earlierRunOperations))
        (stays.contains(operation) ? kept : m_setAside).append(operation);
    m_earlierRunOperations = kept;
}

namespace {

OperationLists::Operations without(const OperationLists::Operations &operations,
    const QSet<OperationLists::Operation *> &removed)
{
    OperationLists::Operations kept;
    for (OperationLists::Operation *operation : operations) {
        if (!removed.contains(operation))
            kept.append(operation);
    }
    return kept;
}

} // namespace

void OperationLists::dropSetAside(const Operations &operations)
{
    // In sets: an update may undo thousands of recorded operations.
    const QSet<Operation *> setAside(m_setAside.cbegin(), m_setAside.cend());
    QSet<Operation *> dropped;
    for (Operation *operation : operations) {
        // Only addresses are compared, so a pointer listed twice is skipped the second time
        // without touching the deleted object.
        if (!setAside.contains(operation) || dropped.contains(operation))
            continue;
        dropped.insert(operation);
        delete operation;
    }
    m_setAside = without(m_setAside, dropped);
    // A later allocation may reuse a dropped address.
    m_earlierBeforeSetAside = without(m_earlierBeforeSetAside, dropped);
}

void OperationLists::restoreEarlierRun()
{
    QSet<Operation *> held(m_earlierRunOperations.cbegin(), m_earlierRunOperations.cend());
    held.unite(QSet<Operation *>(m_setAside.cbegin(), m_setAside.cend()));
    Operations restored;
    for (Operation *operation : qAsConst(m_earlierBeforeSetAside)) {
        // Removing from held both tests and marks, so each operation is listed once and dropped
        // ones are passed over. With snapshot A, B, C, B dropped and D recorded since, this gives
        // A, C, and the next loop adds D.
        if (held.remove(operation))
            restored.append(operation);
    }
    // Recorded since, or set aside by an earlier run that never ended: held
    // still, so listed again rather than lost.
    for (Operation *operation : m_earlierRunOperations + m_setAside) {
        if (held.contains(operation))
            restored.append(operation);
    }
    m_earlierRunOperations = restored;
    // Cleared without deleting: the restored list owns these operations now.
    m_setAside.clear();
    m_earlierBeforeSetAside.clear();
}

} // namespace Varnix
