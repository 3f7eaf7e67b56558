/*
 * Downloads through two code paths from a server that misbehaves on request, and checks how each
 * transfer ends. A row of faults_data() names a path, a fault, a file and a size bound; faults()
 * shortens the timeouts through environment variables, fetches by viaTask() or viaDownloader() and
 * judges the returned Ending with the same checks for both. initTestCase() has to register the
 * downloaders, start the server and write the two files before that. The server's log grows across
 * rows, so a test notes its length first and searches only what was added later.
 */
#include "repositories/downloadfiletask.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/filedownloaders.h"
#include "repositories/httpdownloader.h"
#include "repositories/updatesinfo.h"

#include "support/hostileserver.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

// Both network paths (the download tasks behind the metadata fetch and the
// HTTP downloader behind archives and the repository test) against a server
// that holds, trickles, sends without end or sends what was not asked for:
// each transfer ends, with a text that names the URL and says why.
class tst_HostileTransfers : public QObject
{
    Q_OBJECT

public:
    // Q_ENUM makes the type known to the meta-type system, which addColumn<Side>() and QFETCH need
    // to carry it through the test table.
    enum class Side { Task, Downloader };
    Q_ENUM(Side)

private:
    static constexpr qint64 MiB = 1024 * 1024;
    // Both timeouts appear in the expected error texts: 2000 ms as "for 2 seconds", 3000 ms as
    // "over 3 seconds". Changing a value here means changing the rows of faults_data() too.
    static constexpr int IdleMs = 2000;
    static constexpr int SlowWindowMs = 3000;
    // Well past both timeouts and a 64 MiB transfer on a busy machine.
    static constexpr int EndMs = 60000;

    // What either path reports back. When ended is false the transfer ran into EndMs, and the
    // other two fields say nothing about it.
    struct Ending
    {
        bool ended = false;
        QString error; // empty: the file arrived
        QByteArray content;
    };

    // Runs one DownloadFileTask on a worker thread and spins the event loop until the watcher
    // reports the end. A negative maximumSize leaves the item without a bound.
    Ending viaTask(const QUrl &url, qint64 maximumSize)
    {
        // The target is removed first, so a file left by an earlier row cannot pass for the
        // content of this one.
        const QString target = m_dir.filePath(QStringLiteral("task.bin"));
        QFile::remove(target);
        FileTaskItem item(url.toString(), target);
        if (maximumSize >= 0)
            item.insert(MaximumSize, maximumSize);
        DownloadFileTask task({ item });
        QFutureWatcher<FileTaskResult> watcher;
        QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
        QFuture<FileTaskResult> future = startTask<FileTaskResult>(&task);
        watcher.setFuture(future);
        Ending ending;
        ending.ended = QTest::qWaitFor([&] { return finished.count() > 0; }, EndMs);
        // The task lives on this stack frame while the worker still uses it, so the function must
        // wait for the cancelled future before it returns.
        if (!ending.ended) {
            future.cancel();
            future.waitForFinished();
            return ending;
        }
        // The worker's exception is stored in the future and thrown again by results(); without
        // this call a failed transfer would look like a finished one.
        try {
            future.results();
            ending.content = VnxTest::fileContents(target);
        } catch (const TaskException &e) {
            ending.error = e.message();
        }
        return ending;
    }

    // Drives one downloader by its signals. The announced flag decides what the bound means: a
    // size stated beforehand for the file, or merely a limit. The two give different error texts
    // when the server sends more.
    Ending viaDownloader(const QUrl &url, qint64 maximumSize, bool announced)
    {
        const QString target = m_dir.filePath(QStringLiteral("downloader.bin"));
        QFile::remove(target);
        std::unique_ptr<RzUpdater::FileDownloader> downloader(
            RzUpdater::FileDownloaderFactory::create(url.scheme()));
        downloader->setUrl(url);
        downloader->setDownloadedFileName(target);
        // The file has to outlive the download, because its content is read after
        // downloadCompleted.
        downloader->setAutoRemoveDownloadedFile(false);
        if (maximumSize >= 0) {
            downloader->setMaximumSize(maximumSize, announced ? RzUpdater::FileDownloader::SizeBound::Announced
                                                              : RzUpdater::FileDownloader::SizeBound::Limit);
        }
        Ending ending;
        // Completed and aborted both count as an end; a non-empty error then tells them apart.
        int ends = 0;
        connect(downloader.get(), &RzUpdater::FileDownloader::downloadCompleted, this, [&] { ++ends; });
        connect(downloader.get(), &RzUpdater::FileDownloader::downloadAborted, this,
            [&](const QString &text) { ++ends; ending.error = text; });
        downloader->download();
        ending.ended = QTest::qWaitFor([&] { return ends > 0; }, EndMs);
        if (ending.ended && ending.error.isEmpty())
            ending.content = VnxTest::fileContents(target);
        return ending;
    }

    VnxTest::HostileServer m_server;
    QTemporaryDir m_dir;
    QByteArray m_updates;
    QByteArray m_archive;

private slots:
    void initTestCase()
    {
        // The factory can create a downloader for a scheme only after this registration, so it
        // comes before the first viaDownloader().
        RzUpdater::registerFileDownloaders();
        RzUpdater::FileDownloaderFactory::setFollowRedirects(true);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorText()));
        m_updates = "<?xml version=\"1.0\"?>\n<Updates><ApplicationName>A</ApplicationName>"
                    "<ApplicationVersion>1</ApplicationVersion></Updates>\n";
        m_archive = QByteArray("7z-ish archive bytes ").repeated(100);
        QVERIFY(VnxTest::writeTestFile(m_server.root() + QLatin1String("/repo/Updates.xml"), m_updates));
        QVERIFY(VnxTest::writeTestFile(m_server.root() + QLatin1String("/repo/a/1.0content.7z"), m_archive));
    }

    void faults_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("maximumSize"); // negative: none
        QTest::addColumn<QString>("expected");   // part of the error; empty: arrives whole

        const QString updates = QStringLiteral("repo/Updates.xml");
        const QString archive = QStringLiteral("repo/a/1.0content.7z");
        const qint64 xmlBound = RzUpdater::UpdatesInfo::MaxFileSize;
        // The text has 21 characters, so the archive is 21 * 100 = 2100 bytes, or 2100 / 1024 =
        // 2.05 KiB. The last row expects that figure in its error text, and m_archive must be
        // built from the same text and count.
        const qint64 archiveSize = QByteArray("7z-ish archive bytes ").size() * 100;
        for (Side side : { Side::Task, Side::Downloader }) {
            const char *name = side == Side::Task ? "task" : "downloader";
            QTest::addRow("%s: plain", name) << side << "plain" << archive << archiveSize << QString();
            QTest::addRow("%s: never answers", name) << side << "xml-hold" << updates << xmlBound
                << "did not answer: no data arrived for 2 seconds.";
            QTest::addRow("%s: holds after half the body", name) << side << "archive-holdbody" << archive
                << qint64(-1) << "did not answer";
            QTest::addRow("%s: trickles", name) << side << "archive-trickle" << archive << qint64(-1)
                << "is too slow: less than 100 bytes per second over 3 seconds.";
            QTest::addRow("%s: Updates.xml without end", name) << side << "xml-endless" << updates << xmlBound
                << "it is larger than 64.00 MiB.";
            QTest::addRow("%s: Updates.xml announced too large", name) << side << "xml-huge" << updates
                << xmlBound << "it is larger than 64.00 MiB.";
            QTest::addRow("%s: gzip not asked for", name) << side << "any-gzip" << archive << qint64(-1)
                << "came encoded as \"gzip\", which was not asked for.";
        }
        // Stands outside the loop because viaTask() has no way to mark a size as announced; the
        // same bound on a task would be a plain limit.
        QTest::newRow("downloader: archive beyond its stated size") << Side::Downloader << "archive-endless"
            << archive << archiveSize << "the server sent more than the 2.05 KiB announced for it.";
    }

    void faults()
    {
        QFETCH(Side, side);
        QFETCH(QString, fault);
        QFETCH(QString, file);
        QFETCH(qint64, maximumSize);
        QFETCH(QString, expected);

        qputenv("VNX_TRANSFER_IDLE_TIMEOUT_MS", QByteArray::number(IdleMs));
        qputenv("VNX_TRANSFER_SLOW_WINDOW_MS", QByteArray::number(SlowWindowMs));
        // QVERIFY2 and QCOMPARE leave the function early on failure, so the variables are cleared
        // by a guard. Otherwise the short timeouts would stay in force for later tests.
        const auto restore = qScopeGuard([] {
            qunsetenv("VNX_TRANSFER_IDLE_TIMEOUT_MS");
            qunsetenv("VNX_TRANSFER_SLOW_WINDOW_MS");
        });
        m_server.output(); // what earlier rows logged
        const int logged = m_server.output().size();

        const QUrl url = m_server.faultUrl(fault, file);
        QElapsedTimer timer;
        timer.start();
        const Ending ending = side == Side::Task ? viaTask(url, maximumSize)
                                                 : viaDownloader(url, maximumSize, file.endsWith(QLatin1String(".7z")));
        QVERIFY2(ending.ended, qPrintable(QStringLiteral("still running after %1 ms").arg(timer.elapsed())));
        const QByteArray requests = m_server.output().mid(logged);
        // Checked for each row, the gzip one included: the request asks for an unencoded body,
        // which is what makes an encoded answer an error.
        QVERIFY2(requests.contains("encoding=identity"), requests.constData());
        if (expected.isEmpty()) {
            QVERIFY2(ending.error.isEmpty(), qPrintable(ending.error));
            QCOMPARE(ending.content, m_archive);
            return;
        }
        QVERIFY2(ending.error.contains(expected), qPrintable(ending.error));
        // The error is expected to hold the URL without user info, so the comparison drops that
        // part as well.
        QVERIFY2(ending.error.contains(url.toString(QUrl::RemoveUserInfo)), qPrintable(ending.error));
    }

    // A cancel reaches a transfer that waits for a server which never
    // answers: the task ends at once, not when the server would time out.
    void cancelWhileHeld()
    {
        const int logged = m_server.output().size(); // earlier rows held the same fault
        FileTaskItem item(m_server.faultUrl(QStringLiteral("xml-hold"), QStringLiteral("repo/Updates.xml")).toString());
        DownloadFileTask task({ item });
        QFutureWatcher<FileTaskResult> watcher;
        QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
        QFuture<FileTaskResult> future = startTask<FileTaskResult>(&task);
        watcher.setFuture(future);
        // Cancelled once the server holds the request, not after a guess.
        QVERIFY(QTest::qWaitFor([&] { return m_server.output().mid(logged).contains("/xml-hold/"); },
            10000));
        future.cancel();
        // Started after the cancel, so the time the request took to reach the server does not
        // count against the two seconds allowed below.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }
};

VNX_TEST_MAIN_CORE(tst_HostileTransfers)
#include "tst_hostiletransfers.moc"
