// Runs the elevated server the way the program's start-up does for its
// "--startserver mode,socketname,key" option.
#include "remote/remoteserver.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    // An elevator hands the server a clean environment; the registry root
    // must therefore come from the client over the connection.
    qunsetenv("VNX_REGISTRY_ROOT");
    qunsetenv("XDG_CONFIG_HOME");

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int option = arguments.indexOf(QLatin1String("--startserver"));
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    const Varnix::ServerArguments parsed =
        Varnix::parseServerArguments(option < 0 ? QString() : arguments.value(option + 1), &input);
    if (!parsed.accepted) {
        std::fputs("Wrong argument(s) for option --startserver.\n", stderr);
        return 1;
    }

    auto *server = new Varnix::RemoteServer;
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    const QByteArray watchdog = qgetenv("VNX_TEST_WATCHDOG_MS");
    if (!watchdog.isEmpty())
        server->setWatchdogInterval(watchdog.toInt());
    server->init(parsed.socketName, parsed.key, parsed.mode);
    server->start();
    return app.exec();
}
