// One download in a process of its own, so that its peak memory is its own.
//   fetch http|task URL TARGET [STALL_MS]
// fetches URL into TARGET with the single-file HTTP downloader or with the
// file task's downloader and prints "<seconds> <bytes> <peak KiB>": the
// transfer's own time (start-up not counted), the size of TARGET and the
// process's peak resident size. On failure it prints the error and exits 1.
// With STALL_MS, the thread that takes the data stops that long once the
// first progress arrives, as behind a slow disk: whatever the network layer
// reads meanwhile piles up, unless its buffer is bounded. The task's body
// then runs on the main thread, so that the stall reaches it.

#include "repositories/downloadfiletask.h"
#include "repositories/filedownloader.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/filedownloaders.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QTextStream>
#include <QtCore/QThread>

#include <cstdlib>
#include <utility>

#include <sys/resource.h>

namespace {

QTextStream out(stdout);

[[noreturn]] void die(const QString &text)
{
    out << "fetch: " << text << Qt::endl;
    std::exit(1);
}

void report(double seconds, const QString &target)
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    out << seconds << ' ' << QFileInfo(target).size() << ' ' << usage.ru_maxrss << Qt::endl;
}

int stallMs = 0;

void stallOnce()
{
    if (stallMs > 0)
        QThread::msleep(ulong(std::exchange(stallMs, 0)));
}

void fetchWithHttpDownloader(const QUrl &url, const QString &target)
{
    RzUpdater::registerFileDownloaders();
    std::unique_ptr<RzUpdater::FileDownloader> downloader(RzUpdater::FileDownloaderFactory::create(url.scheme()));
    if (!downloader)
        die(QStringLiteral("no downloader for %1").arg(url.scheme()));
    downloader->setUrl(url);
    downloader->setDownloadedFileName(target);
    downloader->setAutoRemoveDownloadedFile(false);
    QString error;
    QObject::connect(downloader.get(), &RzUpdater::FileDownloader::downloadCompleted,
        QCoreApplication::instance(), &QCoreApplication::quit);
    QObject::connect(downloader.get(), &RzUpdater::FileDownloader::downloadAborted, [&error](const QString &text) {
        error = text;
        QCoreApplication::quit();
    });
    QObject::connect(downloader.get(), qOverload<double>(&RzUpdater::FileDownloader::downloadProgress),
        &stallOnce);
    QElapsedTimer timer;
    timer.start();
    downloader->doDownload();
    QCoreApplication::exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!downloader->isDownloaded())
        die(error);
    report(seconds, target);
}

void fetchWithFileTask(const QUrl &url, const QString &target)
{
    Varnix::registerFileTaskMetaTypes();
    Varnix::DownloadFileTask task({ Varnix::FileTaskItem(url.toString(), target) });
    QFutureWatcher<Varnix::FileTaskResult> watcher;
    QElapsedTimer timer;
    timer.start();
    if (stallMs > 0) {
        QFutureInterface<Varnix::FileTaskResult> fi;
        watcher.setFuture(fi.future());
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, &stallOnce);
        task.doTask(fi);
        fi.reportFinished();
    } else {
        QObject::connect(&watcher, &QFutureWatcherBase::finished, QCoreApplication::instance(),
            &QCoreApplication::quit);
        watcher.setFuture(Varnix::startTask<Varnix::FileTaskResult>(&task));
        QCoreApplication::exec();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    try {
        if (watcher.future().results().size() != 1)
            die(QStringLiteral("no result"));
    } catch (const Varnix::TaskException &e) {
        die(e.message());
    }
    report(seconds, target);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4 || args.size() > 5
            || (args.at(1) != QLatin1String("http") && args.at(1) != QLatin1String("task")))
        die(QStringLiteral("usage: fetch http|task URL TARGET [STALL_MS]"));
    stallMs = args.value(4).toInt();
    const QUrl url(args.at(2));
    if (args.at(1) == QLatin1String("task"))
        fetchWithFileTask(url, args.at(3));
    else
        fetchWithHttpDownloader(url, args.at(3));
    return 0;
}
