#include "updateoperationfactory.h"

namespace RzUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    // The updater toolkit's own file operations; the installer library adds
    // the rest in Varnix::init().
}

} // namespace RzUpdater
