// Runs one operation as an installer without rights of its own would: with
// the remote client active against a server started by the test, so that its
// file access goes to that server.
// Arguments: socket name, key, operation name, the operation's arguments.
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
    std::unique_ptr<Varnix::Operation> operation(
        RzUpdater::UpdateOperationFactory::instance().create(arguments.at(3)));
    if (!operation)
        return 2;
    operation->setArguments(arguments.mid(4));
    const bool performed = operation->performOperation();
    std::printf("%s\n", performed ? "performed" : qPrintable(operation->errorString()));
    client.shutdown();
    return performed ? 0 : 1;
}
