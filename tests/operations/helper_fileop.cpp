// Runs one operation the way the engine does (backup, perform, and undo when
// perform failed with a code of 2 or more) and prints each step's result, so
// that tests can run it under a file-size limit or another user.
#include "operations/copydirectoryoperation.h"
#include "operations/linereplaceoperation.h"
#include "operations/replaceoperation.h"
#include "operations/simplemovefileoperation.h"
#include "operations/updateoperationfactory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopedPointer>
#include <QtCore/QTextStream>

#include <csignal>

int main(int argc, char *argv[])
{
    // A write beyond the file-size limit must fail with an error, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 2;

    auto &factory = RzUpdater::UpdateOperationFactory::instance();
    factory.registerCreator<Varnix::SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerCreator<Varnix::CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
    factory.registerCreator<Varnix::ReplaceOperation>(QStringLiteral("Replace"));
    factory.registerCreator<Varnix::LineReplaceOperation>(QStringLiteral("LineReplace"));
    QScopedPointer<RzUpdater::UpdateOperation> op(factory.create(args.takeFirst()));
    if (!op)
        return 2;
    op->setArguments(args);

    QTextStream out(stdout);
    op->backup();
    const bool performed = op->performOperation();
    out << "perform " << int(performed) << ' ' << op->error() << ' ' << op->errorString() << '\n';
    if (!performed && op->error() >= 2) {
        const bool undone = op->undoOperation();
        out << "undo " << int(undone) << ' ' << op->error() << ' ' << op->errorString() << '\n';
    }
    return 0;
}
