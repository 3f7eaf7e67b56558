#include "app/buildinfo.h"
#include "app/commandlineparser.h"
#include "app/console.h"
#include "app/updatechecker.h"
#include "app/varnixapp.h"
#include "app/varnixhost.h"

#include "foundation/errors.h"
#include "foundation/loggingutils.h"
#include "foundation/selfrestarter.h"
#include "foundation/utils.h"
#include "operations/elevatedextraction.h"
#include "remote/elevatedlinksafe.h"
#include "remote/remoteserver.h"
#include "repositories/certificatetrust.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtNetwork/QNetworkProxyFactory>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <pwd.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

void writeLine(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Without HOME the toolkit takes the root folder for the home folder: the
// settings, the registry stand-in and the proposed target would land at the
// top of the file system. The account's own home folder stands in.
void ensureHomeVariable()
{
    if (!qEnvironmentVariableIsEmpty("HOME"))
        return;
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    const size_t size = suggested > 0 ? size_t(suggested) : 16384;
    std::unique_ptr<char[]> buffer(new char[size]);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.get(), size, &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/') {
        qputenv("HOME", found->pw_dir);
    }
}

// A TMPDIR that names no folder makes the toolkit's temporary folder the
// empty path, so temporary files and folders would be made at the top of
// the file system. As the C library does for its own, one that is no
// folder this user can write is passed over for /tmp.
void ensureTemporaryFolder()
{
    if (qEnvironmentVariableIsEmpty("TMPDIR"))
        return;
    const QString folder = QDir::tempPath();
    const QFileInfo info(folder);
    if (!folder.isEmpty() && info.isDir() && info.isWritable())
        return;
    writeLine(stderr, QString::fromLatin1("TMPDIR (%1) is no folder that can be written; "
        "temporary files go to /tmp.").arg(QString::fromLocal8Bit(qgetenv("TMPDIR"))));
    qunsetenv("TMPDIR");
}

void writeVersionLines()
{
    for (const QString &line : BuildInfo::versionLines())
        writeLine(stdout, line);
}

// help, version, framework-version, or exclusive options in conflict.
int informational(int &argc, char **argv, const CommandLineParser &parser)
{
    using namespace CommandLineOptions;
    Console console;
    VarnixApp<QCoreApplication> app(argc, argv);

    if (parser.isSet(QLatin1String(Version))) {
        writeVersionLines();
        const QString creationTime = BuildInfo::creationTimeLine();
        if (!creationTime.isEmpty())
            writeLine(stdout, creationTime);
        return EXIT_SUCCESS;
    }
    if (parser.isSet(QLatin1String(FrameworkVersion))) {
        writeLine(stdout, BuildInfo::frameworkVersion());
        return EXIT_SUCCESS;
    }
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    const QStringList exclusive = parser.exclusiveOptionsSet();
    if (exclusive.size() > 1) {
        writeLine(stderr, QString::fromLatin1("The following options are mutually exclusive: %1.")
            .arg(exclusive.join(QLatin1String(", "))));
    }
    return parser.isSet(QLatin1String(Help)) ? EXIT_SUCCESS : EXIT_FAILURE;
}

int server(int &argc, char **argv, const CommandLineParser &parser)
{
    VarnixApp<QCoreApplication> app(argc, argv);
    // A production key comes on standard input, never on the command line.
    QFile input;
    input.open(stdin, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    const Varnix::ServerArguments arguments = Varnix::parseServerArguments(
        parser.value(QLatin1String(CommandLineOptions::StartServer)), &input);
    if (!arguments.accepted) {
        Console console;
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        writeLine(stderr, QStringLiteral("Wrong argument(s) for option --startserver."));
        return EXIT_FAILURE;
    }
    Varnix::registerServerExtraction();
    Varnix::registerElevatedLinkSafeSteps();
    auto *remoteServer = new Varnix::RemoteServer; // deletes itself when idle
    QObject::connect(remoteServer, &QObject::destroyed, &app, &QCoreApplication::quit);
    remoteServer->init(arguments.socketName, arguments.key, arguments.mode);
    remoteServer->start();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace CommandLineOptions;
#ifdef __GLIBC__
    // The network's 4 MiB socket buffers would otherwise be mapped and
    // unmapped for every block of a large download: their page faults cost
    // a tenth of the processor time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
    std::srand(unsigned(std::time(nullptr)));
    ensureHomeVariable();
    ensureTemporaryFolder();

    CommandLineParser parser;
    parser.parse(Varnix::commandLineArguments());

    if (parser.isSet(QLatin1String(Help)) || parser.isSet(QLatin1String(Version))
        || parser.isSet(QLatin1String(FrameworkVersion)) || parser.exclusiveOptionsSet().size() > 1) {
        return informational(argc, argv, parser);
    }
    if (parser.isSet(QLatin1String(StartServer)))
        return server(argc, argv, parser);

    std::unique_ptr<Console> console;
    try {
        if (parser.isSet(QLatin1String(Verbose))) {
            console = std::make_unique<Console>();
            Varnix::setVerboseMode(true);
        }
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            writeLine(stderr, QStringLiteral("Unknown option: ") + unknown.join(QLatin1String(", ")));
        if (parser.isSet(QLatin1String(Proxy)))
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        Varnix::trustCertificatesFromEnvironment();

        int result = EXIT_FAILURE;
        if (parser.isSet(QLatin1String(CheckUpdates))) {
            result = UpdateChecker(argc, argv).check();
        } else {
            if (Varnix::isVerboseMode())
                writeVersionLines();
            SelfRestarter restarter(argc, argv);
            if (parser.isSet(QLatin1String(SilentUpdate))) {
                SilentUpdater::useOffscreenWithoutDisplay();
                result = SilentUpdater(argc, argv).run();
            } else {
                result = VarnixHost(argc, argv).run();
            }
        }
        console.reset();
        return result;
    } catch (const Varnix::Error &error) {
        writeLine(stderr, error.message());
    } catch (const std::exception &error) {
        writeLine(stderr, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        writeLine(stderr, QStringLiteral("Unknown exception caught."));
    }
    return EXIT_FAILURE;
}
