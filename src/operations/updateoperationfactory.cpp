#include "updateoperationfactory.h"

#include "appendfileoperation.h"
#include "copyoperation.h"
#include "deleteoperation.h"
#include "mkdiroperation.h"
#include "moveoperation.h"
#include "prependfileoperation.h"
#include "rmdiroperation.h"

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
    registerCreator<CopyOperation>(QStringLiteral("Copy"));
    registerCreator<MoveOperation>(QStringLiteral("Move"));
    registerCreator<DeleteOperation>(QStringLiteral("Delete"));
    registerCreator<MkdirOperation>(QStringLiteral("Mkdir"));
    registerCreator<RmdirOperation>(QStringLiteral("Rmdir"));
    registerCreator<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerCreator<PrependFileOperation>(QStringLiteral("PrependFile"));
}

} // namespace RzUpdater
