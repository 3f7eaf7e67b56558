#include "config/packagesinfo.h"
#include "config/updaterapplication.h"
#include "memoryconfiguration.h"
#include "repositories/filedownloaders.h"
#include "repositories/update.h"
#include "repositories/updatefinder.h"
#include "testservers.h"
#include "vnxtest.h"

using namespace RzUpdater;

namespace {

QByteArray updatesXml(const QByteArray &applicationName, const QByteArray &packages)
{
    return "<Updates><ApplicationName>" + applicationName + "</ApplicationName>"
           "<ApplicationVersion>1</ApplicationVersion>" + packages + "</Updates>";
}

QByteArray package(const QByteArray &name, const QByteArray &version)
{
    return "<PackageUpdate><Name>" + name + "</Name><Version>" + version + "</Version><ReleaseDate/></PackageUpdate>";
}

// An updater context in a temporary folder with its own sources.
struct Context
{
    Context()
        : application(new MemoryConfiguration(&store))
    {
        application.setApplicationDirectory(dir.path());
        application.packagesInfo()->setApplicationName(QStringLiteral("MyApp"));
    }
    QUrl addSource(const QString &name, const QByteArray &xml, int priority)
    {
        QDir(dir.path()).mkpath(name);
        QFile file(dir.filePath(name + QStringLiteral("/Updates.xml")));
        file.open(QIODevice::WriteOnly);
        file.write(xml);
        const QUrl url = QUrl::fromLocalFile(dir.filePath(name));
        application.addUpdateSource(name, name, QString(), url, priority);
        return url;
    }
    QHash<QString, Update *> run(UpdateFinder &finder)
    {
        finder.setAutoDelete(false);
        finder.run();
        QHash<QString, Update *> byName;
        for (Update *update : finder.updates())
            byName.insert(update->data(QStringLiteral("Name")).toString(), update);
        return byName;
    }

    QTemporaryDir dir;
    QHash<QString, QVariant> store;
    Application application;
};

} // namespace

class tst_UpdateFinder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerFileDownloaders();
    }

    void compareVersion_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("sign");
        QTest::newRow("equal") << "1.0" << "1.0" << 0;
        QTest::newRow("fewer-parts-lower") << "1.0" << "1.0.1" << -1;
        QTest::newRow("numeric-not-text") << "1.10" << "1.9" << 1;
        QTest::newRow("dash-is-a-separator") << "1.0-1" << "1.0.1" << 0;
        QTest::newRow("x-matches") << "2.x" << "2.5" << 0;
        QTest::newRow("text-parts") << "1.0a" << "1.0b" << -1;
        QTest::newRow("text-counts-as-zero") << "1.0" << "1.beta" << 0;
        QTest::newRow("suffix-part-higher") << "1.0" << "1.0-beta" << -1;
        QTest::newRow("leading-zero") << "01" << "1" << 0;
        QTest::newRow("higher-major") << "3" << "2.99" << 1;
    }

    void compareVersion()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, sign);
        const int result = RzUpdater::compareVersion(first, second);
        QCOMPARE((result > 0) - (result < 0), sign);
    }

    void choosesOneRecordPerPackage()
    {
        Context context;
        context.addSource(QStringLiteral("low"), updatesXml("Other, MyApp",
            package("same", "1.0") + package("newer", "2.0") + package("lowonly", "1")), 1);
        const QUrl high = context.addSource(QStringLiteral("high"), updatesXml("MyApp",
            package("same", "1.0") + package("newer", "1.5")), 5);
        context.addSource(QStringLiteral("foreign"), updatesXml("Someone", package("foreign", "9")), 9);
        context.addSource(QStringLiteral("any"), updatesXml("{AnyApplication}", package("anything", "1")), 0);

        UpdateFinder finder(&context.application);
        const auto updates = context.run(finder);
        QStringList names = updates.keys();
        names.sort();
        QCOMPARE(names, QStringList({ "anything", "lowonly", "newer", "same" }));
        QCOMPARE(updates.value("same")->priority(), 5);
        QCOMPARE(updates.value("same")->sourceUrl(), high);
        QCOMPARE(updates.value("newer")->data("Version").toString(), QStringLiteral("2.0"));
        QCOMPARE(finder.currentProgressValue(), 100);
        QCOMPARE(finder.currentProgressText(), QStringLiteral("4 update(s) found."));
    }

    void failingSources()
    {
        VnxTest::PythonHttpServer http;
        QVERIFY2(http.start(QString(), { { QStringLiteral("repo/Updates.xml"), updatesXml("MyApp", package("remote", "1")) } }),
            qPrintable(http.errorText()));
        Context context;
        context.addSource(QStringLiteral("broken"), "<Updates><ApplicationName>MyApp", 1);
        context.application.addUpdateSource(QStringLiteral("gone"), QString(), QString(), http.url(QStringLiteral("gone")), 2);
        context.application.addUpdateSource(QStringLiteral("remote"), QString(), QString(), http.url(QStringLiteral("repo")), 3);

        UpdateFinder finder(&context.application);
        QStringList errors;
        connect(&finder, &Task::error, [&errors](int, const QString &text) { errors << text; });
        const auto updates = context.run(finder);
        QCOMPARE(updates.keys(), QStringList({ "remote" }));
        // Each bad source is reported once; the run goes on with the others.
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.filter(QStringLiteral("Parse error")).size() == 1, qPrintable(errors.join('|')));
        QVERIFY2(errors.filter(QStringLiteral("Could not download update source gone from")).size() == 1,
            qPrintable(errors.join('|')));
    }

    void unsupportedSchemeEndsTheVisit()
    {
        Context context;
        context.addSource(QStringLiteral("first"), updatesXml("MyApp", package("first", "1")), 10);
        context.application.addUpdateSource(QStringLiteral("odd"), QString(), QString(), QUrl(QStringLiteral("gopher://x/r")), 5);
        context.addSource(QStringLiteral("after"), updatesXml("MyApp", package("after", "1")), 1);
        UpdateFinder finder(&context.application);
        QCOMPARE(context.run(finder).keys(), QStringList({ "first" }));
    }

    void noSourcesAndStop()
    {
        Context empty;
        UpdateFinder finder(&empty.application);
        QVERIFY(empty.run(finder).isEmpty());
        QVERIFY(finder.errorString().isEmpty());

        VnxTest::PythonHttpServer http;
        QVERIFY2(http.start(QStringLiteral("class Handler(Base):\n    def do_GET(self):\n        time.sleep(30)\n")),
            qPrintable(http.errorText()));
        Context context;
        context.application.addUpdateSource(QStringLiteral("slow"), QString(), QString(), http.url(QStringLiteral("r")), 1);
        UpdateFinder stopped(&context.application);
        QTimer::singleShot(200, &stopped, &UpdateFinder::stop);
        QVERIFY(context.run(stopped).isEmpty());
    }
};

VNX_TEST_MAIN_CORE(tst_UpdateFinder)
#include "tst_updatefinder.moc"
