// Runs the Extract operation on the extraction bench's 20,000 small files,
// once as an installer with rights of its own does and once through the
// elevated server (the remote client active, the server a second copy of
// this program started by the client), in alternating rounds of one run,
// and prints the medians of the operation's own time and their ratio.
//
//   bench_elevatedextract [--rounds N] [--work DIR] [--output DIR]
//   bench_elevatedextract --extract local|elevated ARCHIVE TARGET
//   bench_elevatedextract --startserver MODE,SOCKET,KEY
//
// The archive is the one bench_extract makes (its "small-files" kind, kept
// in the same work directory, default /tmp/vnx-bench-extract); the
// extractions go below /dev/shm unless --output says otherwise. The second
// form is one side: it prints the seconds its perform took. The third is
// the server that the elevated side starts.

#include "benchprocess.h"

#include "operations/elevatedextraction.h"
#include "operations/extractarchiveoperation.h"
#include "operations/init.h"
#include "remote/elevatedlinksafe.h"
#include "remote/remoteclient.h"
#include "remote/remotefileengine.h"
#include "remote/remoteserver.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>

#include <cstdio>
#include <cstring>

namespace {

using VnxBench::die;
using VnxBench::takeOption;

int serve(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    const Varnix::ServerArguments parsed = Varnix::parseServerArguments(
        app.arguments().value(app.arguments().indexOf(QLatin1String("--startserver")) + 1), &input);
    if (!parsed.accepted)
        return 1;
    Varnix::registerServerExtraction();
    Varnix::registerElevatedLinkSafeSteps();
    auto *server = new Varnix::RemoteServer; // deletes itself when idle
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    server->init(parsed.socketName, parsed.key, parsed.mode);
    server->start();
    return app.exec();
}

int extract(int argc, char *argv[], bool elevated, const QString &archive, const QString &target)
{
    QCoreApplication app(argc, argv);
    Varnix::init();
    Varnix::RemoteClient &client = Varnix::RemoteClient::instance();
    // As the core has it: the handler lives while the run does.
    Varnix::RemoteFileEngineHandler handler;
    if (elevated) {
        client.init(Varnix::Protocol::generateSocketName(), Varnix::Protocol::generateAuthorizationKey(),
            Varnix::Protocol::Production, Varnix::Protocol::User);
        client.setActive(true);
        if (!client.isActive())
            die(QStringLiteral("the elevated server did not start"));
    }
    Varnix::ExtractArchiveOperation operation;
    operation.setArguments({ archive, target });
    QElapsedTimer timer;
    timer.start();
    const bool performed = operation.performOperation();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!performed)
        die(operation.errorString());
    client.setActive(false);
    client.shutdown();
    std::printf("%.6f\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--startserver") == 0)
        return serve(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--extract") == 0) {
        return extract(argc, argv, std::strcmp(argv[2], "elevated") == 0,
            QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }

    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const int rounds = takeOption(&arguments, QStringLiteral("--rounds"), QStringLiteral("7")).toInt();
    const QString work = QDir(takeOption(&arguments, QStringLiteral("--work"),
        QDir::temp().filePath(QStringLiteral("vnx-bench-extract")))).absolutePath();
    const QString output = QDir(takeOption(&arguments, QStringLiteral("--output"),
        QStringLiteral("/dev/shm/vnx-bench-elevated-%1").arg(QCoreApplication::applicationPid()))).absolutePath();
    if (!arguments.isEmpty() || rounds < 1)
        die(QStringLiteral("usage: bench_elevatedextract [--rounds N] [--work DIR] [--output DIR]"));
    QDir().mkpath(work);

    QTextStream out(stdout);
    const QString archive = work + QLatin1String("/small-files.7z");
    if (!QFileInfo::exists(archive)) {
        out << "making " << archive << Qt::endl;
        const QString maker = QCoreApplication::applicationDirPath() + QLatin1String("/bench_extract");
        if (!VnxBench::runChild(maker, { QStringLiteral("--make"), QStringLiteral("small-files"), work, output })
                 .succeeded()) {
            die(QStringLiteral("%1 could not make the archive").arg(maker));
        }
    }

    const QString self = QCoreApplication::applicationFilePath();
    VnxBench::ChildOptions options;
    options.standardOutput = VnxBench::ChildOptions::Capture;
    // One side: the perform's own seconds, and the child's wall time.
    const auto side = [&](const QString &kind, QVector<double> *perform, VnxBench::Series *whole) {
        const QString target = output + QLatin1Char('/') + kind;
        QDir(target).removeRecursively();
        const VnxBench::ChildResult result = VnxBench::runChild(self,
            { QStringLiteral("--extract"), kind, archive, target }, options);
        bool ok = false;
        const double seconds = result.output.trimmed().toDouble(&ok);
        if (!result.succeeded() || !ok)
            die(QStringLiteral("the %1 side failed: %2").arg(kind, QString::fromLocal8Bit(result.output)));
        perform->append(seconds);
        whole->add(result);
    };

    QVector<double> local, elevated;
    VnxBench::Series localWhole, elevatedWhole;
    for (int round = 0; round < rounds; ++round) {
        // Whoever goes second finds the caches warmer; so each goes first in turn.
        if (round % 2 == 0) {
            side(QStringLiteral("local"), &local, &localWhole);
            side(QStringLiteral("elevated"), &elevated, &elevatedWhole);
        } else {
            side(QStringLiteral("elevated"), &elevated, &elevatedWhole);
            side(QStringLiteral("local"), &local, &localWhole);
        }
    }
    QDir(output).removeRecursively();

    const double localMedian = VnxBench::median(local);
    const double elevatedMedian = VnxBench::median(elevated);
    out << QStringLiteral("Extract of %1 (20,000 files of 1 to 8 KiB in 700 folders), %2 alternating rounds\n")
               .arg(archive).arg(rounds);
    out << QStringLiteral("  perform: unelevated %1 s, elevated %2 s, ratio elevated/unelevated %3\n")
               .arg(localMedian, 0, 'f', 3).arg(elevatedMedian, 0, 'f', 3)
               .arg(elevatedMedian / localMedian, 0, 'f', 3);
    out << QStringLiteral("  whole process (the elevated one starts and stops its server): "
                          "unelevated %1 s, elevated %2 s, ratio %3\n")
               .arg(localWhole.medianSeconds(), 0, 'f', 3).arg(elevatedWhole.medianSeconds(), 0, 'f', 3)
               .arg(elevatedWhole.medianSeconds() / localWhole.medianSeconds(), 0, 'f', 3);
    return 0;
}
