// Extracts four kinds of 7z archive with the facade and with `7zz x -mmt=1`,
// in alternating rounds of one run, and prints for each kind the medians and
// their ratio (higher is better for the facade). A fifth archive with a
// 128 MiB dictionary compares the two programs' peak memory.
//
//   bench_extract [--rounds N] [--cpu N] [--only KIND] [--work DIR] [--output DIR]
//   bench_extract --extract ARCHIVE TARGET
//
// Both sides run as child processes, so that each pays its own start-up and
// their peak resident sizes compare alike. The archives are made by 7zz from
// seeded data on the first run and kept in the work directory (default
// /tmp/vnx-bench-extract); their sources and the extractions go to the
// output directory (default below /dev/shm, so that no disk decides the race).
// The second form is the facade's side: one extraction, nothing else.

#include "archive/lib7z.h"
#include "benchprocess.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtCore/QVector>

#include <algorithm>
#include <cstring>
#include <functional>

#include <sched.h>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

QTextStream out(stdout);

using VnxBench::ChildResult;
using VnxBench::die;
using VnxBench::takeOption;

// Runs a program with its output thrown away, measured from the outside.
ChildResult runChild(const QString &program, const QStringList &arguments)
{
    out.flush();
    const ChildResult result = VnxBench::runChild(program, arguments);
    if (!result.succeeded())
        die(QStringLiteral("%1 %2 failed").arg(program, arguments.join(QLatin1Char(' '))));
    return result;
}

// -- seeded source data -------------------------------------------------------

class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    int below(int bound) { return int(next() % quint64(bound)); }

private:
    quint64 m_state;
};

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        die(QStringLiteral("cannot write %1").arg(path));
}

QByteArray text(Random *random, qint64 size)
{
    static const char *const words[] = { "archive", "install", "component", "repository", "version",
        "maintenance", "update", "package", "target", "directory", "the", "of", "and", "a", "to",
        "is", "with", "for", "settings", "operation", "extract", "progress", "value", "file" };
    QByteArray data;
    data.reserve(int(size) + 32);
    while (data.size() < size) {
        const quint64 x = random->next();
        data += words[x % (sizeof words / sizeof *words)];
        data += (x >> 8) & 15 ? ' ' : '\n';
        if (((x >> 12) & 255) == 7)
            data += QByteArray::number(x >> 20) + '\n';
    }
    data.truncate(int(size));
    return data;
}

// Real machine code, taken in name order so that a machine packs the same
// files every run; the filter picks which (all binaries, or libraries only).
qint64 copyBinaries(const QStringList &roots, const std::function<bool(const QFileInfo &)> &accept,
    qint64 budget, const QString &target)
{
    QStringList paths;
    for (const QString &root : roots) {
        QDirIterator it(root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    paths.sort();
    qint64 copied = 0;
    for (const QString &path : qAsConst(paths)) {
        const QFileInfo info(path);
        if (copied + info.size() > budget || info.size() < 4 * KiB || !info.isReadable() || !accept(info))
            continue;
        const QString destination = target + path;
        QDir().mkpath(QFileInfo(destination).path());
        if (QFile::copy(path, destination))
            copied += info.size();
    }
    if (copied < budget * 9 / 10)
        die(QStringLiteral("found too few binaries to pack"));
    return copied;
}

// 150 MiB of binaries, text and data that does not compress.
void makeMixed(const QString &source)
{
    copyBinaries({ QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/bin") },
        [](const QFileInfo &info) { return info.size() <= 8 * MiB; }, 80 * MiB, source + QLatin1String("/bin"));
    Random random(12345);
    for (int i = 0; i < 10; ++i)
        writeFile(QStringLiteral("%1/text/text-%2.txt").arg(source).arg(i), text(&random, 4 * MiB));
    QByteArray noise(int(30 * MiB), Qt::Uninitialized);
    for (int i = 0; i < noise.size(); i += 8) {
        const quint64 x = random.next();
        memcpy(noise.data() + i, &x, 8);
    }
    writeFile(source + QLatin1String("/media/noise.bin"), noise);
}

// 20,000 files of 1 to 8 KiB in 700 folders (28 with 25 each).
void makeSmallFiles(const QString &source)
{
    Random random(424242);
    for (int i = 0; i < 20000; ++i) {
        const int folder = i % 700;
        const QString path = QStringLiteral("%1/group%2/folder%3/file%4.txt").arg(source)
            .arg(folder / 25, 2, 10, QLatin1Char('0')).arg(folder % 25, 2, 10, QLatin1Char('0')).arg(i);
        writeFile(path, text(&random, KiB + random.below(int(7 * KiB) + 1)));
    }
}

void makeLibraries(const QString &source)
{
    copyBinaries({ QStringLiteral("/usr/lib/x86_64-linux-gnu") },
        [](const QFileInfo &info) { return info.fileName().contains(QLatin1String(".so")) && info.size() <= 8 * MiB; },
        61 * MiB, source + QLatin1String("/lib"));
}

struct Kind
{
    const char *name;
    const char *description;
    void (*make)(const QString &source);
    QStringList switches;
    bool timed; // false: only the peak memory matters
};

const QVector<Kind> &kinds()
{
    static const QVector<Kind> all = {
        { "mixed-lzma2", "150 MiB mixed data, one LZMA2 stream", makeMixed,
          { QStringLiteral("-m0=LZMA2"), QStringLiteral("-mf=off"), QStringLiteral("-ms=on") }, true },
        { "small-files", "20,000 files of 1 to 8 KiB in 700 folders", makeSmallFiles, {}, true },
        { "bcj2-libs", "61 MiB of x86-64 shared libraries, BCJ2", makeLibraries,
          { QStringLiteral("-m0=BCJ2"), QStringLiteral("-m1=LZMA:d25"), QStringLiteral("-m2=LZMA:d19"),
            QStringLiteral("-m3=LZMA:d19"), QStringLiteral("-mb0:1"), QStringLiteral("-mb0s1:2"),
            QStringLiteral("-mb0s2:3") }, true },
        { "mixed-defaults", "the mixed data packed with 7zz's defaults", makeMixed, {}, true },
        // Two compressor threads keep the 128 MiB dictionary's encoder memory modest.
        { "mixed-d128m", "the mixed data with a 128 MiB dictionary", makeMixed,
          { QStringLiteral("-m0=LZMA2:d=128m"), QStringLiteral("-mf=off"), QStringLiteral("-mmt=2") }, false },
    };
    return all;
}

QString archivePath(const Kind &kind, const QString &work)
{
    return QStringLiteral("%1/%2.7z").arg(work, QLatin1String(kind.name));
}

void makeArchive(const Kind &kind, const QString &work, const QString &scratch)
{
    const QString archive = archivePath(kind, work);
    const QString source = QStringLiteral("%1/source-%2").arg(scratch, QLatin1String(kind.name));
    QDir(source).removeRecursively();
    kind.make(source);
    const QString partial = archive + QLatin1String(".part");
    QFile::remove(partial);
    runChild(QStringLiteral("7zz"), QStringList{ QStringLiteral("a"), QStringLiteral("-t7z") } + kind.switches
        + QStringList{ partial, source + QLatin1String("/*") });
    QDir(source).removeRecursively();
    if (!QFile::rename(partial, archive))
        die(QStringLiteral("cannot keep %1").arg(archive));
}

struct TreeSummary
{
    qint64 files = 0;
    qint64 folders = 0;
    qint64 bytes = 0;
    bool operator==(const TreeSummary &other) const
    {
        return files == other.files && folders == other.folders && bytes == other.bytes;
    }
};

TreeSummary summarize(const QString &root)
{
    TreeSummary summary;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isDir()) {
            ++summary.folders;
        } else {
            ++summary.files;
            summary.bytes += it.fileInfo().size();
        }
    }
    return summary;
}

int extractOnly(const QString &archive, const QString &target)
{
    Lib7z::initSevenZ();
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        die(file.errorString());
    try {
        Lib7z::extractArchive(&file, target);
    } catch (const Lib7z::SevenZipException &e) {
        die(e.message());
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0)
        return extractOnly(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
        for (const Kind &kind : kinds()) {
            if (std::strcmp(argv[2], kind.name) == 0)
                makeArchive(kind, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
        }
        return 0;
    }

    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const int rounds = takeOption(&arguments, QStringLiteral("--rounds"), QStringLiteral("7")).toInt();
    const QString cpu = takeOption(&arguments, QStringLiteral("--cpu"), QString());
    const QString only = takeOption(&arguments, QStringLiteral("--only"), QString());
    const QString work = QDir(takeOption(&arguments, QStringLiteral("--work"),
        QDir::temp().filePath(QStringLiteral("vnx-bench-extract")))).absolutePath();
    const QString output = QDir(takeOption(&arguments, QStringLiteral("--output"),
        QStringLiteral("/dev/shm/vnx-bench-extract-%1").arg(QCoreApplication::applicationPid()))).absolutePath();
    if (!arguments.isEmpty() || rounds < 1)
        die(QStringLiteral("usage: bench_extract [--rounds N] [--cpu N] [--only KIND] [--work DIR] [--output DIR]"));
    if (!cpu.isEmpty()) {
        // The children inherit the one processor, so neither side gets more.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu.toInt(), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            die(QStringLiteral("cannot bind to processor %1").arg(cpu));
    }
    QDir().mkpath(work);

    const QString self = QCoreApplication::applicationFilePath();
    const QString facadeTarget = output + QLatin1String("/by-facade");
    const QString referenceTarget = output + QLatin1String("/by-7zz");
    const auto facade = [&](const QString &archive) {
        QDir(facadeTarget).removeRecursively();
        return runChild(self, { QStringLiteral("--extract"), archive, facadeTarget });
    };
    const auto reference = [&](const QString &archive) {
        QDir(referenceTarget).removeRecursively();
        return runChild(QStringLiteral("7zz"), { QStringLiteral("x"), QStringLiteral("-mmt=1"), QStringLiteral("-y"),
            QLatin1String("-o") + referenceTarget, archive });
    };

    out << QStringLiteral("%1 alternating rounds, medians of wall and of processor time; ratio = 7zz / facade\n").arg(rounds);
    out << QStringLiteral("children start from the bench's resident %1 MiB\n").arg(VnxBench::residentKiB() / 1024.0, 0, 'f', 1);
    for (const Kind &kind : kinds()) {
        if (!only.isEmpty() && only != QLatin1String(kind.name))
            continue;
        // Made by a child: the children measured later start from a copy of
        // our resident set, which must stay below their own peaks.
        const QString archive = archivePath(kind, work);
        if (!QFileInfo::exists(archive)) {
            out << "making " << archive << Qt::endl;
            runChild(self, { QStringLiteral("--make"), QLatin1String(kind.name), work, output });
        }
        VnxBench::Series facadeSeries, referenceSeries;
        const int kindRounds = kind.timed ? rounds : 1;
        for (int round = 0; round < kindRounds; ++round) {
            // Whoever goes second finds the caches warmer; so each goes first in turn.
            ChildResult a, b;
            if (round % 2 == 0) {
                a = facade(archive);
                b = reference(archive);
            } else {
                b = reference(archive);
                a = facade(archive);
            }
            facadeSeries.add(a);
            referenceSeries.add(b);
            if (round == 0 && !(summarize(facadeTarget) == summarize(referenceTarget)))
                die(QStringLiteral("%1: the two extractions differ").arg(QLatin1String(kind.name)));
        }
        QDir(output).removeRecursively();

        const double facadeMedian = facadeSeries.medianSeconds();
        const double referenceMedian = referenceSeries.medianSeconds();
        out << QStringLiteral("%1 (%2), archive %3 MiB\n").arg(QLatin1String(kind.name),
            QLatin1String(kind.description)).arg(QFileInfo(archive).size() / double(MiB), 0, 'f', 1);
        if (kind.timed) {
            out << QStringLiteral("  facade %1 s, 7zz -mmt=1 %2 s, ratio %3\n").arg(facadeMedian, 0, 'f', 3)
                       .arg(referenceMedian, 0, 'f', 3).arg(referenceMedian / facadeMedian, 0, 'f', 3);
            const double facadeCpuMedian = facadeSeries.medianCpuSeconds();
            const double referenceCpuMedian = referenceSeries.medianCpuSeconds();
            out << QStringLiteral("  processor time: facade %1 s, 7zz %2 s, ratio %3\n").arg(facadeCpuMedian, 0, 'f', 3)
                       .arg(referenceCpuMedian, 0, 'f', 3).arg(referenceCpuMedian / facadeCpuMedian, 0, 'f', 3);
        }
        out << QStringLiteral("  peak memory: facade %1 MiB, 7zz %2 MiB, ratio %3\n")
                   .arg(facadeSeries.peakKiB / 1024.0, 0, 'f', 1).arg(referenceSeries.peakKiB / 1024.0, 0, 'f', 1)
                   .arg(double(facadeSeries.peakKiB) / double(referenceSeries.peakKiB), 0, 'f', 3);
        out.flush();
    }
    return 0;
}
