#include "config/packagemanagerproxyfactory.h"
#include "config/settings.h"
#include "repositories/filedownloader.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/filedownloaders.h"
#include "scriptedcredentialsprompt.h"
#include "testservers.h"
#include "vnxtest.h"

#include <QtNetwork/QNetworkProxy>

using namespace RzUpdater;

namespace {

// Logs the Via header, so a request is known to have come through the proxy.
const char handler[] = R"PY(
class Handler(Base):
    def do_GET(self):
        log("GET %s via=%s" % (self.path, self.headers.get("Via")))
        self.reply(200, b"through the proxy")
)PY";

struct Fetch
{
    bool completed = false;
    QString error;
};

Fetch fetch(const QUrl &url)
{
    std::unique_ptr<FileDownloader> downloader(FileDownloaderFactory::create(url.scheme()));
    downloader->setUrl(url);
    Fetch result;
    int ends = 0;
    QObject::connect(downloader.get(), &FileDownloader::downloadCompleted, [&] { ++ends; result.completed = true; });
    QObject::connect(downloader.get(), &FileDownloader::downloadAborted, [&](const QString &text) {
        ++ends;
        result.error = text;
    });
    QObject::connect(downloader.get(), &FileDownloader::downloadCanceled, [&] { ++ends; });
    downloader->download();
    if (!QTest::qWaitFor([&ends] { return ends > 0; }, 20000))
        result.error = QStringLiteral("no end");
    if (result.completed) {
        QFile file(downloader->downloadedFileName());
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != "through the proxy")
            result.completed = false;
    }
    return result;
}

} // namespace

class tst_ProxyAuthentication : public QObject
{
    Q_OBJECT

    VnxTest::PythonHttpServer m_http;
    VnxTest::TinyProxyServer m_proxy;

private slots:
    void initTestCase()
    {
        registerFileDownloaders();
        QVERIFY2(m_http.start(QString::fromLatin1(handler)), qPrintable(m_http.errorText()));
        QVERIFY2(m_proxy.start(QStringLiteral("alice"), QStringLiteral("right")), qPrintable(m_proxy.errorText()));
    }

    void init()
    {
        // Each test starts from settings that name the proxy without credentials.
        const quint16 port = m_proxy.port();
        FileDownloaderFactory::setProxyFactory(new Varnix::PackageManagerProxyFactory([port] {
            Varnix::Settings settings;
            settings.setProxyType(Varnix::Settings::UserDefinedProxy);
            settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
            return settings;
        }));
    }

    void cleanupTestCase()
    {
        FileDownloaderFactory::setProxyFactory(nullptr);
    }

    void credentials_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("completes"); // both downloads
        QTest::addColumn<int>("proxyQuestions"); // over both
        QTest::newRow("typed-right-carried-by-later-downloads") << true << "right" << true << 1;
        QTest::newRow("refused-asked-again") << false << "" << false << 2;
        // The proxy answers wrong credentials with a 401 of its own; the
        // download's question is refused and the download fails.
        QTest::newRow("typed-wrong-fails") << true << "wrong" << false << 1;
    }

    // A 407 opens the proxy question; the answer is retried at once, and
    // downloads created afterwards carry it without asking.
    void credentials()
    {
        QFETCH(bool, accept);
        QFETCH(QString, password);
        QFETCH(bool, completes);
        QFETCH(int, proxyQuestions);
        VnxTest::ScopedPrompt prompt;
        prompt->answers.append({ accept, QStringLiteral("alice"), password });
        const int logged = m_http.output().size();

        const Fetch first = fetch(m_http.url(QStringLiteral("first")));
        QVERIFY2(first.completed == completes, qPrintable(first.error));
        QVERIFY(!prompt->requests.isEmpty());
        QCOMPARE(prompt->requests.first().kind, QStringLiteral("proxy"));
        QCOMPARE(prompt->requests.first().description, QStringLiteral("127.0.0.1:%1").arg(m_proxy.port()));
        QCOMPARE(prompt->requests.first().user, QString());

        const Fetch second = fetch(m_http.url(QStringLiteral("second")));
        QVERIFY2(second.completed == completes, qPrintable(second.error));
        int asked = 0;
        for (const auto &request : qAsConst(prompt->requests))
            asked += request.kind == QLatin1String("proxy");
        QCOMPARE(asked, proxyQuestions);
        if (completes) {
            QTRY_VERIFY(m_http.output().mid(logged).contains("GET /second via="));
            const QByteArray log = m_http.output().mid(logged);
            QVERIFY2(!log.contains("via=None"), log.constData());
        } else {
            QVERIFY(!first.error.isEmpty() && !second.error.isEmpty());
        }
    }
};

VNX_TEST_MAIN_CORE(tst_ProxyAuthentication)
#include "tst_proxyauthentication.moc"
