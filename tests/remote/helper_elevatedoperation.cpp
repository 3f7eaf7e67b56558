// Runs one operation as an installer without rights of its own would: with
// the remote client active against a server started by the test, so that its
// file access goes to that server.
// Arguments: socket name, key, operation name, the operation's arguments.
// An operation name "undo:<name>" performs the operation and then undoes it.
#include "operations/init.h"
#include "remote/remoteclient.h"
#include "remote/remotefileengine.h"
#include "operations/updateoperationfactory.h"

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4)
        return 2;

    Varnix::RemoteClient &client = Varnix::RemoteClient::instance();
    client.init(arguments.at(1), arguments.at(2), Varnix::Protocol::Debug, Varnix::Protocol::User);
    client.setActive(true);
    Varnix::RemoteFileEngineHandler handler;

    Varnix::init();
    QString name = arguments.at(3);
    const bool undo = name.startsWith(QLatin1String("undo:"));
    if (undo)
        name.remove(0, 5);
    std::unique_ptr<Varnix::Operation> operation(
        RzUpdater::UpdateOperationFactory::instance().create(name));
    if (!operation)
        return 2;
    operation->setArguments(arguments.mid(4));
    operation->backup();
    bool done = operation->performOperation();
    if (done && undo)
        done = operation->undoOperation();
    std::printf("%s\n", done ? "done" : qPrintable(operation->errorString()));
    // What the operation kept for a rollback goes while the server is there.
    operation.reset();
    client.shutdown();
    return done ? 0 : 1;
}
