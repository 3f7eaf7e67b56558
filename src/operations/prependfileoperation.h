/*
 * Declares the operation that puts text at the start of a file; backup() must run before
 * performOperation(), which refuses to work without the backup.
 */
#ifndef RZUPDATER_PREPENDFILEOPERATION_H
#define RZUPDATER_PREPENDFILEOPERATION_H

#include "operations/updateoperation.h"

namespace RzUpdater {

class PrependFileOperation : public UpdateOperation
{
public:
    PrependFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace RzUpdater

#endif // RZUPDATER_PREPENDFILEOPERATION_H
