#ifndef VARNIX_LICENSEOPERATION_H
#define VARNIX_LICENSEOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Writes a component's licence texts (value "licenses": file name -> text)
// into the folder "Licenses" of the target directory, and removes them again
// on undo. Perform records that folder as its one argument, so that a stored
// operation finds the files later.
class LicenseOperation : public Operation
{
public:
    LicenseOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_LICENSEOPERATION_H
