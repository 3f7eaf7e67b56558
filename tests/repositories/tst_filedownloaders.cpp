/*
 * Runs the downloaders for the file, resource, http, https and ftp schemes against real local
 * sources and checks how a download ends and what it leaves behind. A download case gets its
 * object from create(), hooks a Watch to its signals before calling download(), and spins the
 * event loop in finish() until an end is reported. Results are then read from the Watch and the
 * downloader. The Python HTTP server is shared by the cases and started once in initTestCase(),
 * which also fills the factory that create() depends on; nginx and FTP servers are started by the
 * cases that need them.
 */
#include "repositories/filedownloader_p.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/filedownloaders.h"
#include "repositories/httpdownloader.h"
#include "repositories/localfiledownloader.h"
#include "repositories/resourcefiledownloader.h"
#include "scriptedcredentialsprompt.h"
#include "testservers.h"
#include "vnxtest.h"

#include <QtNetwork/QSslConfiguration>

using namespace RzUpdater;
using VnxTest::PythonHttpServer;

namespace {

// Follows one download to its end and records how it ended.
struct Watch
{
    // The connections have no context object, so they last as long as the downloader does. The
    // lambdas hold the address of this Watch, which therefore must stay in place and alive while
    // the downloader can still emit.
    explicit Watch(FileDownloader *downloader)
    {
        QObject::connect(downloader, &FileDownloader::downloadCompleted, [this] { ++completed; });
        QObject::connect(downloader, &FileDownloader::downloadCanceled, [this] { ++canceled; });
        QObject::connect(downloader, &FileDownloader::downloadAborted, [this](const QString &text) {
            ++aborted;
            error = text;
        });
        QObject::connect(downloader, &FileDownloader::downloadStatus, [this](const QString &text) { statuses << text; });
        // Stays empty unless the downloader announces new credentials; basicAuthentication() uses
        // that to tell a prompted login from a stored one.
        QObject::connect(downloader, &FileDownloader::authenticatorChanged, [this](const QAuthenticator &a) {
            enteredUser = a.user();
        });
        QObject::connect(downloader, &FileDownloader::estimatedDownloadTime, [this](int s) { estimates << s; });
        QObject::connect(downloader, &FileDownloader::downloadSpeed, [this](qint64 s) { speeds << s; });
    }
    // Adds up the three kinds of end, so a download that reports both an abort and a cancellation
    // counts 2 and is caught by finish().
    int ends() const { return completed + canceled + aborted; }

    int completed = 0;
    int canceled = 0;
    int aborted = 0;
    QString error;
    QString enteredUser;
    QStringList statuses;
    QList<int> estimates;
    QList<qint64> speeds;
};

// Waits for the end, then lets queued deletions and late signals arrive.
bool finish(const Watch &watch, int timeoutMs = 20000)
{
    // Returns true for exactly one end. Zero means the timeout passed, and two or more mean that
    // the downloader reported its end twice, so callers need no separate check for either.
    QElapsedTimer timer;
    timer.start();
    // A download that already ended inside download() skips this loop. The signals arrive through
    // the event loop, so a plain sleep here would wait for nothing.
    while (watch.ends() == 0 && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // processEvents() alone does not carry out deleteLater() requests when no event loop is
    // running, so they are sent by hand. The round after it gives a wrong second end signal the
    // chance to be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return watch.ends() == 1;
}

QByteArray fileContent(const QString &path)
{
    // The marker keeps an unreadable file from passing as an empty one, which matters where the
    // expected content is itself empty, as in the first row of localFile().
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

std::unique_ptr<FileDownloader> create(const QUrl &url)
{
    // QUrl turns the scheme into lower case, so the factory's case-sensitive lookup is met even
    // for an address written with HTTP. The caller owns the result, which is null when the factory
    // makes nothing for the scheme.
    std::unique_ptr<FileDownloader> downloader(FileDownloaderFactory::create(url.scheme()));
    if (downloader)
        downloader->setUrl(url);
    return downloader;
}

QString handlerSource()
{
    // VNX_TEST_DATA_DIR has to be a string literal macro, because it is joined with the path at
    // compile time.
    QFile file(QStringLiteral(VNX_TEST_DATA_DIR "/repositories/data/downloadhandler.py"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Qt Test calls initTestCase() first and then the private slots in their order of declaration. A
// slot ending in _data supplies the rows for the slot of the same name, which runs once per row.
class tst_FileDownloaders : public QObject
{
    Q_OBJECT

    PythonHttpServer m_http;

private slots:
    void initTestCase()
    {
        registerFileDownloaders();
        // This is a setting of the factory, so it comes before the first create(); factory()
        // checks that a new downloader carries it, and the redirect rows of http() need it.
        FileDownloaderFactory::setFollowRedirects(true);
        QVERIFY2(m_http.start(handlerSource()), qPrintable(m_http.errorText()));
    }

    void factory()
    {
        // The comparison covers the order too: the schemes are expected sorted by name.
        QCOMPARE(FileDownloaderFactory::supportedSchemes(),
            QStringList({ "file", "ftp", "http", "https", "resource" }));
        // The two calls treat case differently: the support check accepts HTTP, while create()
        // gives null for it. Code that passes a scheme on must bring it to lower case first.
        QVERIFY(FileDownloaderFactory::isSupportedScheme(QStringLiteral("HTTP")));
        QVERIFY(!FileDownloaderFactory::create(QStringLiteral("HTTP")));
        std::unique_ptr<FileDownloader> https(FileDownloaderFactory::create(QStringLiteral("https")));
        QVERIFY(qobject_cast<HttpDownloader *>(https.get()));
        QVERIFY(https->followRedirects());
        // The temporary returned by create() lives until the end of the full expression, so the
        // raw pointer is still valid during the cast.
        QVERIFY(qobject_cast<LocalFileDownloader *>(create(QUrl("file:///x")).get()));
        QVERIFY(qobject_cast<ResourceFileDownloader *>(create(QUrl("resource:///x")).get()));
    }

    void speed()
    {
        DownloadSpeedMeter meter;
        meter.addPeriod(1000);
        meter.addPeriod(2000);
        // The three periods hold 6000 bytes, 2000 on average. A result of 20000 bytes per second
        // means that a period counts as a tenth of a second, and that the average covers the
        // periods added so far, not a full ring.
        QCOMPARE(meter.addPeriod(3000), qint64(20000));
        DownloadSpeedMeter ring;
        for (int i = 0; i < 60; ++i)
            ring.addPeriod(i < 10 ? 1000000 : 100); // the first ten fall out of the ring
        // The last 50 periods hold 100 bytes each: 5000 bytes in 5 seconds make 1000 per second. A
        // single one of the early large values left in the ring would push the result far above
        // that.
        QCOMPARE(ring.speed(), qint64(1000));
    }

    void statusLine_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("line");
        const qint64 MiB = 1024 * 1024;
        // Half of 3 MiB is left, and 1.5 MiB at 0.5 MiB per second take 3 seconds. Both sizes are
        // in MiB, so the unit is written once, after the total.
        QTest::newRow("same-unit-dropped") << 3 * MiB / 2 << 3 * MiB << 512 * 1024ll
                                           << "1.50 of 3.00 MiB (512.00 KiB/sec) - 3 second(s) remaining.";
        // A total of -1 stands for an unknown length: the line gives the received amount alone,
        // and no time can be worked out even though the speed is known.
        QTest::newRow("no-length") << 2 * MiB << -1ll << MiB << "2.00 MiB downloaded. (1.00 MiB/sec) - unknown time remaining.";
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the 5 seconds are left out once
        // minutes are shown next to hours.
        QTest::newRow("hour-and-minutes") << 0ll << 3725ll << 1ll
                                          << "0.00 bytes of 3.64 KiB (1.00 bytes/sec) - 1 hour(s), 2 minute(s) remaining.";
        // 7200 seconds leave neither minutes nor seconds after the 2 hours, and the seconds part
        // is then raised from 0 to 1.
        QTest::newRow("whole-hours-show-a-second") << 0ll << 7200ll << 1ll
                                                   << "0.00 bytes of 7.03 KiB (1.00 bytes/sec) - 2 hour(s), 1 second(s) remaining.";
        // 90061 is 86400 + 3600 + 60 + 1, one of each unit, and again the single second is
        // dropped.
        QTest::newRow("day-hour-minute") << 0ll << 90061ll << 1ll
                                         << "0.00 bytes of 87.95 KiB (1.00 bytes/sec) - 1 day(s), 1 hour(s), 1 minute(s) remaining.";
        // With nothing received and no total the size part is missing, which leaves the line
        // starting with the space that precedes the speed.
        QTest::newRow("nothing-yet") << 0ll << 0ll << 0ll << " (0.00 bytes/sec) - unknown time remaining.";
    }

    void statusLine()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(qint64, speed);
        QFETCH(QString, line);
        QCOMPARE(downloadStatusLine(received, total, speed), line);
        // An estimate needs a known total and a speed above zero, otherwise it is -1. The division
        // drops fractions, so less than a second left gives 0 here, while the text may show 1.
        QCOMPARE(estimatedSecondsLeft(received, total, speed), total > 0 && speed > 0 ? int((total - received) / speed) : -1);
    }

    void localFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        // An empty source must still complete, with an empty copy and the SHA-1 of no data, and
        // not be taken for a failed read.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("several-chunks") << QByteArray(100000, 'q');
    }

    void localFile()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.bin"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out the buffered bytes; the downloader opens the file by its path and
        // would otherwise find it short.
        file.close();

        auto downloader = create(QUrl::fromLocalFile(source));
        QVERIFY(downloader->canDownload());
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        QCOMPARE(watch.completed, 1);
        // No target was set, so the downloader picked the name of the copy itself.
        QCOMPARE(fileContent(downloader->downloadedFileName()), content);
        QCOMPARE(downloader->sha1Sum(), sha1(content));
        // The name is copied first because the next step destroys the object that knows it. A copy
        // with a name of the downloader's own choosing must disappear together with it.
        const QString fetched = downloader->downloadedFileName();
        downloader.reset();
        QVERIFY2(!QFile::exists(fetched), "the fetched copy outlived its downloader");
    }

    void localFileErrors()
    {
        QTemporaryDir dir;
        auto missing = create(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.bin"))));
        // The answer is known before the start, yet download() is called all the same: it has to
        // report an abort and not leave the caller waiting.
        QVERIFY(!missing->canDownload());
        Watch watch(missing.get());
        missing->download();
        QVERIFY(finish(watch));
        // The message names the file without its folder, and errorString() must repeat what the
        // signal said.
        QCOMPARE(watch.error, QStringLiteral("Cannot open source file 'missing.bin' for reading."));
        QCOMPARE(missing->errorString(), watch.error);

        // The running test program serves as a source that surely exists, so the failure can come
        // from the target alone, whose folder was not created.
        auto unwritable = create(QUrl::fromLocalFile(QCoreApplication::applicationFilePath()));
        unwritable->setDownloadedFileName(dir.filePath(QStringLiteral("no/such/folder/out.bin")));
        Watch second(unwritable.get());
        unwritable->download();
        QVERIFY(finish(second));
        QCOMPARE(second.error, QStringLiteral("Cannot open destination file 'out.bin' for writing."));
    }

    // A full disk may only show when the last buffered bytes are flushed:
    // the download must fail then, not report a complete file.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("httpPath"); // empty: a local file of content
        QTest::addColumn<QByteArray>("content");
        // The 100 bytes fit into the file's write buffer, so the error waits for the flush. The
        // 100000 bytes of the next row outgrow it and fail during a write.
        QTest::newRow("file-fails-at-flush") << QString() << QByteArray(100, 'f');
        QTest::newRow("file-fails-at-write") << QString() << QByteArray(100000, 'f');
        QTest::newRow("http-fails-at-flush") << "plain" << QByteArray();
    }

    void fullDisk()
    {
        QFETCH(QString, httpPath);
        QFETCH(QByteArray, content);
        // On Linux this device can be opened for writing, but writes to it fail with the error for
        // a full disk. Systems without it skip the case.
        const QString full = QStringLiteral("/dev/full");
        if (!QFileInfo(full).isWritable())
            QSKIP("no writable /dev/full on this machine");
        QTemporaryDir dir;
        // Holds for the http row; the rows with an empty httpPath replace it below with the
        // address of a freshly written local file.
        QUrl url = m_http.url(httpPath);
        if (httpPath.isEmpty()) {
            QFile source(dir.filePath(QStringLiteral("source.bin")));
            QVERIFY(source.open(QIODevice::WriteOnly));
            source.write(content);
            source.close();
            url = QUrl::fromLocalFile(source.fileName());
        }
        auto downloader = create(url);
        downloader->setAutoRemoveDownloadedFile(false); // the target is a device node
        downloader->setDownloadedFileName(full);
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        QCOMPARE(watch.aborted, 1);
        // The quote after the path is optional in the pattern, so one check accepts a message that
        // quotes the file name and one that does not.
        QVERIFY2(watch.error.contains(QRegularExpression(QStringLiteral("Writing to .*/dev/full'? failed: "))),
            qPrintable(watch.error));
        QVERIFY(!downloader->isDownloaded());
        // After a failure the name is empty, so a caller cannot pick up the incomplete target as a
        // result.
        QVERIFY(downloader->downloadedFileName().isEmpty());
    }

    void resource_data()
    {
        QTest::addColumn<QString>("url");
        // With three slashes, dl is the first folder of the path. With two, the URL parser takes
        // dl as the host and leaves /data.bin as the path, so the downloader must join them again
        // to reach the same file.
        QTest::newRow("path form") << "resource:///dl/data.bin";
        QTest::newRow("host form") << "resource://dl/data.bin";
    }

    void resource()
    {
        QFETCH(QString, url);
        const QByteArray content(70000, 'r');
        // The function runs once per row, but resources stay registered for the whole process. The
        // static initialiser makes the second row reuse the first registration.
        static const bool registered = VnxTest::registerResourceFiles(QStringLiteral("/dl"),
            { { QStringLiteral("data.bin"), content } });
        QVERIFY(registered);
        // Another file where a host-less reading of the host form would look.
        static const bool decoy = VnxTest::registerResourceFiles(QStringLiteral("/"),
            { { QStringLiteral("data.bin"), "decoy" } });
        QVERIFY(decoy);
        auto downloader = create(QUrl(url));
        QVERIFY(downloader->canDownload());
        // The name is known before the download starts and is the resource path itself, not that
        // of a temporary copy.
        QCOMPARE(downloader->downloadedFileName(), QStringLiteral(":/dl/data.bin"));
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        QCOMPARE(watch.completed, 1);
        QCOMPARE(downloader->sha1Sum(), sha1(content));

        auto missing = create(QUrl(QStringLiteral("resource:///dl/none.bin")));
        Watch failed(missing.get());
        missing->download();
        QVERIFY(finish(failed));
        QVERIFY2(failed.error.startsWith(QStringLiteral("Could not read resource file \":/dl/none.bin\". Reason: ")),
            qPrintable(failed.error));
    }

    void http_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("chainEnd");
        QTest::addColumn<QByteArray>("content"); // empty: the download must fail
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("plain") << "plain" << 0 << QByteArray("plain content") << QString();
        QTest::newRow("relative-301") << "relative" << 0 << QByteArray("redirected content") << QString();
        QTest::newRow("body-without-length") << "nolength" << 0 << QByteArray(5000, 'x') << QString();
        // Ten hops are still followed to the content; the endless chain two rows down shows that
        // the eleventh is refused.
        QTest::newRow("ten-redirects-followed") << "ten" << 1000 << QByteArray("end of chain") << QString();
        QTest::newRow("redirect-loop") << "loop-a" << 0 << QByteArray() << "Redirect loop at";
        QTest::newRow("endless-chain") << "chain/0" << 0 << QByteArray() << "More than 10 redirects.";
        // Following this one would let a remote server make the client read a file from its own
        // disk.
        QTest::newRow("redirect-to-file-refused") << "to-file" << 0 << QByteArray() << "only http, https and ftp";
        QTest::newRow("404-xml-body") << "missing" << 0 << QByteArray() << "Not Found";
        QTest::newRow("403-xml-body") << "denied" << 0 << QByteArray() << "Forbidden";
        // The broken transfers give no errorPart, and contains() is true for an empty text. These
        // two rows therefore check that the download aborts, not how the message is worded.
        QTest::newRow("closed-mid-body") << "short" << 0 << QByteArray() << QString();
        QTest::newRow("reset-mid-body") << "reset" << 0 << QByteArray() << QString();
    }

    void http()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(QString, errorPart);
        QTemporaryDir dir;
        auto downloader = create(m_http.url(path));
        const QString target = dir.filePath(QStringLiteral("target.bin"));
        downloader->setDownloadedFileName(target);
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        // Empty content selects the failure branch, so a row for a successful download of an empty
        // file would need another marker.
        if (content.isEmpty()) {
            QCOMPARE(watch.aborted, 1);
            QVERIFY2(watch.error.contains(errorPart), qPrintable(watch.error));
            QVERIFY(!downloader->isDownloaded());
            // The target may be missing, in which case fileContent() gives its marker, or hold
            // part of a body. What is ruled out is a server's error page stored under the target's
            // name.
            QVERIFY2(!fileContent(target).contains("Error"), "an error body was saved as the file");
        } else {
            QVERIFY2(watch.completed == 1, qPrintable(watch.error));
            QCOMPARE(downloader->downloadedFileName(), target);
            QCOMPARE(fileContent(target), content);
            QCOMPARE(downloader->sha1Sum(), sha1(content));
            QCOMPARE(watch.statuses.last(), QStringLiteral("Download finished."));
        }
    }

    void basicAuthentication_data()
    {
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<bool>("completes");
        // The scripted answer is a refusal here, so a needless prompt would make this row fail
        // twice: by the count and by the download's end.
        QTest::newRow("stored-right-no-prompt") << "right" << false << 0 << true;
        QTest::newRow("stored-wrong-then-prompt") << "wrong" << true << 1 << true;
        QTest::newRow("nothing-stored-prompt") << "" << true << 1 << true;
        QTest::newRow("prompt-refused") << "wrong" << false << 1 << false;
    }

    void basicAuthentication()
    {
        QFETCH(QString, storedPassword);
        QFETCH(bool, accept);
        QFETCH(int, prompts);
        QFETCH(bool, completes);
        VnxTest::ScopedPrompt prompt;
        // One answer is enough, as no row expects more than one prompt. It has the right password
        // even where the stored one is wrong.
        prompt->answers.append({ accept, QStringLiteral("alice"), QStringLiteral("right") });

        auto downloader = create(m_http.url(QStringLiteral("secret")));
        // An empty password in the row means that no authenticator is set at all, which is why the
        // prompt is later expected to show no user name.
        if (!storedPassword.isEmpty()) {
            QAuthenticator stored;
            stored.setUser(QStringLiteral("alice"));
            stored.setPassword(storedPassword);
            downloader->setAuthenticator(stored);
        }
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        QCOMPARE(prompt->requests.size(), prompts);
        if (prompts) {
            const auto request = prompt->requests.first();
            QCOMPARE(request.kind, QStringLiteral("download"));
            // The description combines the realm sent by the server, in bold, with the host, so
            // the user can see who is asking. A stored user name is offered again after its
            // password failed.
            QCOMPARE(request.description, QStringLiteral("<b>Vault</b> at 127.0.0.1"));
            QCOMPARE(request.user, storedPassword.isEmpty() ? QString() : QStringLiteral("alice"));
        }
        if (completes) {
            QVERIFY2(watch.completed == 1, qPrintable(watch.error));
            QCOMPARE(fileContent(downloader->downloadedFileName()), QByteArray("secret content"));
            // Credentials typed into the prompt are announced through authenticatorChanged; stored
            // ones that worked are not.
            QCOMPARE(watch.enteredUser, prompts ? QStringLiteral("alice") : QString());
        } else {
            // Exactly one end: the refusal is not also a cancellation.
            QCOMPARE(watch.aborted, 1);
            QCOMPARE(watch.error, QStringLiteral("Authentication request canceled."));
        }
    }

    void credentialsStayWithTheirServer_data()
    {
        QTest::addColumn<bool>("inUrl");
        QTest::newRow("stored") << false;
        QTest::newRow("user-info-in-url") << true;
    }

    void credentialsStayWithTheirServer()
    {
        QFETCH(bool, inUrl);
        // The request for this path ends at the same server under the name localhost, while it
        // starts at 127.0.0.1. The differing host name is enough to make it another server for
        // credentials.
        QUrl url = m_http.url(QStringLiteral("cross"));
        if (inUrl)
            url.setUserInfo(QStringLiteral("alice:right"));
        auto downloader = create(url);
        QAuthenticator stored;
        stored.setUser(QStringLiteral("alice"));
        stored.setPassword(QStringLiteral("right"));
        // The account is given in one way per row, so that a leak can be traced to the stored
        // login or to the one in the URL.
        if (!inUrl)
            downloader->setAuthenticator(stored);
        m_http.output(); // what came before
        // The output keeps growing over the cases, so the checks below look at what was added
        // after this offset and cannot match lines of an earlier row.
        const int before = m_http.output().size();
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        QVERIFY2(watch.completed == 1, qPrintable(watch.error));
        QCOMPARE(fileContent(downloader->downloadedFileName()), QByteArray("open content"));
        // The server is a separate process and its log may arrive after the download has ended,
        // hence the wait.
        QTRY_VERIFY(m_http.output().mid(before).contains("open host=localhost"));
        const QByteArray log = m_http.output().mid(before);
        QVERIFY2(log.contains("auth=None"), log.constData());
    }

    void cancelEndsOnce()
    {
        auto downloader = create(m_http.url(QStringLiteral("stall")));
        Watch watch(downloader.get());
        downloader->download();
        // More than one speed report shows that the transfer is running while the server holds it
        // back, so it will not end on its own before the cancel.
        QTRY_VERIFY(downloader->property("url").isValid() && watch.speeds.size() > 1);
        downloader->cancelDownload();
        // The second call must stay without effect: a second canceled signal would raise ends() to
        // 2 and make finish() fail.
        downloader->cancelDownload();
        QVERIFY(finish(watch));
        QCOMPARE(watch.canceled, 1);
        QCOMPARE(watch.statuses.last(), QStringLiteral("Download canceled."));
        QVERIFY(!downloader->isDownloaded());
    }

    void cancelWhilePromptIsOpen()
    {
        VnxTest::ScopedPrompt prompt;
        // The answer is accepted and correct on purpose. If it overrode the cancel made while the
        // prompt is open, the download would complete and the case would fail.
        prompt->answers.append({ true, QStringLiteral("alice"), QStringLiteral("right") });
        auto downloader = create(m_http.url(QStringLiteral("secret")));
        FileDownloader *raw = downloader.get();
        prompt->duringRequest = [raw] { raw->cancelDownload(); };
        Watch watch(raw);
        downloader->download();
        QVERIFY(finish(watch));
        QCOMPARE(watch.canceled, 1);
        QCOMPARE(watch.completed, 0);
    }

    void errorTextsCarryNoPassword()
    {
        QUrl url = m_http.url(QStringLiteral("missing"));
        // Network errors tend to quote the address, and here the address contains the password,
        // which must be taken out before the text is shown.
        url.setUserInfo(QStringLiteral("bob:hunter2"));
        auto downloader = create(url);
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        QCOMPARE(watch.aborted, 1);
        QVERIFY2(!watch.error.contains(QStringLiteral("hunter2")), qPrintable(watch.error));
    }

    void tlsCertificate()
    {
        VnxTest::NginxServer nginx;
        QVERIFY2(nginx.start(QString(), true), qPrintable(nginx.errorText()));
        QVERIFY(nginx.writeFile(QStringLiteral("Updates.xml"), "<Updates/>"));
        const QUrl url = nginx.url(QStringLiteral("Updates.xml"), QStringLiteral("https"));
        {
            // The server's certificate is signed by itself and not yet trusted, so the first
            // attempt must abort and say so.
            auto downloader = create(url);
            Watch watch(downloader.get());
            downloader->download();
            QVERIFY(finish(watch));
            QCOMPARE(watch.aborted, 1);
            QVERIFY2(watch.error.contains(QStringLiteral("self-signed"), Qt::CaseInsensitive), qPrintable(watch.error));
        }
        // Trusted through the toolkit's configuration, the same server passes.
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        // The default configuration belongs to the whole process, and a failing check returns from
        // the function early. The guard puts the old one back on either way out, so later cases
        // are not affected.
        const auto restore = qScopeGuard([&saved] { QSslConfiguration::setDefaultConfiguration(saved); });
        QSslConfiguration trusting = saved;
        // This replaces the list of authorities and does not add to it: for the following
        // downloads the server's own certificate is the one that counts. It is set before the
        // downloader is created.
        trusting.setCaCertificates(QSslCertificate::fromPath(nginx.certificatePath()));
        QSslConfiguration::setDefaultConfiguration(trusting);
        auto downloader = create(url);
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        QVERIFY2(watch.completed == 1, qPrintable(watch.error));
        QCOMPARE(fileContent(downloader->downloadedFileName()), QByteArray("<Updates/>"));

        // A secure server that sends the client to plain http is not followed.
        VnxTest::NginxServer redirecting;
        // The placeholder becomes the plain http address of the Python server, so the redirect
        // leads from an encrypted connection to an open one.
        QVERIFY2(redirecting.start(QStringLiteral("    location = /down { return 301 %1; }\n")
            .arg(m_http.url(QStringLiteral("plain")).toString()), true), qPrintable(redirecting.errorText()));
        // The list is replaced once more, now with the second server's certificate. Without this
        // step the download would fail at the handshake and never reach the redirect under test.
        trusting.setCaCertificates(QSslCertificate::fromPath(redirecting.certificatePath()));
        QSslConfiguration::setDefaultConfiguration(trusting);
        auto downgrade = create(redirecting.url(QStringLiteral("down"), QStringLiteral("https")));
        Watch refused(downgrade.get());
        downgrade->download();
        QVERIFY(finish(refused));
        QVERIFY2(refused.error.contains(QStringLiteral("leaves a secure connection")), qPrintable(refused.error));
    }

    void rateLimitedTransfer()
    {
        VnxTest::NginxServer nginx;
        const QString htpasswd = nginx.writeHtpasswd(QStringLiteral("carol"), QStringLiteral("pw"));
        QVERIFY2(nginx.start(QStringLiteral("    limit_rate 200k;\n    auth_basic \"Slow\";\n"
                                            "    auth_basic_user_file %1;\n").arg(htpasswd)),
            qPrintable(nginx.errorText()));
        // At 200 KiB per second, 8 MiB take about 41 seconds. That leaves ample time to watch the
        // transfer and cancel it long before its end.
        QVERIFY(nginx.writeSizedFile(QStringLiteral("big.bin"), 8 * 1024 * 1024));
        auto downloader = create(nginx.url(QStringLiteral("big.bin")));
        QAuthenticator stored;
        stored.setUser(QStringLiteral("carol"));
        stored.setPassword(QStringLiteral("pw"));
        downloader->setAuthenticator(stored);
        Watch watch(downloader.get());
        downloader->download();
        // Speed and estimate show while it runs; a cancel ends it at once.
        QTRY_VERIFY_WITH_TIMEOUT(!watch.estimates.isEmpty() && watch.estimates.last() > 5, 20000);
        // The bounds lie far around the limit of 200 KiB per second, so uneven delivery does not
        // fail the test, while a wrong unit would.
        QVERIFY(watch.speeds.last() > 50 * 1024 && watch.speeds.last() < 2 * 1024 * 1024);
        QVERIFY2(watch.statuses.last().contains(QStringLiteral(" of 8.00 MiB")), qPrintable(watch.statuses.last()));
        downloader->cancelDownload();
        QVERIFY(finish(watch));
        QCOMPARE(watch.canceled, 1);
        QCOMPARE(watch.completed, 0);
    }

    void ftp_data()
    {
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<bool>("promptAnswers");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<bool>("completes");
        // Nothing is stored and the scripted answer is a refusal, so this row passes only if the
        // anonymous login is tried without a prompt.
        QTest::newRow("anonymous") << true << QString() << false << 0 << true;
        QTest::newRow("stored-credentials") << false << "secret" << false << 0 << true;
        QTest::newRow("wrong-stored-then-prompt") << false << "wrong" << true << 1 << true;
        QTest::newRow("prompt-refused-fails") << false << "wrong" << false << 1 << false;
    }

    void ftp()
    {
        QFETCH(bool, anonymous);
        QFETCH(QString, storedPassword);
        QFETCH(bool, promptAnswers);
        QFETCH(int, prompts);
        QFETCH(bool, completes);
        VnxTest::FtpServer server;
        const QByteArray content(40000, 'f');
        // The server knows one account, and the last argument decides whether it also accepts
        // anonymous logins.
        QVERIFY2(server.start({ { QStringLiteral("repo/data.bin"), content } }, QStringLiteral("dave"),
            QStringLiteral("secret"), anonymous), qPrintable(server.errorText()));
        VnxTest::ScopedPrompt prompt;
        prompt->answers.append({ promptAnswers, QStringLiteral("dave"), QStringLiteral("secret") });
        auto downloader = create(server.url(QStringLiteral("repo/data.bin"), QStringLiteral("ftp")));
        if (!storedPassword.isEmpty()) {
            QAuthenticator stored;
            stored.setUser(QStringLiteral("dave"));
            stored.setPassword(storedPassword);
            downloader->setAuthenticator(stored);
        }
        Watch watch(downloader.get());
        downloader->download();
        QVERIFY(finish(watch));
        QCOMPARE(prompt->requests.size(), prompts);
        // The refused row must not complete, and it has to give some error text; its wording is
        // left open.
        QCOMPARE(watch.completed, completes ? 1 : 0);
        if (completes)
            QCOMPARE(downloader->sha1Sum(), sha1(content));
        else
            QVERIFY(!watch.error.isEmpty());
    }
};

// The moc include below is needed because the class with Q_OBJECT is defined in a source file: its
// generated code has to be compiled where the class is visible.
VNX_TEST_MAIN_CORE(tst_FileDownloaders)
#include "tst_filedownloaders.moc"
