// Installs one component whose archive holds many empty files, once with
// 25,000 and once with 100,000 of them, through the core from a local
// repository, in alternating rounds of one run. Prints both medians and
// their ratio: four times the entries may take at most 4.5 times as long.
//
//   bench_manyentries [--rounds N] [--work DIR]
//   bench_manyentries --child <run arguments>   (the installer's own side)
//
// The installers are this program followed by their binary content; they run
// as children, so that each pays its own start-up. The repositories are made
// with 7zz on the first run and kept in the work directory (default
// /tmp/vnx-bench-manyentries).

#include "benchprocess.h"
#include "support/installerassembler.h"
#include "support/installerprogram.h"
#include "support/repositorywriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>
#include <QtCore/QVector>

namespace {

constexpr int SmallCount = 25000;
constexpr int LargeCount = 100000;
constexpr double Limit = 4.5;
constexpr int FilesPerFolder = 1000;

QTextStream out(stdout);

using VnxBench::ChildResult;
using VnxBench::die;
using VnxBench::median;

// A repository with one default component "Many" whose one archive holds
// count empty files, a thousand to a folder.
QString writeRepository(const QString &directory, int count)
{
    const QString archive = directory + QLatin1String("/Many/1.0.0content.7z");
    if (QFile::exists(archive))
        return QString();
    out << "writing a repository with " << count << " entries..." << Qt::endl;
    QMap<QString, QByteArray> files;
    for (int i = 0; i < count; ++i) {
        files.insert(QStringLiteral("d%1/f%2").arg(i / FilesPerFolder, 3, 10, QLatin1Char('0'))
            .arg(i, 6, 10, QLatin1Char('0')), QByteArray());
    }
    VnxTest::TestPackage package;
    package.name = QStringLiteral("Many");
    package.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
    package.archives.insert(QStringLiteral("content.7z"), files);
    VnxTest::TestRepository description;
    description.applicationName = QStringLiteral("Bench");
    description.packages = { package };
    return VnxTest::writeRepository(directory, description);
}

QString assemble(const QString &installer, const QString &target, const QString &repository)
{
    const QString config = QStringLiteral("<Installer><Name>Bench</Name><Version>1.0.0</Version>"
        "<TargetDir>%1</TargetDir><RemoveTargetDir>true</RemoveTargetDir>"
        "<RemoteRepositories><Repository><Url>%2</Url></Repository></RemoteRepositories>"
        "</Installer>").arg(target, QUrl::fromLocalFile(repository).toString());
    VnxTest::InstallerDescription description;
    description.creationTime = QDateTime(); // the helper program has no such field
    description.configFiles.insert(QStringLiteral("config.xml"), config.toUtf8());
    return VnxTest::assembleInstaller(QCoreApplication::applicationFilePath(), installer,
        description);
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
        QStringLiteral("/tmp/vnx-bench-manyentries"));
    const QString sandbox = work + QLatin1String("/sandbox");
    VnxBench::useSandbox(sandbox);

    struct Side
    {
        int count;
        QString target;
        QString installer;
        QVector<double> seconds;
    };
    QVector<Side> sides;
    for (int count : { SmallCount, LargeCount }) {
        const QString name = QString::number(count);
        const QString repository = work + QLatin1String("/repository-") + name;
        QString error = writeRepository(repository, count);
        Side side { count, work + QLatin1String("/target-") + name,
            work + QLatin1String("/installer-") + name, {} };
        if (error.isEmpty())
            error = assemble(side.installer, side.target, repository);
        if (!error.isEmpty())
            die(error);
        sides.append(side);
    }

    for (int round = 0; round < rounds; ++round) {
        for (Side &side : sides) {
            QDir(side.target).removeRecursively();
            QDir(sandbox + QLatin1String("/registry")).removeRecursively();
            out.flush();
            VnxBench::ChildOptions quiet;
            quiet.standardError = VnxBench::ChildOptions::Discard;
            const ChildResult run = VnxBench::runChild(side.installer,
                { QStringLiteral("--child"), QStringLiteral("install") }, quiet);
            if (run.exitCode != 0)
                die(QStringLiteral("the install run of %1 entries failed (exit code %2)")
                    .arg(side.count).arg(run.exitCode));
            side.seconds.append(run.seconds);
            out << "round " << round + 1 << ": " << side.count << " entries " << run.seconds
                << " s" << Qt::endl;
        }
    }
    for (const Side &side : qAsConst(sides))
        QDir(side.target).removeRecursively();

    const double small = median(sides.at(0).seconds);
    const double large = median(sides.at(1).seconds);
    const double ratio = large / small;
    out << SmallCount << " entries median: " << small << " s" << Qt::endl
        << LargeCount << " entries median: " << large << " s" << Qt::endl
        << "ratio: " << ratio << " (limit " << Limit << ")" << Qt::endl;
    return ratio <= Limit ? 0 : 1;
}
