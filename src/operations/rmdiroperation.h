/*
 * Declares the operation that removes one empty directory and can recreate it, keeping its state
 * in the operation's stored values.
 */
#ifndef RZUPDATER_RMDIROPERATION_H
#define RZUPDATER_RMDIROPERATION_H

#include "operations/updateoperation.h"

namespace RzUpdater {

class RmdirOperation : public UpdateOperation
{
public:
    RmdirOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace RzUpdater

#endif // RZUPDATER_RMDIROPERATION_H
