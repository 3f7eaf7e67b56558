// An application object whose event handler throws what the first argument
// names: "error" (the system's exception), "std" or "other".
#include "app/varnixapp.h"

#include "foundation/loggingutils.h"

#include <QtCore/QTimer>

#include <stdexcept>

int main(int argc, char *argv[])
{
    VarnixApp<QCoreApplication> app(argc, argv);
    qInstallMessageHandler(Varnix::messageHandler);
    const QString kind = app.arguments().value(1);
    QTimer::singleShot(0, &app, [kind] {
        if (kind == QLatin1String("error"))
            throw Varnix::Error(QStringLiteral("the message of the error"));
        if (kind == QLatin1String("std"))
            throw std::runtime_error("what the standard exception says");
        throw 42;
    });
    return app.exec();
}
