// Logs a fixed set of messages through the library's message handler.
// Arguments: "verbose" or "quiet", then the log file to write at exit.
#include "operations/init.h"
#include "foundation/loggingutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Varnix::init();
    Varnix::init();
    Varnix::setVerboseMode(args.value(1) == QLatin1String("verbose"));
    Varnix::VerboseLogWriter::instance()->setFileName(args.value(2));

    qWarning() << "abc";
    qDebug() << "a debug line";
    qWarning("This plugin does not support propagateSizeHints()");
    qCritical("plain critical");
    return 0;
}
