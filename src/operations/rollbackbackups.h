#ifndef VARNIX_ROLLBACKBACKUPS_H
#define VARNIX_ROLLBACKBACKUPS_H

#include "operations/updateoperation.h"

namespace Varnix {

// What an operation that keeps backups of what it replaced or removed offers
// the run that performs or undoes it: until the run commits, those backups
// are what a failed run puts back. Operations that implement it derive from
// it next to the operation base; the run reaches it with of().
class RollbackBackups
{
public:
    // The operation's side of the protocol; null when it keeps no backups.
    static RollbackBackups *of(RzUpdater::UpdateOperation *operation)
    {
        return dynamic_cast<RollbackBackups *>(operation);
    }

    // The next undo keeps what it removes, so that restoreUndone() can put
    // it back until the run commits.
    virtual void keepUndoneUntilCommit() = 0;
    // Puts back, as it was, what a kept undo removed, and ends the keeping.
    // False with the operation's error set when something could not be.
    virtual bool restoreUndone() = 0;
    // The run has committed: undo now means uninstalling, which does not
    // bring back what the operation replaced, so the backups go.
    virtual void dropRollbackBackups() = 0;
    // A rollback could not undo the operation: forgets the backups without
    // touching them, so that they stay on disk.
    virtual void releaseRollbackBackups() = 0;

protected:
    RollbackBackups() = default;
    // The operation is deleted as an operation, never through this.
    ~RollbackBackups() = default;
    Q_DISABLE_COPY(RollbackBackups)
};

} // namespace Varnix

#endif // VARNIX_ROLLBACKBACKUPS_H
