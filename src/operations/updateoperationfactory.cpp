/*
 * Ties the names of the basic file operations to their classes, so that an operation can be made
 * from a name held as text. The constructor does this during the first instance() call, so these
 * names are present before a caller can add others.
 */
#include "operations/updateoperationfactory.h"

#include "operations/appendfileoperation.h"
#include "operations/copyoperation.h"
#include "operations/deleteoperation.h"
#include "operations/mkdiroperation.h"
#include "operations/moveoperation.h"
#include "operations/prependfileoperation.h"
#include "operations/rmdiroperation.h"

namespace RzUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    // The language runs this initialisation once even when threads race for it, but does not guard
    // later changes to the tables.
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    // The updater toolkit's own file operations; the installer library adds
    // the rest in Varnix::registerOperations().
    registerCreator<CopyOperation>(QStringLiteral("Copy"));
    registerCreator<MoveOperation>(QStringLiteral("Move"));
    registerCreator<DeleteOperation>(QStringLiteral("Delete"));
    registerCreator<MkdirOperation>(QStringLiteral("Mkdir"));
    registerCreator<RmdirOperation>(QStringLiteral("Rmdir"));
    registerCreator<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerCreator<PrependFileOperation>(QStringLiteral("PrependFile"));
}

} // namespace RzUpdater
