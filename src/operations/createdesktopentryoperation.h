#ifndef VARNIX_CREATEDESKTOPENTRYOPERATION_H
#define VARNIX_CREATEDESKTOPENTRYOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Writes a desktop entry into the applications folder of the first usable
// data directory, keeping a copy of an entry it replaces for undo.
// Arguments: file name (or absolute path), the lines after the header.
class CreateDesktopEntryOperation : public Operation
{
public:
    CreateDesktopEntryOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // The entry's absolute path; the first call for a relative name chooses
    // the folder and stores it, so that a later undo finds the same one.
    QString absoluteFileName();
};

} // namespace Varnix

#endif // VARNIX_CREATEDESKTOPENTRYOPERATION_H
