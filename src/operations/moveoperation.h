#ifndef RZUPDATER_MOVEOPERATION_H
#define RZUPDATER_MOVEOPERATION_H

#include "operations/updateoperation.h"

namespace RzUpdater {

class MoveOperation : public UpdateOperation
{
public:
    MoveOperation();
    // Deletes the backup file now, or queues it when it is in use.
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace RzUpdater

#endif // RZUPDATER_MOVEOPERATION_H
