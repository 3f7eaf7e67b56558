// Removes a tree as the calling user and prints the outcome, so that tests
// can run the removal with fewer rights than their own.
// Usage: helper_removetree <directory> <ignore-errors 0|1> <tree|thread>
#include "foundation/errors.h"
#include "foundation/fileutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QTextStream out(stdout);
    try {
        const bool ignoreErrors = args.at(2) == QLatin1String("1");
        if (args.at(3) == QLatin1String("thread"))
            Varnix::removeDirectoryInThread(args.at(1), ignoreErrors);
        else
            Varnix::removeDirectoryTree(args.at(1), ignoreErrors);
        out << "OK\n";
    } catch (const Varnix::Error &error) {
        out << "ERROR: " << error.message() << '\n';
    }
    return 0;
}
