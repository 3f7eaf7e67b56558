/*
 * Runs download and unzip tasks in the background and checks the results or exceptions that come
 * back through their futures. waitFor() starts a task and keeps the event loop running until it
 * ends; download() and runUnzip() turn the outcome into plain values, so the cases compare data
 * and need no exception handling of their own. The HTTP server, its request log and the payload
 * are set up once in initTestCase(). Targets go to the folder out, which cleanup() empties after
 * each row, so rows may reuse file names.
 */
#include "repositories/downloadfiletask.h"
#include "repositories/filetaskobserver.h"
#include "repositories/unziptask.h"

#include "support/repositorywriter.h"
#include "testfiles.h"
#include "testserver.h"
#include "testservers.h"
#include "vnxtest.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QScopeGuard>

using namespace Varnix;

namespace {

// What a task delivered to the waiting side.
struct Outcome
{
    // Stays empty when the task throws, since reading the results is what raises the exception.
    QList<FileTaskResult> results;
    QString error;          // message of the exception, empty when none
    int authType = -1;      // AuthenticationRequiredException::Type, -1 when none
    // The item carried by the exception, with which a caller could ask for credentials and try
    // again.
    FileTaskItem authItem;
    // After a timeout this stays false and error is empty as well, so an empty error alone does
    // not prove success.
    bool finished = false;
};

// The future is handed back through the pointer so that the caller can read its results, or cancel
// it after a timeout. T is deduced from that argument and names the task's result type.
template <typename T, typename Task>
bool waitFor(Task *task, QFuture<T> *future, int timeoutMs = 30000)
{
    QFutureWatcher<T> watcher;
    // The spy is connected before the watcher gets its future, so that even a task which ends at
    // once is counted.
    QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
    *future = startTask<T>(task);
    watcher.setFuture(*future);
    // The watcher delivers its signal through the event loop of this thread. qWaitFor() keeps that
    // loop running, where a blocking wait on the future would hold the signal back.
    return QTest::qWaitFor([&] { return finished.count() > 0; }, timeoutMs);
}

Outcome download(const QList<FileTaskItem> &items, int timeoutMs = 30000)
{
    Outcome outcome;
    // The task lives on this stack while a worker uses it, so the function must not return before
    // the worker is done.
    DownloadFileTask task(items);
    QFuture<FileTaskResult> future;
    outcome.finished = waitFor(&task, &future, timeoutMs);
    if (!outcome.finished) {
        // After a timeout the task is told to stop and then waited for; returning straight away
        // would destroy it under the running worker.
        future.cancel();
        future.waitForFinished();
        return outcome;
    }
    try {
        // results() rethrows in this thread the exception that the worker stored in the future.
        outcome.results = future.results();
    } catch (const AuthenticationRequiredException &e) {
        outcome.error = e.message();
        // The type is kept next to the message, because cases tell a request for a login from a
        // plain failure by it; -1 means that no login was asked for.
        outcome.authType = int(e.type());
        outcome.authItem = e.taskItem();
    } catch (const TaskException &e) {
        outcome.error = e.message();
    }
    return outcome;
}

// Gives an empty text for success and the message of the exception for a failure. The timeout has
// its own marker, which matches neither an empty text nor the expected messages.
QString runUnzip(const QString &archive, const QString &target)
{
    UnzipArchiveTask task(archive, target);
    QFuture<void> future;
    if (!waitFor(&task, &future))
        return QStringLiteral("<timeout>");
    try {
        // A void future has no results to read, so waiting for it is the step that rethrows the
        // stored exception.
        future.waitForFinished();
    } catch (const UnzipArchiveException &e) {
        return e.message();
    }
    return QString();
}

FileTaskItem itemWithCredentials(const QString &source, const QString &target,
    const QString &user, const QString &password)
{
    FileTaskItem item(source, target);
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    // The account travels as a QVariant under the Authenticator role of the item. An empty user
    // name is stored too, which is how the row without credentials is made.
    item.insert(Authenticator, QVariant::fromValue(authenticator));
    return item;
}

} // namespace

class tst_FileTasks : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    // Declared after m_root, so it is destroyed before it, and the served folder is not removed
    // while the server object still exists.
    std::unique_ptr<TestServer> m_server;
    QString m_log; // the requests the server saw, one per line
    QByteArray m_payload;

    // Placing targets under out/ is what lets cleanup() remove them; a file written elsewhere has
    // to be deleted by its own case.
    QString target(const QString &name) const { return m_root.filePath(QLatin1String("out/") + name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The numbers make 108890 bytes in which no stretch repeats as a whole, so a lost, doubled
        // or misplaced block changes the content and shows up in the comparison.
        for (int i = 0; i < 20000; ++i)
            m_payload += QByteArray::number(i) + ' ';
        QVERIFY(VnxTest::writeTestFile(m_root.filePath(QStringLiteral("srv/file.bin")), m_payload));
        QVERIFY(VnxTest::writeTestFile(m_root.filePath(QStringLiteral("srv/Updates.xml")), "<Updates/>"));
        // cleanup() recreates this folder after a case, so the first case needs it made here.
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("out"))));
        m_log = m_root.filePath(QStringLiteral("requests.log"));
        m_server.reset(new TestServer(m_root.filePath(QStringLiteral("srv")), m_log));
        QVERIFY2(m_server->isRunning(), "the test HTTP server did not start");
    }

    // Runs after each data row. Without it a file left by one row could satisfy the next, as the
    // rows of transfers() share one target name.
    void cleanup()
    {
        QDir(m_root.filePath(QStringLiteral("out"))).removeRecursively();
        QDir().mkpath(m_root.filePath(QStringLiteral("out")));
    }

    void taskData()
    {
        registerFileTaskMetaTypes();
        // The lookup goes by name, so the types must be registered with exactly these spellings,
        // namespace included.
        for (const char *name : { "Varnix::FileTaskItem", "Varnix::FileTaskResult",
                "Varnix::TaskException", "QAuthenticator" }) {
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
        }

        FileTaskItem item(QStringLiteral("http://a/b"), QStringLiteral("/t"));
        item.insert(UserRole, 42);
        // The copy may share its data with the original until it is changed. The insert below must
        // then split them, or the original's source would change as well.
        FileTaskItem copy = item;
        copy.insert(SourceFile, QStringLiteral("http://c/d"));
        QCOMPARE(item.source(), QStringLiteral("http://a/b")); // copies detach
        // A role that was not set yields an invalid QVariant, which is how it can be told from one
        // set to an empty value.
        QVERIFY(!item.value(Checksum).isValid());

        const FileTaskResult result(QStringLiteral("/t"), "\x01\x02", item);
        QCOMPARE(result.target(), QStringLiteral("/t"));
        QCOMPARE(result.checksum(), QByteArray("\x01\x02"));
        QCOMPARE(result.taskItem().value(UserRole).toInt(), 42);

        // Exceptions keep their type through the future's store.
        AuthenticationRequiredException e(AuthenticationRequiredException::Type::Proxy, "m");
        e.setFileTaskItem(item);
        // Mirrors what a future does with an exception: clone() makes the stored copy, and raise()
        // throws it again elsewhere. If a class left these two to its base, it would arrive as the
        // base type, and its type and item would be lost.
        std::unique_ptr<QException> clone(e.clone());
        try {
            clone->raise();
            QFAIL("raise returned");
        } catch (const AuthenticationRequiredException &caught) {
            QCOMPARE(caught.type(), AuthenticationRequiredException::Type::Proxy);
            QCOMPARE(caught.taskItem().value(UserRole).toInt(), 42);
        }
    }

    void progressText_data()
    {
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("text");
        const qint64 MiB = 1024 * 1024;
        QTest::newRow("half-at-512k") << 3 * MiB / 2 << 3 * MiB << qint64(512 * 1024)
            << "1.50 of 3.00 MiB (512.00 KiB/sec) - 3 second(s) remaining.";
        // The units differ, so both are written out, unlike in the row above. A speed of zero
        // allows no estimate.
        QTest::newRow("units-differ") << qint64(512) << 2 * MiB << qint64(0)
            << "512.00 bytes of 2.00 MiB (0.00 bytes/sec) - unknown time remaining.";
        // The total of -1 marks an unknown size: the speed is known, but without a total there is
        // still no remaining time.
        QTest::newRow("size-unknown") << qint64(2048) << qint64(-1) << qint64(100)
            << "2.00 KiB received. (100.00 bytes/sec) - unknown time remaining.";
        // With neither bytes nor a total the text starts directly with the speed, without a
        // leading space.
        QTest::newRow("nothing-yet") << qint64(0) << qint64(0) << qint64(0)
            << "(0.00 bytes/sec) - unknown time remaining.";
    }

    void progressText()
    {
        QFETCH(qint64, transferred);
        QFETCH(qint64, total);
        QFETCH(qint64, speed);
        QFETCH(QString, text);
        QCOMPARE(FileTaskObserver::progressText(transferred, total, speed), text);
    }

    void remainingTime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59s") << qint64(59) << " - 59 second(s) remaining.";
        // Less than a second is shown as 1, so the text does not claim 0 seconds for a running
        // transfer.
        QTest::newRow("under-a-second") << qint64(0) << " - 1 second(s) remaining.";
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds, and next to hours and minutes the
        // seconds are left out.
        QTest::newRow("hour-minutes-no-seconds") << qint64(3725) << " - 1 hour(s), 2 minute(s) remaining.";
        // A full hour has no minutes to show, so the text ends with the minimum of 1 second.
        QTest::newRow("whole-hour") << qint64(3600) << " - 1 hour(s), 1 second(s) remaining.";
        // Two days plus 120 seconds: the hours are zero and are skipped, not written as 0.
        QTest::newRow("days") << qint64(2 * 86400 + 120) << " - 2 day(s), 2 minute(s) remaining.";
    }

    void remainingTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(FileTaskObserver::remainingTimeText(seconds), text);
    }

    void observerCounts()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        // With the size unannounced, progress stays at 0 even though 10 bytes have arrived, as
        // there is nothing to divide by.
        observer.setBytesToTransfer(-1);
        observer.addBytesTransferred(10);
        QCOMPARE(observer.progressValue(), 0); // unannounced size
        observer.setBytesToTransfer(40);
        // The earlier 10 bytes still count after the size becomes known: 10 of 40 are 25 percent.
        QCOMPARE(observer.progressValue(), 25);
        observer.addBytesTransferred(100);
        // Now 110 bytes stand against 40 announced. The value falls back to 0 and is neither 275
        // nor capped at 100.
        QCOMPARE(observer.progressValue(), 0); // more than announced
        observer.addChecksumData("abc");
        // This is the well-known SHA-1 test value for abc. It also shows that counting transferred
        // bytes does not feed the checksum: that takes its own call.
        QCOMPARE(observer.checksum().toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
        observer.addSample(1000);
        // The speed need not be there right after the sample, so the check is repeated while
        // events are processed.
        QTRY_VERIFY(observer.currentSpeed() > 0);
    }

    void noItems()
    {
        // Without items no transfer will ever report an end, so the task has to finish by itself,
        // without results and without an error.
        const Outcome outcome = download({});
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error.isEmpty());
        QVERIFY(outcome.results.isEmpty());
    }

    void transfers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QString>("error");  // start of the message; empty: success
        // The expected checksum is given to an item as lower-case hex text, while a result carries
        // the raw 20 bytes.
        const QByteArray sum = QCryptographicHash::hash(m_payload, QCryptographicHash::Sha1).toHex();
        QTest::newRow("plain") << "file.bin" << QByteArray() << QString();
        QTest::newRow("checksum-matches") << "file.bin" << sum << QString();
        // Without an announced length the size cannot prove that the file is complete, so this row
        // relies on the checksum as well.
        QTest::newRow("no-length") << "nolength/file.bin" << sum << QString();
        // The digits stand for the same bytes, but the comparison is by text, so a checksum in
        // upper case counts as a mismatch.
        QTest::newRow("checksum-upper-case") << "file.bin" << sum.toUpper() << "Checksum mismatch detected";
        // Forty characters are the right length for a SHA-1 in hex, so it is the value that is
        // rejected and not the form.
        QTest::newRow("checksum-differs") << "file.bin" << QByteArray(40, 'a') << "Checksum mismatch detected";
        QTest::newRow("truncated") << "truncate/file.bin" << sum << "Network error while downloading";
        QTest::newRow("error-404") << "missing.bin" << QByteArray() << "Network error while downloading";
        QTest::newRow("xml-error-403") << "status/403/file.bin" << QByteArray() << "Network error while downloading";
        QTest::newRow("redirect-relative") << "redirect/3/file.bin" << sum << QString();
        // Three redirects pass in the row above, eleven are too many.
        QTest::newRow("redirect-limit") << "redirect/11/file.bin" << QByteArray() << "Too many redirects";
    }

    void transfers()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, checksum);
        QFETCH(QString, error);
        FileTaskItem item(m_server->url(path), target(QStringLiteral("file.bin")));
        // The role is set even when the row has no checksum. An empty value then means that there
        // is nothing to compare, as the first row shows.
        item.insert(Checksum, checksum);
        const Outcome outcome = download({ item });
        QVERIFY(outcome.finished);
        // For the successful rows startsWith() is given an empty text and is true for whatever
        // message came. A failure there is caught by the count of results below.
        QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
        if (!error.isEmpty())
            return;
        QCOMPARE(outcome.results.count(), 1);
        QCOMPARE(outcome.results.first().target(), target(QStringLiteral("file.bin")));
        QCOMPARE(VnxTest::fileContents(target(QStringLiteral("file.bin"))), m_payload);
        QCOMPARE(outcome.results.first().checksum(),
            QCryptographicHash::hash(m_payload, QCryptographicHash::Sha1));
    }

    // A download without a target goes to a temporary file; where none can
    // be made (here TMPDIR names a file), the error says where it was to be.
    void temporaryFileCannotBeMade()
    {
        // qgetenv() gives an empty value both for an unset variable and for an empty one, so
        // whether it was set is remembered separately in order to restore the exact state.
        const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray saved = qgetenv("TMPDIR");
        // A failing check leaves the function early; the guard restores the variable on that way
        // too, as later cases need a working temporary folder.
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("TMPDIR", saved);
            else
                qunsetenv("TMPDIR");
        });
        const QString notAFolder = m_root.filePath(QStringLiteral("srv/file.bin"));
        // On Unix, Qt takes the temporary folder from TMPDIR. A path below a regular file cannot
        // be created, whatever rights the user running the test has.
        qputenv("TMPDIR", QFile::encodeName(notAFolder));
        const Outcome outcome = download({ FileTaskItem(m_server->url(QStringLiteral("file.bin"))) });
        QVERIFY(outcome.finished);
        QVERIFY2(outcome.error.startsWith(QStringLiteral("Could not open target '%1/")
            .arg(notAFolder)), qPrintable(outcome.error));
    }

    // A server's error page for an Updates.xml is no Updates.xml: the result
    // names no file, so the metadata job fails instead of reading it.
    void updatesXmlErrorBody_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("arrives");
        // The query follows the file name, so Updates.xml has to be recognised in an address that
        // does not end with it.
        QTest::newRow("ok") << "Updates.xml?x=1" << true;
        QTest::newRow("404-html") << "sub/Updates.xml?x=1" << false;
        QTest::newRow("403-xml") << "status/403/Updates.xml?x=1" << false;
    }

    void updatesXmlErrorBody()
    {
        QFETCH(QString, path);
        QFETCH(bool, arrives);
        const Outcome outcome = download({ FileTaskItem(m_server->url(path)) });
        // In transfers() the same two statuses raise an exception. For this file name the task
        // must finish normally and signal the failure by an empty target.
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.count(), 1);
        const QString file = outcome.results.first().target();
        QCOMPARE(!file.isEmpty(), arrives);
        if (arrives) {
            QCOMPARE(VnxTest::fileContents(file), QByteArray("<Updates/>"));
            // No target was given, so the file lies outside out/, where cleanup() would not find
            // it.
            QFile::remove(file);
        }
    }

    // More items than the task keeps open at once: every one arrives in its
    // own file, and a failure among the later ones still ends the task.
    void manyItems_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("failure"); // the source of item 70; empty: none fails
        QTest::addColumn<QString>("error");
        QTest::newRow("http") << false << QString() << QString();
        QTest::newRow("file-scheme") << true << QString() << QString();
        QTest::newRow("missing-among-later") << false << m_server->url(QStringLiteral("missing.bin"))
            << "Network error while downloading";
        // The bracket of the IPv6 address is not closed, which makes the URL invalid before a
        // connection is tried.
        QTest::newRow("invalid-among-later") << false << "http://[::1" << "Invalid source 'http://[::1'";
    }

    void manyItems()
    {
        QFETCH(bool, local);
        QFETCH(QString, failure);
        QFETCH(QString, error);
        // The number is chosen to exceed what the task runs in parallel, and item 70 comes late
        // enough to be started when earlier ones have finished.
        const int count = 100;
        const QString source = local
            ? QUrl::fromLocalFile(m_root.filePath(QStringLiteral("srv/file.bin"))).toString()
            : m_server->url(QStringLiteral("file.bin"));
        QList<FileTaskItem> items;
        // Items get the targets 0 to 99. In the failing rows the source is replaced for i == 70
        // alone, so the others would succeed.
        for (int i = 0; i < count; ++i) {
            items.append(FileTaskItem(i == 70 && !failure.isEmpty() ? failure : source,
                target(QString::number(i))));
        }
        const Outcome outcome = download(items, 60000);
        QVERIFY(outcome.finished);
        QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
        if (!error.isEmpty())
            return;
        QCOMPARE(outcome.results.count(), count);
        QSet<QString> targets;
        for (const FileTaskResult &result : outcome.results) {
            // A set drops duplicates, so its size at the end shows whether two results named the
            // same file, which comparing the contents could not reveal as the items have the same
            // source.
            targets.insert(result.target());
            QCOMPARE(VnxTest::fileContents(result.target()), m_payload);
        }
        QCOMPARE(targets.count(), count);
    }

    void invalidSourceStopsLaterItems()
    {
        const QString later = target(QStringLiteral("later.bin"));
        // The broken item stands first; the valid one behind it must not be started any more once
        // the error is found.
        const Outcome outcome = download({ FileTaskItem(QStringLiteral("http://[::1"), target("a")),
            FileTaskItem(m_server->url(QStringLiteral("file.bin")), later) });
        QVERIFY(outcome.error.startsWith(QLatin1String("Invalid source 'http://[::1'")));
        // Gives a transfer that was started by mistake the time to create its file before its
        // absence is checked.
        QTest::qWait(200);
        QVERIFY(!QFile::exists(later));
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("error");
        // The server redirects to the address written after the question mark, so a row can choose
        // the destination.
        const QString goTo = m_server->url(QStringLiteral("goto?"));
        QTest::newRow("a-to-b") << goTo + m_server->url(QStringLiteral("file.bin")) << QString();
        // A -> B -> A -> B: the item's own URL is not in the chain, so B is
        // the first one met twice.
        QTest::newRow("loop") << m_server->url(QStringLiteral("loop/a"))
            << QString("Redirect loop detected '%1'.").arg(m_server->url(QStringLiteral("loop/b")));
        // The refusal names both ends of the redirect. If it were followed, a server could have a
        // local file of the client delivered as the download.
        QTest::newRow("to-file-scheme") << goTo + QStringLiteral("file:///etc/passwd")
            << QString("Redirect from '%1' to 'file:///etc/passwd' refused.")
                   .arg(goTo + QStringLiteral("file:///etc/passwd"));
    }

    void redirects()
    {
        QFETCH(QString, first);
        QFETCH(QString, error);
        const Outcome outcome = download({ FileTaskItem(first, target(QStringLiteral("r.bin"))) });
        // Compares the whole message, so the rows without an error also prove that none occurred.
        QCOMPARE(outcome.error, error);
        if (!error.isEmpty())
            return;
        QCOMPARE(outcome.results.count(), 1);
        // The item in the result carries the final address and not the one that was asked for
        // first.
        QCOMPARE(outcome.results.first().taskItem().source(), m_server->url(QStringLiteral("file.bin")));
        QCOMPARE(VnxTest::fileContents(target(QStringLiteral("r.bin"))), m_payload);
    }

    void serverCredentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << "user" << "secret" << true;
        // A wrong password must end in an exception; sending it again each time the server asks
        // would keep the task going without end.
        QTest::newRow("wrong-asked-twice") << "user" << "wrong" << false;
        QTest::newRow("none") << QString() << QString() << false;
    }

    void serverCredentials()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        FileTaskItem item = itemWithCredentials(m_server->url(QStringLiteral("auth/file.bin")),
            target(QStringLiteral("a.bin")), user, password);
        // A value of the caller's own. Finding it in the exception shows that the item comes back
        // with its roles intact, so the caller can match it to what it asked for.
        item.insert(UserRole, QStringLiteral("repo"));
        const Outcome outcome = download({ item });
        if (accepted) {
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(VnxTest::fileContents(target(QStringLiteral("a.bin"))), m_payload);
            return;
        }
        QCOMPARE(outcome.authType, int(AuthenticationRequiredException::Type::Server));
        // The message holds the realm and the host, ready to be shown in a login prompt; the realm
        // is also filled into the authenticator of the returned item.
        QCOMPARE(outcome.error, QStringLiteral("Test Realm at 127.0.0.1"));
        QCOMPARE(outcome.authItem.value(UserRole).toString(), QStringLiteral("repo"));
        QCOMPARE(outcome.authItem.value(Authenticator).value<QAuthenticator>().realm(),
            QStringLiteral("Test Realm"));
    }

    // Credentials for one host never travel to another after a redirect.
    void crossHostRedirectDropsCredentials()
    {
        const QString other = m_server->url(QStringLiteral("auth/file.bin"), QStringLiteral("localhost"));
        // The account would be accepted at the destination. If it were sent along, the download
        // would succeed and the expected request for a login would not come.
        const FileTaskItem item = itemWithCredentials(m_server->url(QStringLiteral("goto?")) + other,
            target(QStringLiteral("x.bin")), QStringLiteral("user"), QStringLiteral("secret"));
        const Outcome outcome = download({ item });
        QCOMPARE(outcome.authType, int(AuthenticationRequiredException::Type::Server));
        // The returned item must not hold the old account either, or a retry with it would hand
        // the account to the second host.
        QVERIFY(!outcome.authItem.value(Authenticator).value<QAuthenticator>().user().size());
    }

    // The network layer logs in to FTP once with the URL's account: the
    // item's account must reach that first login.
    void ftpAccount_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << "ftp-secret" << true;
        QTest::newRow("wrong") << "wrong" << false;
    }

    void ftpAccount()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        // Trying the import tells whether the FTP module is installed; a machine without it skips
        // the case and does not fail it.
        if (VnxTest::run(VnxTest::python(), { QStringLiteral("-c"), QStringLiteral("import pyftpdlib") }) != 0)
            QSKIP("python3 with pyftpdlib (package python3-pyftpdlib) is needed");
        VnxTest::FtpServer server;
        // The last argument turns anonymous access off, so the transfer depends on the item's
        // account.
        QVERIFY2(server.start({ { QStringLiteral("file.bin"), m_payload } }, QStringLiteral("user"),
                     QStringLiteral("ftp-secret"), false),
            qPrintable(server.errorText()));
        const Outcome outcome = download({ itemWithCredentials(
            server.url(QStringLiteral("file.bin"), QStringLiteral("ftp")).toString(),
            target(QStringLiteral("f.bin")), QStringLiteral("user"), password) });
        QVERIFY(outcome.finished);
        if (accepted) {
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(VnxTest::fileContents(target(QStringLiteral("f.bin"))), m_payload);
        } else {
            // A refused FTP login is reported in the same way as one over HTTP, so callers need
            // one path for both.
            QCOMPARE(outcome.authType, int(AuthenticationRequiredException::Type::Server));
            // The account takes part in the login address, so the message must be checked for the
            // password.
            QVERIFY2(!outcome.error.contains(password), qPrintable(outcome.error));
        }
    }

    // A refused handshake names why the peer was not trusted.
    void untrustedCertificateReason()
    {
        // The nginx binary is often in a system folder outside the search path of a normal user,
        // hence the second look.
        if (!VnxTest::haveProgram(QStringLiteral("nginx")) && !QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")))
            QSKIP("nginx (package nginx-light) is needed");
        VnxTest::NginxServer server;
        QVERIFY2(server.start(QString(), true), qPrintable(server.errorText()));
        QVERIFY(server.writeFile(QStringLiteral("file.bin"), m_payload));
        const Outcome outcome = download({ FileTaskItem(
            server.url(QStringLiteral("file.bin"), QStringLiteral("https")).toString(), target(QStringLiteral("t.bin"))) });
        // The general handshake failure would not tell the user what to do, so the reason given
        // for the certificate has to be part of the message.
        QVERIFY2(outcome.error.contains(QLatin1String("The certificate is self-signed, and untrusted")),
            qPrintable(outcome.error));
        // A refused connection must not leave an empty file that could pass for a download.
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("t.bin"))));
    }

    void cancelStalledTransfer()
    {
        // download() cannot be used here, since it waits for the end; this case needs the future
        // while the transfer is still open.
        DownloadFileTask task({ FileTaskItem(m_server->url(QStringLiteral("stall/file.bin")),
            target(QStringLiteral("s.bin"))) });
        QFutureWatcher<FileTaskResult> watcher;
        QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
        QFuture<FileTaskResult> future = startTask<FileTaskResult>(&task);
        watcher.setFuture(future);
        // Cancelled once the server stalls on the request, not after a guess.
        QVERIFY(QTest::qWaitFor([this] {
            // The log entry proves that the request has reached the server, so the cancel hits an
            // open transfer and not a task that has yet to start.
            return VnxTest::fileContents(m_log).contains("/stall/");
        }, 10000));
        // The server will not complete the answer, so the finished signal below can come from the
        // cancel alone.
        future.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, 10000);
        // The future may report its end slightly before the worker has returned. The task is on
        // this stack, so the pool must be idle before the function leaves.
        QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0, 10000);
    }

    void unzip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("good") << "good" << QString();
        // The placeholder is filled with the archive's path when the message is compared, as that
        // path differs per run.
        QTest::newRow("missing") << "missing" << "Could not open %1 for reading. Error: ";
        QTest::newRow("dotdot-entry") << "dotdot" << "Error while extracting '%1': ";
        QTest::newRow("truncated") << "truncated" << "Error while extracting '%1': ";
    }

    void unzip()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString archive = target(kind + QLatin1String(".7z"));
        const QString folder = target(kind);
        // The other two kinds are left out on purpose: one needs the file to be absent, the other
        // gets a specially built archive below.
        if (kind == QLatin1String("good") || kind == QLatin1String("truncated")) {
            QVERIFY(VnxTest::write7z(archive, { { "pkg/installscript.qs", "// script" },
                { "pkg/data.bin", m_payload } }).isEmpty());
        }
        if (kind == QLatin1String("truncated")) {
            QFile file(archive);
            // A 7z archive keeps its list of entries at the end, so cutting it in half removes
            // that list and the start alone cannot be extracted.
            QVERIFY(file.resize(file.size() / 2));
        }
        if (kind == QLatin1String("dotdot")) {
            // The archive is made through the repository writer, which packs the metadata files of
            // a package. The entry's name climbs two folders up, out of the extraction folder.
            VnxTest::TestRepository repo;
            VnxTest::TestPackage package;
            package.name = QStringLiteral("pkg");
            package.metaFiles.insert(QStringLiteral("../../evil.txt"), "x");
            repo.packages << package;
            QVERIFY(VnxTest::writeRepository(target(QStringLiteral("repo")), repo).isEmpty());
            // The package sets no version, so the archive's name carries the default 1.0.0.
            QVERIFY(QFile::copy(target(QStringLiteral("repo/pkg/1.0.0meta.7z")), archive));
        }
        const QString message = runUnzip(archive, folder);
        // Success requires an empty message, tested on its own since startsWith() with an empty
        // text would accept whatever came. Failures compare the beginning, as the rest is the
        // extractor's own wording.
        QVERIFY2(error.isEmpty() ? message.isEmpty() : message.startsWith(error.arg(archive)),
            qPrintable(message));
        if (error.isEmpty()) {
            QCOMPARE(VnxTest::fileContents(folder + QLatin1String("/pkg/data.bin")), m_payload);
        }
        // The archive is unpacked to out/dotdot. Two steps up from there is the root folder, and
        // two steps up from a pkg folder inside it is out, so both places are checked for the
        // escaped file.
        QVERIFY(!QFile::exists(target(QStringLiteral("evil.txt"))));
        QVERIFY(!QFile::exists(m_root.filePath(QStringLiteral("evil.txt"))));
    }
};

VNX_TEST_MAIN_CORE(tst_FileTasks)

#include "tst_filetasks.moc"
