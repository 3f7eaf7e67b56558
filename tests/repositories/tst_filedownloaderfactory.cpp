/*
 * Checks the registry that maps URL schemes to downloaders, and the settings the factory hands to
 * each downloader it creates. RecordingDownloader keeps what it is given, and CountingProxyFactory
 * counts its living instances so that ownership can be checked by number. The registry and
 * settings are static: initTestCase() fills the registry once, and the tests after it rely on that
 * content and order.
 */
#include "repositories/filedownloaderfactory.h"
#include "vnxtest.h"

#include <memory>

using RzUpdater::FileDownloaderFactory;
using RzUpdater::FileDownloaderProxyFactory;

namespace {

// Stands in for a downloader: records what the factory hands it.
class RecordingDownloader : public QObject
{
    Q_OBJECT
public:
    explicit RecordingDownloader(QObject *parent) : QObject(parent) {}
    void setScheme(const QString &name) { scheme = name; }
    void setFollowRedirects(bool follow) { followRedirects = follow; }
    // Takes ownership: reset() deletes a factory set earlier, and the last one goes with the
    // downloader.
    void setProxyFactory(FileDownloaderProxyFactory *factory) { proxyFactory.reset(factory); }

    QString scheme;
    bool followRedirects = false;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
};

// Shares only QObject with RecordingDownloader, so asking for the latter under this one's scheme
// must give null.
class OtherDownloader : public QObject
{
    Q_OBJECT
public:
    explicit OtherDownloader(QObject *parent) : QObject(parent) {}
};

// Counts its live instances, so that leaks and double deletes show.
class CountingProxyFactory : public FileDownloaderProxyFactory
{
public:
    explicit CountingProxyFactory(int number) : tag(number) { ++alive; }
    // Written out because clone() copies: an implicit copy constructor would skip the increment
    // while the destructor still counted down, and alive would drift.
    CountingProxyFactory(const CountingProxyFactory &other) : FileDownloaderProxyFactory(other), tag(other.tag) { ++alive; }
    ~CountingProxyFactory() override { --alive; }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return { QNetworkProxy::NoProxy }; }
    // The caller owns the copy, which carries the same tag and so shows which factory it came
    // from.
    FileDownloaderProxyFactory *clone() const override { return new CountingProxyFactory(*this); }

    const int tag;
    static int alive;
};
int CountingProxyFactory::alive = 0;

} // namespace

class tst_FileDownloaderFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The registry must start empty, or the exact list in schemesInRegistrationOrder() could
        // not hold.
        QVERIFY(FileDownloaderFactory::supportedSchemes().isEmpty());
        for (const char *scheme : { "file", "ftp", "http", "https", "resource" })
            FileDownloaderFactory::registerFileDownloader<RecordingDownloader>(QLatin1String(scheme));
        // Registering again keeps the first place.
        FileDownloaderFactory::registerFileDownloader<RecordingDownloader>(QStringLiteral("ftp"));
        FileDownloaderFactory::registerFileDownloader<OtherDownloader>(QStringLiteral("other"));
    }

    void schemesInRegistrationOrder()
    {
        QCOMPARE(FileDownloaderFactory::supportedSchemes(),
            QStringList({ "file", "ftp", "http", "https", "resource", "other" }));
    }

    void schemeLookup_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<bool>("created");
        QTest::newRow("exact") << "http" << true << true;
        QTest::newRow("https") << "https" << true << true;
        // The support check ignores case, but create() wants the scheme as registered, so "HTTP"
        // is supported and still gives null.
        QTest::newRow("upper-case-supported-not-created") << "HTTP" << true << false;
        QTest::newRow("unknown") << "gopher" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("registered-other-kind") << "other" << true << false;
    }

    void schemeLookup()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, supported);
        QFETCH(bool, created);
        QCOMPARE(FileDownloaderFactory::isSupportedScheme(scheme), supported);
        // Created without a parent, so the unique_ptr has to delete it.
        std::unique_ptr<RecordingDownloader> downloader(FileDownloaderFactory::create<RecordingDownloader>(scheme));
        QCOMPARE(bool(downloader), created);
        if (downloader)
            QCOMPARE(downloader->scheme, scheme);
    }

    void createHandsOverSettings()
    {
        // Owns the three downloaders made below; they and their proxy factory clones go when the
        // function returns.
        QObject parent;
        FileDownloaderFactory::setFollowRedirects(true);
        // The factory takes ownership of the pointer, so the test must not delete it.
        FileDownloaderFactory::setProxyFactory(new CountingProxyFactory(1));
        auto *first = FileDownloaderFactory::create<RecordingDownloader>(QStringLiteral("file"), &parent);
        QVERIFY(first);
        QCOMPARE(first->parent(), &parent);
        QVERIFY(first->followRedirects);
        QVERIFY(first->proxyFactory);
        // The cast is sound because this test sets no other kind of proxy factory.
        QCOMPARE(static_cast<CountingProxyFactory *>(first->proxyFactory.get())->tag, 1);
        QCOMPARE(CountingProxyFactory::alive, 2); // the factory's own and the clone

        // Replacing deletes the previous factory; existing clones are untouched.
        FileDownloaderFactory::setProxyFactory(new CountingProxyFactory(2));
        FileDownloaderFactory::setFollowRedirects(false);
        auto *second = FileDownloaderFactory::create<RecordingDownloader>(QStringLiteral("file"), &parent);
        QCOMPARE(static_cast<CountingProxyFactory *>(second->proxyFactory.get())->tag, 2);
        QVERIFY(!second->followRedirects);
        QCOMPARE(static_cast<CountingProxyFactory *>(first->proxyFactory.get())->tag, 1);
        // From 2, the new factory makes 3, deleting the old one 2, and the clone for second 3
        // again.
        QCOMPARE(CountingProxyFactory::alive, 3);

        FileDownloaderFactory::setProxyFactory(nullptr);
        // Setting null deletes the factory's own instance; the two left are the clones held by
        // first and second.
        QCOMPARE(CountingProxyFactory::alive, 2);
        auto *third = FileDownloaderFactory::create<RecordingDownloader>(QStringLiteral("file"), &parent);
        QVERIFY(!third->proxyFactory);
    }
};

VNX_TEST_MAIN_CORE(tst_FileDownloaderFactory)
#include "tst_filedownloaderfactory.moc"
