// Installs one component with a 7z archive of at least 100 MiB (LZMA2, the
// default level of 7zz) from a local repository through the core, and
// compares it in the same run with the least work such a run needs: the
// archive's SHA-1 (sha1sum) and its extraction (7zz x -mmt=1). Prints both
// medians, their ratio (the run may take at most 1.3 times the baseline) and
// the run's peak resident size (VmHWM, at most 160 MiB).
//
//   bench_installrun [--rounds N] [--work DIR]
//   bench_installrun --child <run arguments>   (the installer's own side)
//
// The installer is this program followed by its binary content; it runs as
// a child, so that its start-up counts and its peak memory is its own.

#include "benchprocess.h"
#include "support/installerassembler.h"
#include "support/installerprogram.h"
#include "support/repositorywriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>
#include <QtCore/QVector>



namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 ArchiveDataSize = 136 * MiB;

QTextStream out(stdout);

using VnxBench::ChildResult;
using VnxBench::die;
using VnxBench::median;

// Runs the program with its output thrown away, measured from the outside.
ChildResult runChild(const QString &program, const QStringList &arguments)
{
    out.flush();
    VnxBench::ChildOptions options;
    options.standardError = VnxBench::ChildOptions::Discard;
    return VnxBench::runChild(program, arguments, options);
}

// Three quarters of every 64 KiB are random bytes, which LZMA2 keeps as they
// are, so that the archive itself holds at least 100 MiB; the rest is
// text-like, which it compresses as it would a product's files.
QByteArray payload()
{
    QRandomGenerator generator(20260101);
    static const char *const words[] = { "installer ", "component ", "archive ", "operation ",
        "repository ", "maintenance ", "tool ", "target ", "folder ", "update ", "\n" };
    constexpr int Chunk = 64 * 1024;
    constexpr int RandomPart = Chunk / 4 * 3;
    QByteArray bytes;
    bytes.reserve(int(ArchiveDataSize + Chunk));
    while (bytes.size() < ArchiveDataSize) {
        const int start = bytes.size();
        bytes.resize(start + RandomPart);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data() + start),
            RandomPart / int(sizeof(quint32)));
        while (bytes.size() < start + Chunk)
            bytes.append(words[generator.bounded(11)]);
    }
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    const int childExit = VnxTest::runAsInstallerChild(argc, argv);
    if (childExit >= 0)
        return childExit;

    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const int rounds = qMax(1, VnxBench::takeOption(&arguments, QStringLiteral("--rounds"),
        QStringLiteral("3")).toInt());
    const QString work = VnxBench::takeOption(&arguments, QStringLiteral("--work"),
        QStringLiteral("/tmp/vnx-bench-installrun"));
    const QString sandbox = work + QLatin1String("/sandbox");
    VnxBench::useSandbox(sandbox);

    const QString repository = work + QLatin1String("/repository");
    const QString archive = repository + QLatin1String("/Big/1.0.0content.7z");
    if (!QFile::exists(archive)) {
        out << "writing the repository (" << ArchiveDataSize / MiB << " MiB of data)..." << Qt::endl;
        VnxTest::TestPackage package;
        package.name = QStringLiteral("Big");
        package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        package.archives.insert(QStringLiteral("content.7z"),
            { { QStringLiteral("big/data.bin"), payload() } });
        VnxTest::TestRepository description;
        description.applicationName = QStringLiteral("Bench");
        description.packages = { package };
        const QString error = VnxTest::writeRepository(repository, description);
        if (!error.isEmpty())
            die(error);
    }
    out << "archive: " << QFileInfo(archive).size() / double(MiB) << " MiB" << Qt::endl;
    if (QFileInfo(archive).size() < 100 * MiB)
        die(QStringLiteral("the archive is smaller than 100 MiB"));

    const QString target = work + QLatin1String("/target");
    const QString extracted = work + QLatin1String("/extracted");
    const QString installer = work + QLatin1String("/installer");
    const QString config = QStringLiteral("<Installer><Name>Bench</Name><Version>1.0.0</Version>"
        "<TargetDir>%1</TargetDir><RemoveTargetDir>true</RemoveTargetDir>"
        "<RemoteRepositories><Repository><Url>%2</Url></Repository></RemoteRepositories>"
        "</Installer>").arg(target, QUrl::fromLocalFile(repository).toString());
    VnxTest::InstallerDescription description;
    description.creationTime = QDateTime(); // the helper program has no such field
    description.configFiles.insert(QStringLiteral("config.xml"), config.toUtf8());
    const QString error = VnxTest::assembleInstaller(QCoreApplication::applicationFilePath(),
        installer, description);
    if (!error.isEmpty())
        die(error);

    QVector<double> runTimes;
    QVector<double> baselineTimes;
    qint64 peakKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        QDir(target).removeRecursively();
        QDir(sandbox + QLatin1String("/registry")).removeRecursively();
        const ChildResult run = runChild(installer, { QStringLiteral("--child"),
            QStringLiteral("install") });
        if (run.exitCode != 0)
            die(QStringLiteral("the install run failed (exit code %1)").arg(run.exitCode));
        runTimes.append(run.seconds);
        peakKiB = qMax(peakKiB, run.peakKiB);

        QDir(extracted).removeRecursively();
        const ChildResult sha1 = runChild(QStringLiteral("sha1sum"), { archive });
        const ChildResult unpack = runChild(QStringLiteral("7zz"), { QStringLiteral("x"),
            QStringLiteral("-mmt=1"), QStringLiteral("-y"), QStringLiteral("-o") + extracted,
            archive });
        if (sha1.exitCode != 0 || unpack.exitCode != 0)
            die(QStringLiteral("the baseline failed"));
        baselineTimes.append(sha1.seconds + unpack.seconds);
        out << "round " << round + 1 << ": run " << run.seconds << " s, baseline "
            << sha1.seconds + unpack.seconds << " s, run peak " << run.peakKiB / 1024.0
            << " MiB" << Qt::endl;
    }
    QDir(target).removeRecursively();
    QDir(extracted).removeRecursively();

    const double runMedian = median(runTimes);
    const double baselineMedian = median(baselineTimes);
    const double ratio = runMedian / baselineMedian;
    out << "install run median: " << runMedian << " s" << Qt::endl
        << "sha1sum + 7zz x -mmt=1 median: " << baselineMedian << " s" << Qt::endl
        << "ratio: " << ratio << " (limit 1.3)" << Qt::endl
        << "peak resident size of the run: " << peakKiB / 1024.0 << " MiB (limit 160)"
        << Qt::endl;
    return ratio <= 1.3 && peakKiB < 160 * 1024 ? 0 : 1;
}
