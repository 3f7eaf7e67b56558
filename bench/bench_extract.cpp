// Extracts one large 7z archive with the facade and with 7zz on one thread,
// and prints the throughput ratio and the facade's peak memory.
//
//   bench_extract [work-directory]
//
// The archive (text and binaries, LZMA2 at 7zz's default level) is made in
// the work directory on the first run and reused by later runs.

#include "archive/lib7z.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTextStream>

#include <cstdio>
#include <cstring>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// Chosen so that the archive itself is over 100 MiB.
constexpr qint64 BinaryBytes = 200 * MiB;
constexpr qint64 TextBytes = 60 * MiB;
constexpr qint64 RandomBytes = 50 * MiB;

QTextStream out(stdout);

[[noreturn]] void die(const QString &text)
{
    out << "bench_extract: " << text << Qt::endl;
    std::exit(1);
}

qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
        die(QStringLiteral("%1 %2 failed").arg(program, arguments.join(QLatin1Char(' '))));
    }
}

void copyBinaries(const QString &target)
{
    qint64 copied = 0;
    for (const QString &root : { QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/bin") }) {
        QDirIterator it(root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext() && copied < BinaryBytes) {
            const QString path = it.next();
            const QFileInfo info(path);
            if (info.size() < 4096 || info.size() > 8 * MiB || !info.isReadable())
                continue;
            const QString destination = target + QLatin1Char('/') + QDir(QStringLiteral("/")).relativeFilePath(path);
            QDir().mkpath(QFileInfo(destination).path());
            if (QFile::copy(path, destination))
                copied += info.size();
        }
    }
    if (copied < BinaryBytes / 2)
        die(QStringLiteral("found too few binaries to pack"));
}

void writeText(const QString &target)
{
    static const char *const words[] = { "archive", "install", "component", "repository", "version",
        "maintenance", "update", "package", "target", "directory", "the", "of", "and", "a", "to",
        "is", "with", "for", "settings", "operation", "extract", "progress", "value", "file" };
    QDir().mkpath(target);
    quint32 x = 12345;
    for (int fileIndex = 0; fileIndex * 4 * MiB < TextBytes; ++fileIndex) {
        QFile file(QStringLiteral("%1/text-%2.txt").arg(target).arg(fileIndex));
        if (!file.open(QIODevice::WriteOnly))
            die(file.errorString());
        QByteArray chunk;
        while (chunk.size() < 4 * MiB) {
            x = x * 1103515245u + 12345u;
            chunk += words[(x >> 16) % (sizeof words / sizeof *words)];
            chunk += (x & 15) ? ' ' : '\n';
            if ((x & 255) == 7)
                chunk += QByteArray::number(x >> 8) + '\n';
        }
        file.write(chunk);
    }
}

// Stands for data that does not compress (images, packed media).
void writeRandom(const QString &target)
{
    QDir().mkpath(target);
    QFile file(target + QLatin1String("/random.bin"));
    if (!file.open(QIODevice::WriteOnly))
        die(file.errorString());
    quint64 x = 88172645463325252ull;
    QByteArray chunk(int(MiB), Qt::Uninitialized);
    for (qint64 written = 0; written < RandomBytes; written += MiB) {
        for (int i = 0; i < chunk.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(chunk.data() + i, &x, 8);
        }
        file.write(chunk);
    }
}

qint64 treeSize(const QString &root)
{
    qint64 size = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        size += it.fileInfo().size();
    }
    return size;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Lib7z::initSevenZ();

    const QString work = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                       : QDir::temp().filePath(QStringLiteral("vnx-bench-extract"))).absolutePath();
    const QString archive = work + QLatin1String("/bench.7z");
    if (!QFileInfo::exists(archive)) {
        const QString source = work + QLatin1String("/source");
        QDir(source).removeRecursively();
        out << "making the test archive in " << work << Qt::endl;
        copyBinaries(source + QLatin1String("/bin"));
        writeText(source + QLatin1String("/text"));
        writeRandom(source + QLatin1String("/media"));
        run(QStringLiteral("7zz"), { QStringLiteral("a"), QStringLiteral("-m0=LZMA2"), archive,
            source + QLatin1String("/bin"), source + QLatin1String("/text"), source + QLatin1String("/media") });
        QDir(source).removeRecursively();
    }

    const QString facadeTarget = work + QLatin1String("/by-facade");
    const QString referenceTarget = work + QLatin1String("/by-7zz");
    double facadeBest = 1e300;
    double referenceBest = 1e300;
    qint64 unpacked = 0;
    for (int round = 0; round < 2; ++round) {
        QDir(facadeTarget).removeRecursively();
        QDir(referenceTarget).removeRecursively();

        QElapsedTimer timer;
        timer.start();
        QFile file(archive);
        if (!file.open(QIODevice::ReadOnly))
            die(file.errorString());
        try {
            Lib7z::extractArchive(&file, facadeTarget);
        } catch (const Lib7z::SevenZipException &e) {
            die(e.message());
        }
        facadeBest = qMin(facadeBest, timer.nsecsElapsed() / 1e9);

        timer.restart();
        run(QStringLiteral("7zz"), { QStringLiteral("x"), QStringLiteral("-mmt=1"), QStringLiteral("-y"),
            QLatin1String("-o") + referenceTarget, archive });
        referenceBest = qMin(referenceBest, timer.nsecsElapsed() / 1e9);
        unpacked = treeSize(facadeTarget);
        if (unpacked != treeSize(referenceTarget))
            die(QStringLiteral("the two extractions differ in size"));
    }
    QDir(facadeTarget).removeRecursively();
    QDir(referenceTarget).removeRecursively();

    const double mib = double(unpacked) / MiB;
    out << QStringLiteral("archive %1 MiB, unpacked %2 MiB\n")
               .arg(QFileInfo(archive).size() / double(MiB), 0, 'f', 1).arg(mib, 0, 'f', 1);
    out << QStringLiteral("facade %1 s (%2 MiB/s), 7zz -mmt=1 %3 s (%4 MiB/s)\n")
               .arg(facadeBest, 0, 'f', 2).arg(mib / facadeBest, 0, 'f', 1)
               .arg(referenceBest, 0, 'f', 2).arg(mib / referenceBest, 0, 'f', 1);
    out << QStringLiteral("throughput ratio facade/7zz: %1\n").arg(referenceBest / facadeBest, 0, 'f', 3);
    out << QStringLiteral("facade peak memory (VmHWM): %1 MiB\n").arg(peakMemoryKiB() / 1024.0, 0, 'f', 1);
    out.flush();
    return 0;
}
