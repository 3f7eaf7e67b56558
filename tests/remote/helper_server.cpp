// Runs the elevated server the way the program's start-up does for its
// "--startserver mode,socketname,key" option.
#include "config/repository.h"
#include "operations/elevatedextraction.h"
#include "remote/elevatedlinksafe.h"
#include "remote/remoteserver.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    // An elevator hands the server a clean environment; the registry root
    // must therefore come from the client over the connection.
    qunsetenv("VNX_REGISTRY_ROOT");
    qunsetenv("XDG_CONFIG_HOME");
    // A test may give the server the open-file limit a fresh login has.
    const QByteArray files = qgetenv("VNX_TEST_NOFILE");
    if (!files.isEmpty()) {
        struct rlimit limit = {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = rlim_t(files.toULong());
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 3;
    }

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

    // Settings values may hold repositories.
    Varnix::Repository::registerMetaType();
    Varnix::registerServerExtraction();
    Varnix::registerElevatedLinkSafeSteps();
    auto *server = new Varnix::RemoteServer;
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    const QByteArray watchdog = qgetenv("VNX_TEST_WATCHDOG_MS");
    if (!watchdog.isEmpty())
        server->setWatchdogInterval(watchdog.toInt());
    const QByteArray authorization = qgetenv("VNX_TEST_AUTHORIZATION_MS");
    if (!authorization.isEmpty())
        server->setAuthorizationTimeout(authorization.toInt());
    const QByteArray pending = qgetenv("VNX_TEST_MAX_PENDING");
    if (!pending.isEmpty())
        server->setMaxPendingConnections(pending.toInt());
    server->init(parsed.socketName, parsed.key, parsed.mode);
    server->start();
    return app.exec();
}
