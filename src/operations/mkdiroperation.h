/*
 * Declares the operation that creates a folder with its missing parents; backup() has to run
 * before performOperation() so that undo knows which were missing.
 */
#ifndef RZUPDATER_MKDIROPERATION_H
#define RZUPDATER_MKDIROPERATION_H

#include "operations/updateoperation.h"

namespace RzUpdater {

class MkdirOperation : public UpdateOperation
{
public:
    MkdirOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace RzUpdater

#endif // RZUPDATER_MKDIROPERATION_H
