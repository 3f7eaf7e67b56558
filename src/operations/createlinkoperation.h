#ifndef VARNIX_CREATELINKOPERATION_H
#define VARNIX_CREATELINKOPERATION_H

#include "operations/updateoperation.h"

namespace Varnix {

// Makes a path stand for an existing directory elsewhere. Arguments: the link
// path, the target directory.
class CreateLinkOperation : public Operation
{
public:
    CreateLinkOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Varnix

#endif // VARNIX_CREATELINKOPERATION_H
