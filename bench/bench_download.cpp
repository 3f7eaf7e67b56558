// Fetches a file served on loopback by nginx with the single-file HTTP
// downloader, with the file task's downloader and with `curl -o`, in
// alternating rounds of one run, and prints for each downloader its median
// throughput, the ratio to curl's (higher is better; at least 0.9 passes)
// and its peak memory for a small and a large file, which must not differ
// by more than a fixed allowance: the downloaders stream to disk. Beside
// them stand each side's median processor time for the large file and
// curl's share of it (again higher is better), which a loaded machine
// disturbs less than wall time; they count the whole child, start-up
// included, so they lean against the downloaders, never for them.
//
//   bench_download [--rounds N] [--size MIB] [--small MIB]
//
// On a busy machine, `taskset -c LIST bench_download` keeps the server,
// curl and the downloaders on the same processors (children inherit it).
//
// Every fetch runs in a child process of its own, so that each one's peak
// resident size is its own; each side times its own transfer (curl reports
// it with -w), so process start-up does not count. Served files and
// downloads live below /dev/shm, so that no disk decides the race. A
// downloader's side is the tests' fetch helper.

#include "benchprocess.h"
#include "testservers.h"
#include "vnxtest.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtCore/QVector>

#include <algorithm>


namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr double MinimumRatio = 0.9;
// What a downloader's peak may grow by from the small file to the large one.
constexpr qint64 PeakAllowanceKiB = 16 * 1024;

QTextStream out(stdout);

using VnxBench::die;
using VnxBench::median;

struct Measurement
{
    double seconds = 0;
    qint64 bytes = 0;
    qint64 peakKiB = 0;
    double cpuSeconds = 0; // user and system, all threads, the whole run
};

// Runs a program, reads "<seconds> <bytes>" from its output and takes its
// peak resident size from the kernel.
Measurement runChild(const QString &program, const QStringList &arguments)
{
    out.flush();
    VnxBench::ChildOptions options;
    options.standardOutput = VnxBench::ChildOptions::Capture;
    const VnxBench::ChildResult child = VnxBench::runChild(program, arguments, options);
    const QString output = QString::fromLocal8Bit(child.output);
    if (!child.succeeded())
        die(QStringLiteral("%1 failed: %2").arg(arguments.join(QLatin1Char(' ')), output));
    const QList<QByteArray> fields = child.output.simplified().split(' ');
    Measurement result;
    bool secondsOk = false;
    bool bytesOk = false;
    result.seconds = fields.value(0).replace(',', '.').toDouble(&secondsOk);
    result.bytes = fields.value(1).toLongLong(&bytesOk);
    if (!secondsOk || !bytesOk || result.seconds <= 0)
        die(QStringLiteral("%1 said: %2").arg(program, output));
    result.peakKiB = child.peakKiB;
    result.cpuSeconds = child.cpuSeconds;
    return result;
}

// -- the comparison -----------------------------------------------------------

struct Side
{
    QString name;
    QVector<double> throughput; // MiB/s of the large file, one per round
    QVector<double> cpuSeconds; // of the large file, one per round
    qint64 peakLargeKiB = 0; // the highest of the rounds
    qint64 peakSmallKiB = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();

    int rounds = 5;
    qint64 largeMiB = 256;
    qint64 smallMiB = 32;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--rounds"))
            rounds = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--size"))
            largeMiB = qMax<qint64>(1, args.at(i + 1).toLongLong());
        else if (args.at(i) == QLatin1String("--small"))
            smallMiB = qMax<qint64>(1, args.at(i + 1).toLongLong());
        else
            die(QStringLiteral("unknown option %1").arg(args.at(i)));
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("nginx")).isEmpty())
        die(QStringLiteral("needs curl and nginx"));

    // The server's folder too goes to memory.
    QTemporaryDir work(QStringLiteral("/dev/shm/vnx-bench-download-XXXXXX"));
    if (!work.isValid())
        die(QStringLiteral("no work folder below /dev/shm"));
    qputenv("TMPDIR", QFile::encodeName(work.path()));

    VnxTest::NginxServer server;
    if (!server.start())
        die(server.errorText());
    if (!server.writeSizedFile(QStringLiteral("large.bin"), largeMiB * MiB)
            || !server.writeSizedFile(QStringLiteral("small.bin"), smallMiB * MiB))
        die(QStringLiteral("cannot write the served files"));

    const QString fetcher = VnxTest::helperPath(QStringLiteral("fetch"));
    const QString target = work.filePath(QStringLiteral("download.bin"));
    const auto fetch = [&](const QString &side, const QString &file) {
        QFile::remove(target);
        const QString url = server.url(file).toString();
        const Measurement m = side == QLatin1String("curl")
            ? runChild(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("--fail"),
                  QStringLiteral("-o"), target, QStringLiteral("-w"), QStringLiteral("%{time_total} %{size_download}"),
                  url })
            : runChild(fetcher, { side, url, target });
        const qint64 expected = (file == QLatin1String("large.bin") ? largeMiB : smallMiB) * MiB;
        if (m.bytes != expected || QFileInfo(target).size() != expected)
            die(QStringLiteral("%1 fetched %2 of %3 bytes").arg(side).arg(m.bytes).arg(expected));
        return m;
    };

    QVector<Side> sides { { QStringLiteral("curl"), {}, {}, 0, 0 }, { QStringLiteral("http"), {}, {}, 0, 0 },
        { QStringLiteral("task"), {}, {}, 0, 0 } };
    // Rounds alternate the sides, so a busy machine slows each alike.
    for (int round = 0; round < rounds; ++round) {
        for (Side &side : sides) {
            const Measurement large = fetch(side.name, QStringLiteral("large.bin"));
            side.throughput.append(double(large.bytes) / MiB / large.seconds);
            side.cpuSeconds.append(large.cpuSeconds);
            side.peakLargeKiB = qMax(side.peakLargeKiB, large.peakKiB);
            const Measurement small = fetch(side.name, QStringLiteral("small.bin"));
            side.peakSmallKiB = qMax(side.peakSmallKiB, small.peakKiB);
        }
    }

    const double curl = median(sides.at(0).throughput);
    const double curlCpu = median(sides.at(0).cpuSeconds);
    bool pass = true;
    out << QStringLiteral("%1 MiB over loopback from nginx, %2 rounds, medians\n").arg(largeMiB).arg(rounds);
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n").arg(QStringLiteral("side"), -6).arg(QStringLiteral("MiB/s"), 9)
        .arg(QStringLiteral("ratio"), 7).arg(QStringLiteral("peak %1 MiB").arg(smallMiB), 14)
        .arg(QStringLiteral("peak %1 MiB").arg(largeMiB), 14).arg(QStringLiteral("cpu s"), 7)
        .arg(QStringLiteral("cpu ratio"), 10);
    for (const Side &side : qAsConst(sides)) {
        const double speed = median(side.throughput);
        const double ratio = speed / curl;
        const bool isCurl = side.name == QLatin1String("curl");
        const bool fast = isCurl || ratio >= MinimumRatio;
        const bool flat = isCurl || side.peakLargeKiB - side.peakSmallKiB <= PeakAllowanceKiB;
        pass = pass && fast && flat;
        const double cpu = median(side.cpuSeconds);
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7%8\n").arg(side.name, -6).arg(speed, 9, 'f', 1)
            .arg(ratio, 7, 'f', 2).arg(QStringLiteral("%1 KiB").arg(side.peakSmallKiB), 14)
            .arg(QStringLiteral("%1 KiB").arg(side.peakLargeKiB), 14).arg(cpu, 7, 'f', 3)
            .arg(curlCpu / cpu, 10, 'f', 2)
            .arg(fast ? (flat ? QString() : QStringLiteral("  memory grows with the file"))
                      : QStringLiteral("  below %1 of curl").arg(MinimumRatio));
    }
    out << (pass ? "pass" : "FAIL") << Qt::endl;
    return pass ? 0 : 1;
}
