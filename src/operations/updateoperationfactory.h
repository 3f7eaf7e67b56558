#ifndef RZUPDATER_UPDATEOPERATIONFACTORY_H
#define RZUPDATER_UPDATEOPERATIONFACTORY_H

#include "foundation/rzgenericfactory.h"
#include "operations/updateoperation.h"

#include <QtCore/QString>

namespace RzUpdater {

// Creates operations by their exact, case-sensitive name. One per process;
// its tables are filled in the main thread before workers use it, and only
// read afterwards.
class UpdateOperationFactory : public RzGenericFactory<UpdateOperation, QString>
{
public:
    static UpdateOperationFactory &instance();

    // Whether create(name) would give an operation.
    bool isRegistered(const QString &name) const { return containsProduct(name); }

private:
    UpdateOperationFactory();
};

} // namespace RzUpdater

#endif // RZUPDATER_UPDATEOPERATIONFACTORY_H
