#ifndef VARNIX_OPERATIONLISTS_H
#define VARNIX_OPERATIONLISTS_H

#include <QtCore/QList>

#include <memory>

namespace RzUpdater {
class UpdateOperation;
}

namespace Varnix {

// The operations of one core: those it made and has not handed on, those
// that earlier runs recorded, and those the current run performed. Owns
// every operation in its lists and deletes each one once, with this object
// unless it was taken out before. An operation leaves only by a take, which
// hands it to the caller, or by a move to another of the lists.
class OperationLists
{
    Q_DISABLE_COPY(OperationLists)

public:
    using Operation = RzUpdater::UpdateOperation;
    using Operations = QList<Operation *>;

    OperationLists() = default;
    ~OperationLists();

    const Operations &ownedOperations() const { return m_ownedOperations; }
    const Operations &earlierRunOperations() const { return m_earlierRunOperations; }
    const Operations &sessionOperations() const { return m_sessionOperations; }
    // What the maintenance tool records: the earlier runs' and then this run's.
    Operations recordedOperations() const { return m_earlierRunOperations + m_sessionOperations; }

    // Each takes ownership of the operation.
    void appendOwned(Operation *operation);
    void appendEarlierRun(Operation *operation);
    void appendSession(Operation *operation);

    // Null when the operation is not among the owned ones.
    std::unique_ptr<Operation> takeOwnedOperation(Operation *operation);
    // From the owned list to the end of the session list; nothing happens
    // to one that is not owned.
    void moveToSession(Operation *operation);
    // Null when the session list is empty.
    std::unique_ptr<Operation> takeLastSessionOperation();
    // The session's operations to the end of the earlier runs' ones.
    void commitSessionOperations();

    // An update run undoes some of the recorded operations. Until it ends,
    // they leave the earlier runs' list (which keeps only staying, in its
    // order) and stay owned here: a run that committed drops them, a failed
    // one restores the list as it was. Operations recorded meanwhile stay,
    // after the restored ones.
    void setAsideEarlierRun(const Operations &staying);
    // Deletes those of the operations that are set aside.
    void dropSetAside(const Operations &operations);
    void restoreEarlierRun();

private:
    Operations m_ownedOperations;
    Operations m_earlierRunOperations;
    Operations m_sessionOperations;   // in the order performed
    Operations m_setAside;            // of the earlier runs', while an update runs
    Operations m_earlierBeforeSetAside; // the order to restore; owns nothing
};

} // namespace Varnix

#endif // VARNIX_OPERATIONLISTS_H
