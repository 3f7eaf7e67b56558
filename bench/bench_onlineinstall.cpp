// A whole online installation with the built program: an installer,
// assembled with a control script that clicks through, offscreen, installs
// a product of five components whose archives total at least 200 MiB from
// a repository that nginx serves on loopback. In the same run, the least
// work a person would do for the same files is measured beside it: for each
// archive `curl -o`, `sha1sum` and `7zz x -mmt=1` into a fresh folder, one
// after another. The rounds alternate which side goes first. Prints both
// medians of wall and of processor time, their ratio (the installer may
// take at most 1.3 times the baseline) and the installer's peak resident
// size (under 200 MiB).
//
//   bench_onlineinstall [--rounds N] [--cache DIR] [--output DIR]
//   bench_onlineinstall --make DIR     (writes the repository: a child's job)
//
// The repository is made from seeded data of mixed compressibility by 7zz
// on the first run and kept in the cache folder (default
// /tmp/vnx-bench-onlineinstall). What is served, downloaded, installed and
// extracted lies in the output folder (default below /dev/shm, so that no
// disk decides the race). Every side runs as a child process; its time runs
// from fork to wait, start-up included, and its peak is the kernel's for
// the child and the children it waited for (the largest, not a sum). On a
// busy machine, `taskset -c LIST bench_onlineinstall` keeps all sides on the
// same processors.

#include "benchprocess.h"
#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testservers.h"
#include "vnxtest.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtCore/QVector>

#include <algorithm>
#include <cstring>

namespace {

using VnxBench::ChildOptions;
using VnxBench::ChildResult;
using VnxBench::die;
using VnxBench::takeOption;

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 MinimumArchiveBytes = 200 * MiB;
constexpr double MaximumRatio = 1.3;
constexpr qint64 MaximumPeakKiB = 200 * 1024;

QTextStream out(stdout);

// -- the repository -----------------------------------------------------------

// Bytes of which, in every 64 KiB, the random share stays as it is under
// LZMA2 and the rest is text-like, which compresses as a product's files do.
QByteArray mixed(QRandomGenerator *random, qint64 size, double randomShare)
{
    static const char *const words[] = { "installer ", "component ", "archive ", "operation ",
        "repository ", "maintenance ", "tool ", "target ", "folder ", "update ", "\n" };
    constexpr int Chunk = 64 * KiB;
    const int randomPart = int(Chunk * randomShare) / 4 * 4;
    QByteArray bytes;
    bytes.reserve(int(size + Chunk));
    while (bytes.size() < size) {
        const int start = bytes.size();
        bytes.resize(start + randomPart);
        random->fillRange(reinterpret_cast<quint32 *>(bytes.data() + start), randomPart / 4);
        while (bytes.size() < start + Chunk)
            bytes.append(words[random->bounded(11)]);
    }
    bytes.truncate(int(size));
    return bytes;
}

struct ComponentPlan
{
    const char *name;
    const char *folder;
    int files;
    qint64 minimumSize;
    qint64 maximumSize;
    double randomShare;
};

// About 300 MiB of files that pack into about 245 MiB: libraries, media
// that does not compress, tables, many small pages, tools.
const ComponentPlan plans[] = {
    { "bench.core", "core/lib", 6, 12 * MiB, 12 * MiB, 0.75 },
    { "bench.media", "media", 4, 16 * MiB, 16 * MiB, 1.0 },
    { "bench.data", "data/tables", 5, 10 * MiB, 10 * MiB, 0.5 },
    { "bench.docs", "docs/pages", 2000, 2 * KiB, 14 * KiB, 0.0 },
    { "bench.tools", "tools/bin", 8, 8 * MiB, 8 * MiB, 0.875 },
};

int makeRepository(const QString &directory)
{
    QRandomGenerator random(20261227);
    VnxTest::TestRepository repository;
    repository.applicationName = QStringLiteral("Sample");
    for (const ComponentPlan &plan : plans) {
        VnxTest::TestPackage package;
        package.name = QLatin1String(plan.name);
        package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        QMap<QString, QByteArray> files;
        for (int i = 0; i < plan.files; ++i) {
            const qint64 size = plan.minimumSize
                + random.bounded(int(plan.maximumSize - plan.minimumSize + 1));
            // Many files spread over folders, as documentation is.
            const QString path = plan.files > 100
                ? QStringLiteral("%1/%2/page-%3.txt").arg(QLatin1String(plan.folder)).arg(i % 40, 2, 10, QLatin1Char('0')).arg(i)
                : QStringLiteral("%1/file-%2.bin").arg(QLatin1String(plan.folder)).arg(i);
            files.insert(path, mixed(&random, size, plan.randomShare));
        }
        if (plan.files > 100) {
            // The pages' pictures do not compress.
            for (int i = 0; i < 20; ++i)
                files.insert(QStringLiteral("docs/images/picture-%1.png").arg(i), mixed(&random, 2 * MiB, 1.0));
        }
        package.archives.insert(QString::fromLatin1(plan.name).section(QLatin1Char('.'), 1) + QLatin1String(".7z"),
            files);
        repository.packages.append(package);
    }
    const QString partial = directory + QLatin1String(".part");
    QDir(partial).removeRecursively();
    const QString error = VnxTest::writeRepository(partial, repository);
    if (!error.isEmpty())
        die(error);
    QDir(directory).removeRecursively();
    if (!QDir().rename(partial, directory))
        die(QStringLiteral("cannot keep %1").arg(directory));
    return 0;
}

struct Archive
{
    QString relativePath; // below the repository
    QByteArray sha1;      // the .sha1 beside it
    qint64 size = 0;
};

QVector<Archive> componentArchives(const QString &repository)
{
    QVector<Archive> result;
    QDirIterator it(repository, { QStringLiteral("*.7z") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("meta.7z")))
            continue;
        QFile sha1(path + QLatin1String(".sha1"));
        if (!sha1.open(QIODevice::ReadOnly))
            die(QStringLiteral("%1 has no checksum").arg(path));
        result.append({ QDir(repository).relativeFilePath(path), sha1.readAll().trimmed(), it.fileInfo().size() });
    }
    std::sort(result.begin(), result.end(),
        [](const Archive &a, const Archive &b) { return a.relativePath < b.relativePath; });
    return result;
}

bool copyTree(const QString &source, const QString &target)
{
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString destination = target + QLatin1Char('/') + QDir(source).relativeFilePath(path);
        if (!QDir().mkpath(QFileInfo(destination).path()) || !QFile::copy(path, destination))
            return false;
    }
    return true;
}

// -- the two sides ------------------------------------------------------------

QString lastLines(const QByteArray &output)
{
    return QString::fromLocal8Bit(output.right(4000));
}

// Every file of the baseline's extractions is in the target with the same bytes.
void compareTrees(const QString &extracted, const QString &target)
{
    qint64 files = 0;
    const VnxTest::Manifest installed = VnxTest::manifest(target);
    for (const QString &folder : QDir(extracted).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const VnxTest::Manifest expected = VnxTest::manifest(extracted + QLatin1Char('/') + folder);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (it->size < 0)
                continue;
            const VnxTest::ManifestEntry entry = installed.value(it.key());
            if (entry.size != it->size || entry.digest != it->digest)
                die(QStringLiteral("the installation differs from the extraction in %1").arg(it.key()));
            ++files;
        }
    }
    out << "the installation holds the " << files << " files of the extractions, byte for byte" << Qt::endl;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0)
        return makeRepository(QString::fromLocal8Bit(argv[2]));

    QStringList arguments = app.arguments().mid(1);
    const int rounds = takeOption(&arguments, QStringLiteral("--rounds"), QStringLiteral("5")).toInt();
    const QString cache = QDir(takeOption(&arguments, QStringLiteral("--cache"),
        QDir::temp().filePath(QStringLiteral("vnx-bench-onlineinstall")))).absolutePath();
    const QString outputBase = takeOption(&arguments, QStringLiteral("--output"), QStringLiteral("/dev/shm"));
    if (!arguments.isEmpty() || rounds < 1)
        die(QStringLiteral("usage: bench_onlineinstall [--rounds N] [--cache DIR] [--output DIR]"));
    for (const char *program : { "curl", "sha1sum", "7zz", "nginx", "rcc" }) {
        if (!VnxTest::haveProgram(QLatin1String(program)))
            die(QStringLiteral("needs %1").arg(QLatin1String(program)));
    }

    const QString self = QCoreApplication::applicationFilePath();
    const QString cached = cache + QLatin1String("/repository");
    if (!QFileInfo::exists(cached + QLatin1String("/Updates.xml"))) {
        out << "making the repository in " << cached << Qt::endl;
        QDir().mkpath(cache);
        // By a child: what the measured children start from is a copy of
        // our resident set, which must stay small.
        if (!VnxBench::runChild(self, { QStringLiteral("--make"), cached }).succeeded())
            die(QStringLiteral("cannot make the repository"));
    }
    const QVector<Archive> archives = componentArchives(cached);
    qint64 archiveBytes = 0;
    for (const Archive &archive : archives)
        archiveBytes += archive.size;
    if (archiveBytes < MinimumArchiveBytes)
        die(QStringLiteral("the archives hold only %1 bytes").arg(archiveBytes));

    QTemporaryDir work(QDir(outputBase).filePath(QStringLiteral("vnx-bench-onlineinstall-XXXXXX")));
    if (!work.isValid())
        die(QStringLiteral("no work folder below %1").arg(outputBase));
    // The server's folder and every sandbox go there too.
    qputenv("TMPDIR", QFile::encodeName(work.path()));
    VnxTest::NginxServer server;
    if (!server.start())
        die(server.errorText());
    const QString served = server.rootPath() + QLatin1String("/repository");
    if (!copyTree(cached, served))
        die(QStringLiteral("cannot copy the repository to the server"));
    const QString repositoryUrl = server.url(QStringLiteral("repository")).toString();

    const QString downloads = work.filePath(QStringLiteral("downloads"));
    const QString extracted = work.filePath(QStringLiteral("extracted"));
    const auto installer = [&](bool verify) {
        VnxTest::Sandbox sandbox;
        const QString program = sandbox.root() + QLatin1String("/installer");
        const QString failure = VnxTest::Sample::assemble(QStringLiteral(VNX_PROGRAM), program,
            VnxTest::Sample::configXml(sandbox.target(), repositoryUrl));
        if (!failure.isEmpty())
            die(failure);
        ChildOptions options;
        options.standardOutput = ChildOptions::Capture;
        options.standardError = ChildOptions::Capture;
        options.environment = sandbox.environment().toStringList();
        options.workingDirectory = sandbox.root();
        out.flush();
        const ChildResult run = VnxBench::runChild(program, {}, options);
        if (!run.succeeded())
            die(QStringLiteral("the installer failed (exit code %1):\n%2").arg(run.exitCode).arg(lastLines(run.output)));
        if (verify)
            compareTrees(extracted, sandbox.target());
        return run;
    };

    const auto baseline = [&] {
        QDir(downloads).removeRecursively();
        QDir(extracted).removeRecursively();
        QDir().mkpath(downloads);
        out.flush();
        ChildResult round;
        const auto step = [&](const QString &program, const QStringList &stepArguments,
                              ChildOptions::Output output = ChildOptions::Discard) {
            ChildOptions options;
            options.standardOutput = output;
            const ChildResult result = VnxBench::runChild(program, stepArguments, options);
            if (!result.succeeded())
                die(QStringLiteral("%1 %2 failed").arg(program, stepArguments.join(QLatin1Char(' '))));
            round.seconds += result.seconds;
            round.cpuSeconds += result.cpuSeconds;
            round.peakKiB = qMax(round.peakKiB, result.peakKiB);
            return result.output;
        };
        for (const Archive &archive : archives) {
            const QString file = downloads + QLatin1Char('/') + QFileInfo(archive.relativePath).fileName();
            step(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("--fail"), QStringLiteral("-o"), file,
                server.url(QStringLiteral("repository/") + archive.relativePath).toString() });
            const QByteArray sum = step(QStringLiteral("sha1sum"), { file }, ChildOptions::Capture);
            if (sum.left(40) != archive.sha1)
                die(QStringLiteral("%1 arrived with another checksum").arg(archive.relativePath));
            step(QStringLiteral("7zz"), { QStringLiteral("x"), QStringLiteral("-mmt=1"), QStringLiteral("-y"),
                QStringLiteral("-o") + extracted + QLatin1Char('/') + QFileInfo(archive.relativePath).path(), file });
        }
        return round;
    };

    out << archives.size() << " archives, " << QString::number(double(archiveBytes) / MiB, 'f', 1)
        << " MiB, over loopback from nginx; " << rounds << " alternating rounds" << Qt::endl;
    out << "children start from the bench's resident " << QString::number(VnxBench::residentKiB() / 1024.0, 'f', 1)
        << " MiB; load average at the start " << loadAverage() << Qt::endl;
    VnxBench::Series installerSeries, baselineSeries;
    for (int i = 0; i < rounds; ++i) {
        // Whoever goes second finds the caches warmer; so each goes first in turn.
        // The first installation is compared with the extractions just made.
        ChildResult run, base;
        if (i % 2 == 0) {
            base = baseline();
            run = installer(i == 0);
        } else {
            run = installer(false);
            base = baseline();
        }
        installerSeries.add(run);
        baselineSeries.add(base);
        out << QStringLiteral("round %1: installer %2 s (cpu %3 s, peak %4 MiB), baseline %5 s (cpu %6 s)")
                   .arg(i + 1).arg(run.seconds, 0, 'f', 2).arg(run.cpuSeconds, 0, 'f', 2)
                   .arg(run.peakKiB / 1024.0, 0, 'f', 1).arg(base.seconds, 0, 'f', 2).arg(base.cpuSeconds, 0, 'f', 2)
            << Qt::endl;
    }

    const double ratio = installerSeries.medianSeconds() / baselineSeries.medianSeconds();
    const double cpuRatio = installerSeries.medianCpuSeconds() / baselineSeries.medianCpuSeconds();
    const bool fast = ratio <= MaximumRatio;
    const bool small = installerSeries.peakKiB < MaximumPeakKiB;
    out << QStringLiteral("installer median %1 s, curl + sha1sum + 7zz x -mmt=1 median %2 s, ratio %3 (at most %4)%5\n")
               .arg(installerSeries.medianSeconds(), 0, 'f', 2).arg(baselineSeries.medianSeconds(), 0, 'f', 2).arg(ratio, 0, 'f', 3)
               .arg(MaximumRatio).arg(fast ? QString() : QStringLiteral("  TOO SLOW"))
        << QStringLiteral("processor time: installer %1 s, baseline %2 s, ratio %3\n")
               .arg(installerSeries.medianCpuSeconds(), 0, 'f', 2).arg(baselineSeries.medianCpuSeconds(), 0, 'f', 2).arg(cpuRatio, 0, 'f', 3)
        << QStringLiteral("peak resident size: installer %1 MiB (under %2), baseline's largest step %3 MiB%4\n")
               .arg(installerSeries.peakKiB / 1024.0, 0, 'f', 1).arg(MaximumPeakKiB / 1024).arg(baselineSeries.peakKiB / 1024.0, 0, 'f', 1)
               .arg(small ? QString() : QStringLiteral("  TOO LARGE"))
        << "load average at the end " << loadAverage() << '\n'
        << (fast && small ? "pass" : "FAIL") << Qt::endl;
    return fast && small ? 0 : 1;
}
