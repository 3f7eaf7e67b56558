#include "repositories/filedownloader.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/filedownloaders.h"
#include "repositories/testrepository.h"
#include "scriptedcredentialsprompt.h"
#include "testservers.h"
#include "vnxtest.h"

#include <QtNetwork/QTcpServer>

using Varnix::Repository;
using Varnix::TestRepository;

namespace {

// Logs every request; /private/ wants alice:right every time.
const char handler[] = R"PY(
class Handler(Base):
    def do_GET(self):
        log("GET " + self.path)
        if self.path.startswith("/private/") and self.headers.get("Authorization") != basic("alice", "right"):
            self.reply(401, b"no", {"WWW-Authenticate": 'Basic realm="Repository"'})
            return
        super().do_GET()
)PY";

const QByteArray updatesXml = "<Updates><ApplicationName>App</ApplicationName></Updates>";

// Runs one test to its end the way the settings dialog does.
struct Outcome
{
    int code = -1;
    QString text;
    int finishedNotices = 0;
};

Outcome runTest(TestRepository &job, const Repository &repository)
{
    job.setRepository(repository);
    QSignalSpy finished(&job, &RzJob::finished);
    job.start();
    job.waitForFinished();
    // Late signals of the downloader must not change the outcome.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return { job.error(), job.errorString(), int(finished.size()) };
}

Repository repositoryAt(const QString &url, const QString &displayName = QString())
{
    Repository repository(QUrl(url), false);
    if (!displayName.isEmpty())
        repository.setDisplayName(displayName);
    return repository;
}

} // namespace

class tst_TestRepository : public QObject
{
    Q_OBJECT

    VnxTest::PythonHttpServer m_http;
    QTemporaryDir m_local;

    QString httpBase() const { return m_http.url().toString(QUrl::StripTrailingSlash); }

private slots:
    void initTestCase()
    {
        RzUpdater::registerFileDownloaders();
        RzUpdater::FileDownloaderFactory::setFollowRedirects(true);
        QVERIFY2(m_http.start(QString::fromLatin1(handler), {
            { QStringLiteral("good/Updates.xml"), updatesXml },
            { QStringLiteral("otherroot/Updates.xml"), "<?xml version=\"1.0\"?><Something/>" },
            { QStringLiteral("broken/Updates.xml"), "<Updates><Package>" },
            { QStringLiteral("private/Updates.xml"), updatesXml } }), qPrintable(m_http.errorText()));
        QFile local(m_local.filePath(QStringLiteral("Updates.xml")));
        QVERIFY(local.open(QIODevice::WriteOnly) && local.write(updatesXml) == updatesXml.size());
    }

    void outcomes_data()
    {
        // {http} and {local} stand for the server's base URL and a local folder.
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("textStart");
        QTest::addColumn<QString>("requested");

        QTest::newRow("well-formed") << "{http}/good" << 0 << "" << "/good/Updates.xml";
        QTest::newRow("other-root-element") << "{http}/otherroot" << 0 << "" << "";
        QTest::newRow("trailing-slash-joined-unchanged") << "{http}/good/" << 0 << "" << "/good//Updates.xml";
        QTest::newRow("local-folder") << "file://{local}" << 0 << "" << "";
        QTest::newRow("https-is-served")
            << "https://127.0.0.1:1/repo" << int(TestRepository::DownloadError) << "" << "";
        QTest::newRow("not-well-formed")
            << "{http}/broken" << int(TestRepository::ParseError) << "Could not parse Updates.xml! Error: " << "";
        QTest::newRow("error-status") << "{http}/missing" << int(TestRepository::DownloadError)
            << "Error transferring {http}/missing/Updates.xml" << "";
        QTest::newRow("missing-local-file") << "file://{local}/none" << int(TestRepository::DownloadError)
            << "Cannot open source file 'Updates.xml' for reading." << "";
        QTest::newRow("empty-url") << "" << int(TestRepository::InvalidUrl) << "Empty repository URL." << "";
        // The text names the URL without its user info.
        QTest::newRow("unknown-scheme") << "gopher://alice:secret@example.invalid/repo"
            << int(TestRepository::InvalidUrl) << "URL scheme not supported: gopher (gopher://example.invalid/repo)."
            << "";
    }

    void outcomes()
    {
        QFETCH(QString, url);
        QFETCH(int, code);
        QFETCH(QString, textStart);
        QFETCH(QString, requested);
        const auto expand = [this](QString text) {
            return text.replace(QLatin1String("{http}"), httpBase()).replace(QLatin1String("{local}"), m_local.path());
        };

        TestRepository job;
        const int logged = m_http.output().size();
        const Outcome outcome = runTest(job, repositoryAt(expand(url)));
        QVERIFY2(outcome.code == code, qPrintable(QStringLiteral("%1: %2").arg(outcome.code).arg(outcome.text)));
        QCOMPARE(outcome.finishedNotices, 1);
        if (textStart.isEmpty() && code == 0)
            QCOMPARE(outcome.text, QString());
        else
            QVERIFY2(outcome.text.startsWith(expand(textStart)), qPrintable(outcome.text));
        if (!requested.isEmpty())
            QTRY_VERIFY2(m_http.output().mid(logged).contains("GET " + requested.toUtf8() + '\n'),
                m_http.output().mid(logged).constData());
        QTRY_VERIFY(job.findChildren<RzUpdater::FileDownloader *>().isEmpty());
    }

    void timeout_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("named");
        QTest::newRow("display-name") << "Nightly builds" << "Nightly builds";
        QTest::newRow("url-without-user-info") << "" << "{url}";
    }

    void timeout()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, named);
        // Accepts connections and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QUrl url(QStringLiteral("http://127.0.0.1/silent"));
        url.setPort(silent.serverPort());
        const QString shown = url.toString();
        url.setUserInfo(QStringLiteral("alice:secret"));

        TestRepository job;
        QCOMPARE(job.timeout(), 10000);
        job.setTimeout(300);
        const Outcome outcome = runTest(job, repositoryAt(url.toString(), displayName));
        QCOMPARE(outcome.code, int(RzJob::Canceled));
        QCOMPARE(outcome.text, QStringLiteral("Got a timeout while testing: '%1'")
            .arg(named == QLatin1String("{url}") ? shown : named));
        QCOMPARE(outcome.finishedNotices, 1);
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<bool>("scripted"); // false: the refusing prompt of headless runs
        QTest::addColumn<QString>("typedPassword"); // empty: the prompt refuses
        QTest::addColumn<int>("prompts");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("keptPassword");

        QTest::newRow("stored-right-no-question") << "right" << true << "" << 0 << 0 << "right";
        QTest::newRow("typed-right-kept") << "" << true << "right" << 1 << 0 << "right";
        QTest::newRow("stored-wrong-then-typed") << "wrong" << true << "right" << 1 << 0 << "right";
        QTest::newRow("typed-wrong-kept-on-failure")
            << "" << true << "wrong" << 1 << int(TestRepository::DownloadError) << "wrong";
        QTest::newRow("headless-refusing-prompt")
            << "" << false << "" << 0 << int(TestRepository::DownloadError) << "";
    }

    void credentials()
    {
        QFETCH(QString, storedPassword);
        QFETCH(bool, scripted);
        QFETCH(QString, typedPassword);
        QFETCH(int, prompts);
        QFETCH(int, code);
        QFETCH(QString, keptPassword);

        std::unique_ptr<VnxTest::ScopedPrompt> prompt;
        if (scripted) {
            prompt.reset(new VnxTest::ScopedPrompt);
            if (!typedPassword.isEmpty())
                (*prompt)->answers.append({ true, QStringLiteral("alice"), typedPassword });
        }
        Repository repository = repositoryAt(httpBase() + QLatin1String("/private"));
        if (!storedPassword.isEmpty()) {
            repository.setUsername(QStringLiteral("alice"));
            repository.setPassword(storedPassword);
        }

        TestRepository job;
        const Outcome outcome = runTest(job, repository);
        QVERIFY2(outcome.code == code, qPrintable(outcome.text));
        QCOMPARE(outcome.finishedNotices, 1);
        if (prompt) {
            QCOMPARE((*prompt)->requests.size(), prompts);
            if (prompts)
                QCOMPARE((*prompt)->requests.first().description,
                    QStringLiteral("Repository at 127.0.0.1"));
        }
        if (!scripted) {
            // Nobody watches: refused at once, with a text that says why.
            QCOMPARE(outcome.text, QStringLiteral("Authentication request canceled."));
        }
        QCOMPARE(job.repository().password(), keptPassword);
        QCOMPARE(job.repository().username(), keptPassword.isEmpty() ? QString() : QStringLiteral("alice"));
    }

    void setRepositoryEndsTheRunningTest()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        TestRepository job;
        QSignalSpy finished(&job, &RzJob::finished);
        job.setRepository(repositoryAt(QStringLiteral("http://127.0.0.1:%1/silent").arg(silent.serverPort())));
        job.start();
        QTRY_VERIFY(silent.hasPendingConnections());
        const int before = finished.size();

        job.setRepository(repositoryAt(httpBase() + QLatin1String("/good")));
        QCOMPARE(finished.size(), before + 1);
        QCOMPARE(job.error(), 0);
        QCOMPARE(job.errorString(), QString());

        const Outcome outcome = runTest(job, job.repository());
        QVERIFY2(outcome.code == 0, qPrintable(outcome.text));
        QCOMPARE(outcome.finishedNotices, 1);
    }

    void cancelWhileCredentialsAreAsked()
    {
        // The cancel arrives inside the network layer's callback; the
        // downloader must outlive the question and go after it.
        VnxTest::ScopedPrompt prompt;
        prompt->answers.append({ true, QStringLiteral("alice"), QStringLiteral("right") });
        TestRepository job;
        prompt->duringRequest = [&job] {
            job.cancel();
            // What a modal dialog does meanwhile.
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        };
        const Outcome outcome = runTest(job, repositoryAt(httpBase() + QLatin1String("/private"), QStringLiteral("Vault")));
        QCOMPARE(outcome.code, int(RzJob::Canceled));
        QCOMPARE(outcome.text, QStringLiteral("Got a timeout while testing: 'Vault'"));
        QCOMPARE(outcome.finishedNotices, 1);
        QTRY_VERIFY(job.findChildren<RzUpdater::FileDownloader *>().isEmpty());
        QCOMPARE(job.error(), int(RzJob::Canceled));
    }
};

VNX_TEST_MAIN_CORE(tst_TestRepository)
#include "tst_testrepository.moc"
