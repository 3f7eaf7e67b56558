/*
 * Runs DownloadArchivesJob against a small repository of two packages, reached by file URLs or
 * through the local HTTP server, and checks error, progress, requests and questions asked.
 * runJob() drives one job to its end and returns a Run; FakeCore answers what the job asks of its
 * surroundings. The repository and server are built once, while init() gives each row a new core,
 * empty target folders, an empty request log and Cancel as the answer to download errors. A test
 * that damages a .sha1 file must mend it, since later rows read the same repository.
 */
#include "repositories/downloadarchivesjob.h"
#include "repositories/filedownloaders.h"

#include "foundation/retryquestion.h"
#include "gui/messageboxhandler.h"

#include "support/repositorywriter.h"
#include "fixtures.h"
#include "scriptedcredentialsprompt.h"
#include "testfiles.h"
#include "testserver.h"
#include "vnxtest.h"

#include <functional>
#include <limits>

using namespace Varnix;

namespace {

// Answers the job from public fields, so a test sets its conditions by assigning to them before
// runJob().
class FakeCore : public DownloadArchivesJobCore
{
public:
    bool checksums = true;
    QHash<QString, QString> values;
    QHash<QString, Component> components;

    bool testChecksum() const override { return checksums; }
    QString value(const QString &key) const override { return values.value(key); }
    bool findComponent(const QString &name, Component *component) const override
    {
        // An unknown name leaves *component untouched; the unknown-component row gets here with
        // "C", which init() never inserts.
        if (!components.contains(name))
            return false;
        *component = components.value(name);
        return true;
    }
};

using Archives = QList<QPair<QString, QString>>;

// What one job left behind, copied out because the job itself ends with runJob(). The error is -2
// when runJob() gave up waiting, so a timeout cannot pass for success (0) or for an error the
// tests expect.
struct Run
{
    int error = -1;
    QString errorString;
    QList<double> progress;
    int finished = 0;
};

// cancelWhen, when given, tells when the run has come far enough: the job is
// cancelled as soon as it holds. onOutput sees each output line of the job as
// it comes.
Run runJob(FakeCore *core, const Archives &archives, const std::function<bool()> &cancelWhen = {},
    const std::function<void(const QString &)> &onOutput = {})
{
    DownloadArchivesJob job(core);
    // The job lives on the stack, so it must not delete itself on finishing.
    job.setAutoDelete(false);
    job.setArchivesToDownload(archives);
    if (onOutput)
        QObject::connect(&job, &DownloadArchivesJob::outputTextChanged, onOutput);
    // Both spies are connected before start(), so signals sent from within start() count too.
    QSignalSpy finished(&job, &RzJob::finished);
    QSignalSpy progress(&job, &DownloadArchivesJob::progressChanged);
    job.start();
    if (cancelWhen) {
        // qWaitFor() runs the event loop between checks, which lets the job advance until the
        // condition holds.
        if (!QTest::qWaitFor(cancelWhen, 60000))
            return Run{ -2, QStringLiteral("<never came far enough to cancel>"), {}, 0 };
        job.cancel();
    }
    Run run;
    if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 60000))
        return Run{ -2, QStringLiteral("<timeout>"), {}, 0 };
    // A second finish would have arrived once everything settled.
    if (!VnxTest::waitUntilSettled())
        return Run{ -2, QStringLiteral("<still busy after finishing>"), {}, 0 };
    run.error = job.error();
    run.errorString = job.errorString();
    // Stored as a count, not a flag, so that a job finishing twice shows up as 2.
    run.finished = finished.count();
    for (const QList<QVariant> &args : qAsConst(progress))
        run.progress << args.first().toDouble();
    return run;
}

// Presets the reply to the message box with this identifier, so no row waits for a person. init()
// sets the two download questions back to Cancel, which is why a test that wants Retry sets it in
// its own body.
void answer(const QString &identifier, QMessageBox::StandardButton button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier, button);
}

} // namespace

class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    std::unique_ptr<TestServer> m_server;
    // The file in which the server notes its requests. init() removes it before each row, so
    // requests() speaks of the current row only.
    QString m_log;
    FakeCore m_core;

    QString repo() const { return m_root.filePath(QStringLiteral("srv/repo")); }
    QString fileUrl() const { return QUrl::fromLocalFile(repo()).toString(); }
    QString httpUrl() const { return m_server->url(QStringLiteral("repo")); }
    QStringList requests() const
    {
        return QString::fromUtf8(VnxTest::fileContents(m_log)).split('\n', Qt::SkipEmptyParts);
    }
    static QPair<QString, QString> entry(const QString &base, const QString &component,
        const QString &archive)
    {
        return qMakePair(QStringLiteral("installer://%1/%2").arg(component, archive),
            QStringLiteral("%1/%2/%3").arg(base, component, archive));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY2(VnxTest::haveProgram(QStringLiteral("7zz")), "7zz (package 7zip) makes the archives");
        RzUpdater::registerFileDownloaders();
        VnxTest::TestRepository repository;
        // The tool in content.7z is filled with the package's own letter, so the two packages'
        // archives of that name differ and a mix-up between them fails the comparison in
        // downloads().
        for (const char *name : { "A", "B" }) {
            VnxTest::TestPackage package;
            package.name = QLatin1String(name);
            package.archives.insert(QStringLiteral("content.7z"), { { "bin/tool", QByteArray(50000, name[0]) } });
            package.archives.insert(QStringLiteral("data.7z"), { { "share/data", "data" } });
            repository.packages << package;
        }
        const QString error = VnxTest::writeRepository(repo(), repository);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_log = m_root.filePath(QStringLiteral("requests.log"));
        // The server's root is srv, one level above the repository, so request paths start with
        // /repo/. The log lies outside that root.
        m_server.reset(new TestServer(m_root.filePath(QStringLiteral("srv")), m_log));
        QVERIFY2(m_server->isRunning(), "the test HTTP server did not start");
    }

    void init()
    {
        QFile::remove(m_log);
        const QString temp = m_root.filePath(QStringLiteral("meta"));
        QDir(temp).removeRecursively();
        // A new core turns checksums back on and drops values such as the UrlQueryString of an
        // earlier test.
        m_core = FakeCore();
        for (const char *name : { "A", "B" }) {
            // The components share one root folder, and each has a subfolder there under its name;
            // failures() looks in meta/B for an archive that must not have arrived.
            QVERIFY(QDir().mkpath(temp + QLatin1Char('/') + QLatin1String(name)));
            m_core.components.insert(QLatin1String(name),
                { QStringLiteral("Component %1").arg(QLatin1String(name)), {}, {}, temp });
        }
        // With Cancel a failing archive ends the job at its first question. Tests about retrying
        // replace the answer.
        answer(QStringLiteral("DownloadError"), QMessageBox::Cancel);
        answer(QStringLiteral("archiveDownloadError"), QMessageBox::Cancel);
    }

    void emptyList_data()
    {
        QTest::addColumn<bool>("checksums");
        QTest::newRow("checksums") << true;
        QTest::newRow("no-checksums") << false;
    }

    // With nothing to download the job must still finish, once and without error, whether or not
    // checksums are wanted.
    void emptyList()
    {
        QFETCH(bool, checksums);
        m_core.checksums = checksums;
        const Run run = runJob(&m_core, {});
        QCOMPARE(run.error, 0);
        QCOMPARE(run.finished, 1);
    }

    void downloads_data()
    {
        QTest::addColumn<bool>("http");
        QTest::addColumn<bool>("checksums");
        QTest::newRow("file-checked") << false << true;
        QTest::newRow("http-checked") << true << true;
        QTest::newRow("http-unchecked") << true << false;
    }

    void downloads()
    {
        QFETCH(bool, http);
        QFETCH(bool, checksums);
        m_core.checksums = checksums;
        const QString base = http ? httpUrl() : fileUrl();
        const Run run = runJob(&m_core, { entry(base, "A", "1.0.0content.7z"),
            entry(base, "A", "1.0.0data.7z"), entry(base, "B", "1.0.0content.7z") });
        QVERIFY2(run.error == 0, qPrintable(run.errorString));
        QCOMPARE(run.finished, 1);
        for (const char *path : { "A/1.0.0content.7z", "A/1.0.0data.7z", "B/1.0.0content.7z" }) {
            QFile registered(QLatin1String("installer://") + QLatin1String(path));
            QVERIFY2(registered.open(QIODevice::ReadOnly), path);
            QCOMPARE(registered.readAll(), VnxTest::fileContents(repo() + QLatin1Char('/') + QLatin1String(path)));
        }
        // Each archive's start reports archives done / archives to do.
        for (const double start : { 0.0, 1.0 / 3, 2.0 / 3 })
            QVERIFY2(run.progress.contains(start), qPrintable(QString::number(start)));
        // Progress may stand still but must not fall, also where one archive ends and the next
        // begins.
        for (int i = 1; i < run.progress.count(); ++i)
            QVERIFY(run.progress.at(i) >= run.progress.at(i - 1));
        if (http) {
            // One .sha1 per archive, so 3 for the three entries, and none with checksums off. File
            // URLs leave nothing in the server's log, so that row is left out.
            QCOMPARE(requests().filter(QStringLiteral(".sha1")).count(), checksums ? 3 : 0);
        }
    }

    // The size a repository states for a component bounds the sum of its
    // archives: the second archive may have only what the first left.
    void statedSize_data()
    {
        // The lowest qint64 serves as the mark for "not stated", because 0 and -1 are real slacks
        // here.
        QTest::addColumn<qint64>("slack"); // beside the archives' sum; none: not stated
        QTest::addColumn<bool>("fits");
        QTest::newRow("exactly the sum") << qint64(0) << true;
        QTest::newRow("one byte short") << qint64(-1) << false;
        QTest::newRow("not stated") << qint64(std::numeric_limits<qint64>::min()) << true;
    }

    void statedSize()
    {
        QFETCH(qint64, slack);
        QFETCH(bool, fits);
        m_core.checksums = false;
        // Measured from the files, because the packed sizes depend on the archiver.
        const qint64 sum = QFileInfo(repo() + QLatin1String("/A/1.0.0content.7z")).size()
            + QFileInfo(repo() + QLatin1String("/A/1.0.0data.7z")).size();
        // Slack 0 states exactly the sum and slack -1 states sum - 1, while the mark becomes a
        // stated size of -1, which must set no bound.
        m_core.components[QStringLiteral("A")].compressedSize
            = slack == std::numeric_limits<qint64>::min() ? -1 : sum + slack;
        const Run run = runJob(&m_core, { entry(httpUrl(), "A", "1.0.0content.7z"),
            entry(httpUrl(), "A", "1.0.0data.7z") });
        if (fits) {
            QVERIFY2(run.error == 0, qPrintable(run.errorString));
            return;
        }
        // One byte short still leaves room for all of content.7z, so the failure must name
        // data.7z, the second archive.
        QCOMPARE(run.error, int(DownloadArchivesJob::DownloadError));
        QVERIFY2(run.errorString.contains(QLatin1String("the server sent more than the"))
                && run.errorString.contains(QLatin1String("A/1.0.0data.7z")),
            qPrintable(run.errorString));
    }

    void urlQuery()
    {
        m_core.values.insert(QStringLiteral("UrlQueryString"), QStringLiteral("a=1"));
        const Run run = runJob(&m_core, { entry(httpUrl(), "A", "1.0.0content.7z") });
        QVERIFY2(run.error == 0, qPrintable(run.errorString));
        // The order and the exact text both count: the .sha1 is fetched first and without the
        // query, which goes on the archive's request alone.
        QCOMPARE(requests(), QStringList({ "/repo/A/1.0.0content.7z.sha1", "/repo/A/1.0.0content.7z?a=1" }));
    }

    // An empty text is contained in every message, so those rows check the error number but leave
    // the wording open.
    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("sha1-with-line-feed") << "newline" << 150278 << "Could not verify Hash";
        QTest::newRow("sha1-differs") << "differs" << 150278 << "Could not verify Hash";
        QTest::newRow("truncated-transfer") << "truncated" << 150278 << "";
        QTest::newRow("missing-file") << "missing-file" << 150278 << "";
        QTest::newRow("missing-http-404") << "missing-http" << 150278 << "";
        QTest::newRow("xml-error-403") << "http-403" << 150278 << "";
        QTest::newRow("unknown-component") << "unknown-component" << 150278 << "Could not find component for: C.";
        QTest::newRow("unknown-scheme") << "unknown-scheme" << 150278 << "Scheme not supported: gopher";
        QTest::newRow("dotdot-archive-name") << "dotdot" << 150278 << "Invalid archive name";
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        QFETCH(QString, text);
        const QString sha1 = repo() + QLatin1String("/A/1.0.0content.7z.sha1");
        const QByteArray good = VnxTest::fileContents(sha1);
        // QVERIFY and QCOMPARE return from the function when they fail; the guard puts the good
        // hash back on that way out too.
        auto restore = qScopeGuard([&] { VnxTest::writeTestFile(sha1, good); });

        // Starts as a good entry, and each kind then spoils one thing: the .sha1 on disk, the URL,
        // the component or the registered name. The "dotdot" kind keeps the good URL, so only the
        // name can be refused.
        QPair<QString, QString> item = entry(httpUrl(), "A", "1.0.0content.7z");
        if (kind == QLatin1String("newline"))
            QVERIFY(VnxTest::writeTestFile(sha1, good + '\n'));
        else if (kind == QLatin1String("differs"))
            QVERIFY(VnxTest::writeTestFile(sha1, QByteArray(40, 'f')));
        else if (kind == QLatin1String("truncated"))
            item.second = m_server->url(QStringLiteral("truncate/repo/A/1.0.0content.7z"));
        else if (kind == QLatin1String("missing-file"))
            item = entry(fileUrl(), "A", "1.0.0nothing.7z");
        else if (kind == QLatin1String("missing-http"))
            item = entry(httpUrl(), "A", "1.0.0nothing.7z");
        else if (kind == QLatin1String("http-403"))
            item.second = m_server->url(QStringLiteral("status/403/repo/A/1.0.0content.7z"));
        else if (kind == QLatin1String("unknown-component"))
            item = entry(httpUrl(), "C", "1.0.0content.7z");
        else if (kind == QLatin1String("unknown-scheme"))
            item.second = QStringLiteral("gopher://127.0.0.1/A/1.0.0content.7z");
        else if (kind == QLatin1String("dotdot"))
            item = qMakePair(QStringLiteral("installer://../1.0.0content.7z"), item.second);

        // A good archive after the bad one is never reached.
        const Run run = runJob(&m_core, { item, entry(httpUrl(), "B", "1.0.0content.7z") });
        QCOMPARE(run.error, error);
        QVERIFY2(run.errorString.contains(text), qPrintable(run.errorString));
        QCOMPARE(run.finished, 1);
        // B comes second in the list; its absence on disk shows that the job stopped at the first
        // failure.
        QVERIFY(!QFile::exists(m_root.filePath(QStringLiteral("meta/B/1.0.0content.7z"))));
    }

    // A person who refuses the account cancels the download, with no
    // further question; a refusal because nobody is there fails it.
    void refusedCredentials_data()
    {
        QTest::addColumn<bool>("byPerson");
        QTest::addColumn<int>("error");
        QTest::newRow("person") << true << int(RzJob::Canceled);
        QTest::newRow("nobody") << false << 150278;
    }

    void refusedCredentials()
    {
        QFETCH(bool, byPerson);
        QFETCH(int, error);
        VnxTest::ScopedPrompt prompt;
        // The last field tells whether a person refused or nobody was there to ask; user and
        // password stay empty in both rows.
        prompt->answers.append({ false, QString(), QString(), byPerson });
        m_core.checksums = false;
        // The counter runs on over the whole process, so only the difference across this job is
        // meaningful.
        const int raised = MessageBoxHandler::instance()->raisedCount();
        const Run run = runJob(&m_core, { entry(m_server->url(QStringLiteral("auth/repo")), "A",
            "1.0.0content.7z") });
        // The account is asked for once; a refusal must not bring the prompt up again.
        QCOMPARE(prompt->requests.size(), 1);
        QCOMPARE(run.error, error);
        QVERIFY2(run.errorString.contains(QStringLiteral("Authentication request canceled.")),
            qPrintable(run.errorString));
        QCOMPARE(run.finished, 1);
        // The person's refusal asks nothing more.
        QCOMPARE(MessageBoxHandler::instance()->raisedCount() - raised, byPerson ? 0 : 1);
    }

    // Retry fetches the .sha1 and the archive again, until they agree.
    void retryAfterMismatch()
    {
        const QString sha1 = repo() + QLatin1String("/A/1.0.0content.7z.sha1");
        const QByteArray good = VnxTest::fileContents(sha1);
        // One trailing line feed is enough to make the hash differ, as in the "newline" row of
        // failures().
        QVERIFY(VnxTest::writeTestFile(sha1, good + '\n'));
        answer(QStringLiteral("DownloadError"), QMessageBox::Retry);
        // Mended as the third fetch of the .sha1 begins.
        int hashFetches = 0;
        const Run run = runJob(&m_core, { entry(httpUrl(), "A", "1.0.0content.7z") }, {},
            [&](const QString &line) {
                // The output line comes before the request it announces, so fetches 1 and 2 read
                // the damaged hash and fetch 3 the mended one.
                if (line.contains(QLatin1String("content.7z.sha1")) && ++hashFetches == 3)
                    VnxTest::writeTestFile(sha1, good);
            });
        QVERIFY2(run.error == 0, qPrintable(run.errorString));
        QCOMPARE(requests().filter(QStringLiteral("content.7z.sha1")).count(), 3);
        // The pattern is anchored at the end and so leaves out the .sha1 requests. Equal counts, 3
        // and 3, show that each retry fetched the archive anew as well as its hash.
        QCOMPARE(requests().filter(QStringLiteral("content.7z.sha1")).count(),
            requests().filter(QRegularExpression(QStringLiteral("content\\.7z$"))).count());
    }

    // A preset Retry (nobody watches) retries an archive that keeps failing
    // a few times, then the job ends with the failure.
    void presetRetriesEnd_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("checksums");
        QTest::newRow("sha1-differs") << "DownloadError" << "repo/A/1.0.0content.7z"
                                      << "Could not verify Hash" << true;
        // Checksums are off here, so the broken transfer itself is the failure, and it is asked
        // about under the other identifier.
        QTest::newRow("truncated-transfer") << "archiveDownloadError" << "truncate/repo/A/1.0.0content.7z"
                                            << "" << false;
    }

    void presetRetriesEnd()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(bool, checksums);
        m_core.checksums = checksums;
        const QString sha1 = repo() + QLatin1String("/A/1.0.0content.7z.sha1");
        const QByteArray good = VnxTest::fileContents(sha1);
        auto restore = qScopeGuard([&] { VnxTest::writeTestFile(sha1, good); });
        if (identifier == QLatin1String("DownloadError"))
            QVERIFY(VnxTest::writeTestFile(sha1, QByteArray(40, 'f')));
        // The answer stays Retry for every question, so only the job's own limit can end the loop.
        answer(identifier, QMessageBox::Retry);
        const Run run = runJob(&m_core,
            { qMakePair(QStringLiteral("installer://A/1.0.0content.7z"), m_server->url(path)) });
        QCOMPARE(run.error, 150278);
        QVERIFY2(run.errorString.contains(text), qPrintable(run.errorString));
        // The first attempt plus the automatic retries. The truncate/ URL ends in content.7z too,
        // so one pattern counts both rows.
        QCOMPARE(requests().filter(QRegularExpression(QStringLiteral("content\\.7z$"))).count(),
            1 + RetryQuestion::MaximumAutomaticRetries);
    }

    // Cancels while a transfer is under way: the stall/ request in the server's log proves that
    // the download has begun. The job must then end as canceled, and finish only once.
    void cancelDuringDownload()
    {
        const Run run = runJob(&m_core,
            { qMakePair(QStringLiteral("installer://A/1.0.0content.7z"),
                m_server->url(QStringLiteral("stall/repo/A/1.0.0content.7z"))) },
            [this] { return !requests().filter(QStringLiteral("/stall/")).isEmpty(); });
        QCOMPARE(run.error, int(RzJob::Canceled));
        QCOMPARE(run.finished, 1);
    }
};

VNX_TEST_MAIN(tst_DownloadArchivesJob)

#include "tst_downloadarchivesjob.moc"
