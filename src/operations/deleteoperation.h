#ifndef RZUPDATER_DELETEOPERATION_H
#define RZUPDATER_DELETEOPERATION_H

#include "operations/updateoperation.h"

namespace RzUpdater {

class DeleteOperation : public UpdateOperation
{
public:
    DeleteOperation();
    // Deletes the backup file now, or queues it when it is in use.
    ~DeleteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
    QDomDocument toXml() const override;
};

} // namespace RzUpdater

#endif // RZUPDATER_DELETEOPERATION_H
