/*
 * Appends the last argument's text to the file named by the first; performOperation() refuses an
 * existing file that backup() could not copy.
 */
#ifndef RZUPDATER_APPENDFILEOPERATION_H
#define RZUPDATER_APPENDFILEOPERATION_H

#include "operations/updateoperation.h"

namespace RzUpdater {

class AppendFileOperation : public UpdateOperation
{
public:
    AppendFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace RzUpdater

#endif // RZUPDATER_APPENDFILEOPERATION_H
