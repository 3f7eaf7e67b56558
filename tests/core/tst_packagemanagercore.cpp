/*
 * Exercises the package manager core through its public calls, from mode switches, variables and
 * status signals to the choice of a network proxy. Apart from the check of the meta-object, the
 * tests build a fresh core as installer, which reads the configuration registered by initTestCase.
 * The proxy tests follow one path: change the settings inside updateSettings, take a factory from
 * the core, then query it or give it to a network manager. Some tests also write to the core from
 * pool threads or receive its signals in another thread, so they wait for results instead of
 * reading them at once.
 */
#include "foundation/binarycontent.h"
#include "repositories/filedownloaderfactory.h"
#include "core/packagemanagercore.h"
#include "config/packagemanagerproxyfactory.h"
#include "config/settings.h"
#include "vnxtest.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QResource>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <unistd.h>

using namespace Varnix;

// The expectations in values() hang on this text: name and version must come out as "Corvid 3.0",
// and @HomeDir@ has to be replaced in the target directory.
static const char ConfigXml[] =
    "<Installer><Name>Corvid</Name><Version>3.0</Version>"
    "<TargetDir>@HomeDir@/Corvid</TargetDir></Installer>";

namespace {

// Starts a program and stops it with the scope.
struct Peer
{
    // Left unstarted here, so a caller can set the working directory first and startProxy can
    // start it several times.
    QProcess process;
    // Asks politely first and kills after three seconds. For a process that never started or has
    // already ended, the waits return at once and the signals do nothing.
    ~Peer()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        // Also waits after a kill, so that QProcess is not destroyed while its child is still
        // running.
        process.waitForFinished();
    }
};

// The proxy cannot bind port 0 (it refuses a configuration without a port),
// so it gets a random port below the ephemeral range and is started again on
// another when that one is taken: it exits then instead of listening.
quint16 startProxy(Peer &proxy, const QString &confPath, const QByteArray &conf)
{
    // Twenty tries bound the search, so a proxy that cannot start at all ends in a return of 0
    // instead of an endless loop.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The upper bound is exclusive: ports run from 20000 to 31999.
        const quint16 port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        // Truncating matters on a retry: the file must hold just the new port line, not that of
        // the failed attempt as well.
        QFile file(confPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(QByteArray("Port ") + QByteArray::number(port) + '\n' + conf);
        // Closing flushes the buffered text, which the proxy reads as soon as it starts.
        file.close();
        // With -d tinyproxy stays in the foreground, so the QProcess holds the proxy itself and
        // can stop it; a daemon would detach from it.
        proxy.process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"),
            confPath});
        // Success means listening on exactly the chosen port. Any other result counts as a failed
        // attempt.
        if (VnxTest::waitForListeningPort(proxy.process) == port)
            return port;
        // The old process must be gone before the next round, because QProcess refuses to start
        // while it is still running.
        proxy.process.kill();
        proxy.process.waitForFinished();
    }
    // 0 lies outside the range drawn from, so the caller can take it as failure.
    return 0;
}

} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase first. A slot ending in
// _data fills a table, and the test it is named after then runs once per row.
class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private slots:
    // The resource stays registered for the tests that follow. If this check fails, Qt Test runs
    // none of them.
    void initTestCase()
    {
        QVERIFY(VnxTest::registerResourceFiles(QStringLiteral("/metadata/installer-config"),
            {{QStringLiteral("config.xml"), QByteArray(ConfigXml)}}));
    }

    // Sends one core through the modes in turn, to show that a switch replaces the mode before it
    // instead of adding to it.
    void modes()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QVERIFY(core.isInstaller() && !core.isUpdater() && !core.isUninstaller()
            && !core.isPackageManager());
        core.setUpdater();
        QVERIFY(core.isUpdater() && !core.isInstaller());
        core.setPackageManager();
        QVERIFY(core.isPackageManager());
        QVERIFY(!core.isOfflineOnly()); // only an installer can be offline-only
        core.setUninstaller();
        QVERIFY(core.isUninstaller());
        // The marker follows the mode: the core was built with the installer's and now reports the
        // uninstaller's. The cast gives both sides one type, which QCOMPARE needs.
        QCOMPARE(core.magicMarker(), qint64(BinaryContent::UninstallerMarker));
    }

    // The marker file counts only where the binary content's meta resources
    // are registered, with their map root.
    void offlineOnly_data()
    {
        // The column names must equal the names in QFETCH, where the values are looked up by name
        // and type.
        QTest::addColumn<QString>("mapRoot");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("offline");
        const QByteArray marked("[General]\nofflineOnly=true\n");
        QTest::newRow("meta resources") << "/metadata" << marked << true;
        QTest::newRow("meta resources, not marked") << "/metadata"
            << QByteArray("[General]\nofflineOnly=false\n") << false;
        // The content is the marked one of the first row, so the map root alone makes the
        // difference.
        QTest::newRow("outside the meta resources") << "" << marked << false;
    }

    void offlineOnly()
    {
        QFETCH(QString, mapRoot);
        QFETCH(QByteArray, content);
        QFETCH(bool, offline);
        // The bundle puts the file under /config, and the map root is set in front of that:
        // "/metadata" gives /metadata/config/config-internal.ini.
        const QString bundle = VnxTest::buildResourceBundle(QStringLiteral("/config"),
            {{QStringLiteral("config-internal.ini"), content}});
        QVERIFY(!bundle.isEmpty());
        QVERIFY(QResource::registerResource(bundle, mapRoot));
        // Runs even when a comparison below returns early; a bundle left registered would be seen
        // by the next row. The guard is set before the core is built, so the core is destroyed
        // first.
        const auto unregister = qScopeGuard([&] { QResource::unregisterResource(bundle, mapRoot); });
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QCOMPARE(core.isOfflineOnly(), offline);
    }

    // Scripts and relays reach the core by its meta-object: signals, slots
    // and invokable methods in their published order, each overload made by
    // a default argument right after its method. Members still missing from
    // the core are left out of the comparison, not reordered.
    void scriptInterfaceOrder()
    {
        // Each name stands here once, however many overloads it has, because the declared list is
        // collapsed in the same way before comparing.
        const QStringList published{
            // signals
            "aboutCalculateComponentsToInstall", "finishedCalculateComponentsToInstall",
            "aboutCalculateComponentsToUninstall", "finishedCalculateComponentsToUninstall",
            "componentAdded", "rootComponentsAdded", "updaterComponentsAdded", "valueChanged",
            "statusChanged", "currentPageChanged", "finishButtonClicked", "metaJobProgress",
            "metaJobInfoMessage", "startAllComponentsReset", "finishAllComponentsReset",
            "startUpdaterComponentsReset", "finishUpdaterComponentsReset",
            "installationStarted", "installationInterrupted", "installationFinished",
            "updateFinished", "uninstallationStarted", "uninstallationFinished",
            "titleMessageChanged", "wizardPageInsertionRequested", "wizardPageRemovalRequested",
            "wizardWidgetInsertionRequested", "wizardWidgetRemovalRequested",
            "wizardPageVisibilityChangeRequested", "setValidatorForCustomPageRequested",
            "setAutomatedPageSwitchEnabled", "coreNetworkSettingsChanged", "guiObjectChanged",
            // slots
            "runInstaller", "runUninstaller", "runPackageUpdater", "interrupt", "setCanceled",
            "languageChanged", "setCompleteUninstallation", "cancelMetaInfoJob",
            "componentsToInstallNeedsRecalculation",
            // invokable methods
            "setDependsOnLocalInstallerBinary", "localInstallerBinaryUsed", "execute",
            "executeDetached", "environmentVariable", "operationExists", "performOperation",
            "versionMatches", "findLibrary", "findPath", "setVarnixHostBinary", "containsValue",
            "setValue", "value", "values", "sharedFlag", "setSharedFlag", "addUserRepositories",
            "setTemporaryRepositories", "autoAcceptMessageBoxes", "autoRejectMessageBoxes",
            "setMessageBoxAutomaticAnswer", "isFileExtensionRegistered", "fileExists",
            "calculateComponentsToInstall", "calculateComponentsToUninstall", "isInstaller",
            "isOfflineOnly", "setUninstaller", "isUninstaller", "setUpdater", "isUpdater",
            "setPackageManager", "isPackageManager", "gainAdminRights", "dropAdminRights",
            "requiredDiskSpace", "requiredTemporaryDiskSpace", "isProcessRunning", "killProcess",
            "addWizardPage", "removeWizardPage", "addWizardPageItem", "removeWizardPageItem",
            "setDefaultPageVisible", "setValidatorForCustomPage"};

        const QMetaObject &meta = PackageManagerCore::staticMetaObject;
        QStringList declared;
        // Starting at methodOffset leaves out the methods inherited from QObject. The index order
        // is that of the meta-object: signals, slots, then invokable methods.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QString name = QString::fromLatin1(meta.method(i).name());
            // Drops a name only when it repeats its direct neighbour. A name that comes back
            // later, after another one, stays in twice and is caught by the count at the end.
            if (declared.isEmpty() || declared.last() != name)
                declared.append(name);
        }
        QStringList expected;
        // Walks the published list, so the result has the published order. With A, B, C published,
        // a core declaring A, C passes, while C, A fails on the order.
        for (const QString &name : published) {
            if (declared.contains(name))
                expected.append(name);
        }
        // Also fails for a declared name that is not published, since it never enters the expected
        // list and the two differ in length.
        QCOMPARE(declared, expected);
        // Overloads of one name sit together, so the collapsed list holds
        // each name once.
        QCOMPARE(QSet<QString>(declared.cbegin(), declared.cend()).count(), declared.count());
    }

    // The members scripts use to steer the next run.
    void scriptSetters()
    {
        QTemporaryDir local;
        PackageManagerCore core(BinaryContent::InstallerMarker);
        // Called by name, as a script would do it. invokeMethod returns false when no invokable
        // method has this name and argument type.
        QVERIFY(QMetaObject::invokeMethod(&core, "addUserRepositories",
            Q_ARG(QStringList, QStringList{local.path()})));
        QVERIFY(QMetaObject::invokeMethod(&core, "setTemporaryRepositories",
            Q_ARG(QStringList, QStringList{local.path()})));
        const QUrl url = QUrl::fromLocalFile(local.path());
        // Taken after both calls, so one copy shows both results.
        const Settings settings = core.settings();
        QCOMPARE(settings.userRepositories().count(), 1);
        QCOMPARE(settings.userRepositories().cbegin()->url(), url);
        QCOMPARE(settings.temporaryRepositories().count(), 1);
        QCOMPARE(settings.temporaryRepositories().cbegin()->url(), url);
    }

    // Covers the signals twice: counted in the same thread first, then delivered to an object
    // living in another.
    void statusSignals()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        QSignalSpy status(&core, &PackageManagerCore::statusChanged);
        QSignalSpy interrupted(&core, &PackageManagerCore::installationInterrupted);
        core.setStatus(PackageManagerCore::Running);
        // Setting the status it already has must stay silent, hence one signal for two calls.
        core.setStatus(PackageManagerCore::Running);
        QCOMPARE(status.count(), 1);
        // Interrupting a running core is expected to set Canceled and to announce the
        // interruption, one signal for each.
        core.interrupt();
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.last().at(0).value<PackageManagerCore::Status>(), PackageManagerCore::Canceled);
        QCOMPARE(interrupted.count(), 1);

        // Delivered queued to a receiver in another thread.
        QThread thread;
        // Declared after the thread and therefore destroyed before it, at a point where wait() has
        // already ended the thread's event loop.
        QObject receiver;
        receiver.moveToThread(&thread);
        // Atomic because the receiver's thread writes it while this one polls it; -1 stands until
        // something arrives.
        QAtomicInt got = -1;
        // The lambda runs in the receiver's thread. A queued call stores a copy of its argument,
        // so the status type has to be known to Qt's meta-type system.
        connect(&core, &PackageManagerCore::statusChanged, &receiver,
            [&got](PackageManagerCore::Status s) { got = int(s); }, Qt::QueuedConnection);
        thread.start();
        core.setStatus(PackageManagerCore::Failure, QStringLiteral("broken"));
        // Delivery takes place in the other thread at its own time, so this retries until the
        // value arrives or the time limit passes.
        QTRY_COMPARE(got.loadAcquire(), int(PackageManagerCore::Failure));
        QCOMPARE(core.error(), QStringLiteral("broken"));
        // quit() ends the event loop and wait() lets the thread finish; destroying a QThread that
        // still runs aborts the program.
        thread.quit();
        thread.wait();
    }

    void values()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QSignalSpy changed(&core, &PackageManagerCore::valueChanged);
        // Set with placeholders, read back expanded: the name and version are filled in from the
        // configuration.
        core.setValue(QStringLiteral("Greeting"), QStringLiteral("@ProductName@ @ProductVersion@"));
        QCOMPARE(core.value(QStringLiteral("Greeting")), QStringLiteral("Corvid 3.0"));
        // Equal to the expanded text, so it is no change and the count stays at 1. A comparison
        // with the raw placeholders would have signalled again.
        core.setValue(QStringLiteral("Greeting"), QStringLiteral("Corvid 3.0"));
        QCOMPARE(changed.count(), 1);
        // Argument 1 of the signal is the new value, and listeners get it expanded as well.
        QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("Corvid 3.0"));
        QCOMPARE(core.value(QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
        QVERIFY(core.containsValue(QStringLiteral("Version")));
        // Entries are replaced one by one, and text without a placeholder passes through
        // unchanged.
        QCOMPARE(core.replaceVariables(QStringList{"@ProductName@", "x"}), (QStringList{"Corvid", "x"}));
        QCOMPARE(core.value(QStringLiteral("TargetDir")), QDir::homePath() + QLatin1String("/Corvid"));
        QCOMPARE(core.settings().applicationName(), QStringLiteral("Corvid"));

        // From a pool thread, as operations do; the signal reaches the main
        // thread queued.
        QtConcurrent::run([&core] { core.setValue(QStringLiteral("Output"), QStringLiteral("42")); })
            .waitForFinished();
        // Processes events while waiting, so that a signal queued from the pool thread can arrive.
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(core.value(QStringLiteral("Output")), QStringLiteral("42"));
    }

    // Uses the test program as the one process sure to be running, and looks it up by full path
    // and by bare file name.
    void processRunning()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        const QString self = QCoreApplication::applicationFilePath();
        QVERIFY(core.isProcessRunning(self));
        QVERIFY(core.isProcessRunning(QFileInfo(self).fileName()));
        // The query starts with the path of a running program, so a match on the beginning alone
        // would wrongly succeed.
        QVERIFY(!core.isProcessRunning(self + QLatin1String("-not-running")));
        // A null name must match nothing, rather than every process.
        QVERIFY(!core.isProcessRunning(QString()));
    }

    void adminRightsAsRoot()
    {
        // Looks at the effective user, so a run through sudo counts as root.
        if (geteuid() != 0)
            QSKIP("administrator rights are only held as root");
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QVERIFY(core.gainAdminRights());
    }

    void proxyKinds_data()
    {
        // Enum values travel as int, which needs no meta-type registration and lets a row hold a
        // number outside the enum.
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("socketQuery");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::newRow("none-http") << int(Settings::NoProxy) << "http://a/" << false
                                   << int(QNetworkProxy::NoProxy) << "";
        QTest::newRow("none-ftp") << int(Settings::NoProxy) << "ftp://a/" << false
                                  << int(QNetworkProxy::NoProxy) << "";
        // HTTPS addresses share the HTTP proxy; FTP has one of its own.
        QTest::newRow("user-https") << int(Settings::UserDefinedProxy) << "https://a/" << false
                                    << int(QNetworkProxy::HttpProxy) << "http.proxy";
        QTest::newRow("user-ftp") << int(Settings::UserDefinedProxy) << "ftp://a/" << false
                                  << int(QNetworkProxy::FtpCachingProxy) << "ftp.proxy";
        // With a user-defined proxy, schemes other than web and FTP fall back to the default
        // proxy, which has no host name.
        QTest::newRow("user-file") << int(Settings::UserDefinedProxy) << "file:///a" << false
                                   << int(QNetworkProxy::DefaultProxy) << "";
        QTest::newRow("user-resource") << int(Settings::UserDefinedProxy) << "resource://a" << false
                                       << int(QNetworkProxy::DefaultProxy) << "";
        // The flag makes the test build a query from host and port, so the URL column goes unused
        // in this row.
        QTest::newRow("user-socket") << int(Settings::UserDefinedProxy) << "" << true
                                     << int(QNetworkProxy::DefaultProxy) << "";
        // The number is cast to the enum as it is, and is expected to act like a user-defined
        // proxy.
        QTest::newRow("out-of-range-type") << 3 << "http://a/" << false
                                           << int(QNetworkProxy::HttpProxy) << "http.proxy";
    }

    void proxyKinds()
    {
        QFETCH(int, proxyType);
        QFETCH(QString, url);
        QFETCH(bool, socketQuery);
        QFETCH(int, kind);
        QFETCH(QString, host);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        // Both proxies are set in every row, so the proxy type and the query decide which one
        // comes back.
        core.updateSettings([proxyType](Settings &settings) {
            settings.setProxyType(Settings::ProxyType(proxyType));
            settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 8080));
            settings.setFtpProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.proxy"), 2121));
        });

        // The caller owns the factory it gets; the scoped pointer deletes it even when a check
        // returns early.
        QScopedPointer<PackageManagerProxyFactory> factory(core.proxyFactory());
        // A query from host and port describes a plain TCP socket and carries no URL scheme to
        // choose a proxy by.
        const QNetworkProxyQuery query = socketQuery
            ? QNetworkProxyQuery(QStringLiteral("a"), 80)
            : QNetworkProxyQuery(QUrl(url));
        const QList<QNetworkProxy> proxies = factory->queryProxy(query);
        // Exactly one answer, with no second proxy to fall back on.
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(int(proxies.first().type()), kind);
        QCOMPARE(proxies.first().hostName(), host);
    }

    // Credentials belong to a host and port. This follows them through replacement, cloning and
    // the hand-over to the core.
    void proxyCredentials()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        core.updateSettings([](Settings &settings) {
            settings.setProxyType(Settings::UserDefinedProxy);
            settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 8080));
        });
        QScopedPointer<PackageManagerProxyFactory> factory(core.proxyFactory());
        // Four entries go in: u1 is replaced by u2 for the same host and port, while the other
        // port and the other spelling of the host must leave u2 alone.
        factory->setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 8080),
            QStringLiteral("u1"), QStringLiteral("p1"));
        factory->setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 8080),
            QStringLiteral("u2"), QStringLiteral("p2"));
        factory->setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128),
            QStringLiteral("other"), QStringLiteral("port"));
        factory->setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("PROXY"), 8080),
            QStringLiteral("other"), QStringLiteral("case"));

        const QUrl url(QStringLiteral("http://host/"));
        QNetworkProxy proxy = factory->queryProxy(QNetworkProxyQuery(url)).first();
        QCOMPARE(proxy.user(), QStringLiteral("u2"));
        QCOMPARE(proxy.password(), QStringLiteral("p2"));

        // Clones are independent, both ways.
        QScopedPointer<PackageManagerProxyFactory> clone(factory->clone());
        // This proxy object already carries u2 as its user, yet the call must still find the entry
        // for its host and port.
        clone->setProxyCredentials(proxy, QStringLiteral("u3"), QStringLiteral("p3"));
        QCOMPARE(factory->queryProxy(QNetworkProxyQuery(url)).first().user(), QStringLiteral("u2"));
        // Now the other direction: the original moves on to u4 while the clone keeps u3.
        factory->setProxyCredentials(proxy, QStringLiteral("u4"), QStringLiteral("p4"));
        QCOMPARE(clone->queryProxy(QNetworkProxyQuery(url)).first().user(), QStringLiteral("u3"));

        // The core hands out clones of what it keeps.
        core.setProxyFactory(factory.take());
        // take() above gave the factory to the core and left the pointer empty, so from here on
        // the test works with a clone.
        QScopedPointer<PackageManagerProxyFactory> handedOut(core.proxyFactory());
        QCOMPARE(handedOut->queryProxy(QNetworkProxyQuery(url)).first().user(), QStringLiteral("u4"));
        // Without credentials for the 3128 proxy the user stays empty.
        core.updateSettings([](Settings &settings) {
            settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("other"), 3128));
        });
        // The factory was handed out before the change, yet it must answer with the new proxy. The
        // stored entry for port 3128 belongs to host "proxy", not "other", so no user is filled
        // in.
        QCOMPARE(handedOut->queryProxy(QNetworkProxyQuery(url)).first().user(), QString());
    }

    // Pool threads query proxies while the main thread changes them: each
    // query sees one whole state of the settings.
    void settingsChangedWhileRead()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        // The two differ in both host and port, so a mixture such as first with 2222 can be
        // recognised.
        const QNetworkProxy first(QNetworkProxy::HttpProxy, QStringLiteral("first"), 1111);
        const QNetworkProxy second(QNetworkProxy::HttpProxy, QStringLiteral("second"), 2222);
        core.updateSettings([&first](Settings &settings) {
            settings.setProxyType(Settings::UserDefinedProxy);
            settings.setHttpProxy(first);
        });
        QAtomicInt stop;
        QAtomicInt mixed;
        // Each reader takes its own factory, so what the threads share is the core behind them.
        const auto reader = [&] {
            QScopedPointer<PackageManagerProxyFactory> factory(core.proxyFactory());
            while (!stop.loadAcquire()) {
                const QNetworkProxy proxy = factory->queryProxy(
                    QNetworkProxyQuery(QUrl(QStringLiteral("http://host/")))).first();
                // Counts as mixed unless host and port both belong to the same proxy.
                if (!(proxy.hostName() == first.hostName() && proxy.port() == first.port())
                    && !(proxy.hostName() == second.hostName() && proxy.port() == second.port())) {
                    // Counted here and checked later in the main thread, since a failing QCOMPARE
                    // would merely leave the lambda.
                    mixed.fetchAndAddOrdered(1);
                }
                // Reads a value by name too, so that this way into the core also runs against the
                // writer.
                core.value(QStringLiteral("ProxyType"));
            }
        };
        QList<QFuture<void>> readers;
        for (int i = 0; i < 4; ++i)
            readers.append(QtConcurrent::run(reader));
        // The writer has a fixed number of rounds and does not wait for readers. If the pool has
        // fewer than four threads, the remaining readers start once stop is set and end at once.
        for (int i = 0; i < 2000; ++i) {
            // Even rounds set second and odd ones first. The last round is 1999, so first is what
            // remains for the final check.
            const QNetworkProxy &next = i % 2 ? first : second;
            core.updateSettings([&next](Settings &settings) { settings.setHttpProxy(next); });
        }
        stop.storeRelease(1);
        // The readers hold references to the core and to locals of this function, so they must end
        // before it returns.
        for (QFuture<void> &future : readers)
            future.waitForFinished();
        QCOMPARE(mixed.loadAcquire(), 0);
        QCOMPARE(core.settings().httpProxy().hostName(), first.hostName());
    }

    // Sends the same request twice through a real proxy that demands a login: first without
    // credentials, then with them.
    void throughRealProxy()
    {
        if (!VnxTest::haveProgram(QStringLiteral("tinyproxy")))
            QSKIP("tinyproxy is not installed");
        // Declared before the two processes, so they are stopped before the directory they use is
        // removed.
        QTemporaryDir dir;
        QFile page(dir.filePath(QStringLiteral("page.txt")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("through the proxy");
        // Flushes the text to disk, so the web server delivers the whole page.
        page.close();

        Peer web;
        web.process.setWorkingDirectory(dir.path());
        // Port 0 lets the system choose a free port, which the next call finds out. The server
        // delivers files from its working directory.
        web.process.start(VnxTest::python(), {QStringLiteral("-m"), QStringLiteral("http.server"),
            QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
        const quint16 webPort = VnxTest::waitForListeningPort(web.process);
        QVERIFY(webPort);
        Peer proxy;
        // BasicAuth is what makes the proxy answer 407 to a request without a login.
        const quint16 proxyPort = startProxy(proxy, dir.filePath(QStringLiteral("tinyproxy.conf")),
            "Listen 127.0.0.1\nTimeout 30\nMaxClients 4\nBasicAuth alice s3cret\nLogLevel Critical\n");
        QVERIFY(proxyPort);

        PackageManagerCore core(BinaryContent::InstallerMarker);
        const QNetworkProxy configured(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort);
        core.updateSettings([&configured](Settings &settings) {
            settings.setProxyType(Settings::UserDefinedProxy);
            settings.setHttpProxy(configured);
        });
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/page.txt").arg(webPort));

        // Returns the HTTP status on success and the negated Qt error code otherwise, so a failure
        // cannot pass for 200. A 407, for example, gives -105.
        const auto fetch = [&url](PackageManagerProxyFactory *factory) {
            QNetworkAccessManager manager;
            manager.setProxyFactory(factory); // takes ownership
            // The proxy's 407 must come back as such, not as an endless ask.
            QObject::connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired,
                [](const QNetworkProxy &, QAuthenticator *) {});
            QNetworkReply *reply = manager.get(QNetworkRequest(url));
            // Runs a local event loop until the reply finishes, or for 20 seconds at most, so a
            // hanging proxy cannot block the test forever.
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The body has to be read before the reply is deleted.
            const QByteArray body = reply->readAll();
            const QNetworkReply::NetworkError error = reply->error();
            delete reply;
            return qMakePair(error == QNetworkReply::NoError ? status : -int(error), body);
        };

        // Shows that the proxy really demands a login; otherwise the 200 further down would prove
        // nothing about credentials.
        const auto refused = fetch(core.proxyFactory());
        QVERIFY2(refused.first != 200, "the proxy let a request without credentials through");

        // The core hands out clones, so credentials set on this one reach later factories only
        // after it is given back.
        QScopedPointer<PackageManagerProxyFactory> withCredentials(core.proxyFactory());
        withCredentials->setProxyCredentials(configured, QStringLiteral("alice"), QStringLiteral("s3cret"));
        core.setProxyFactory(withCredentials.take());
        const auto accepted = fetch(core.proxyFactory());
        QCOMPARE(accepted.first, 200);
        // The body proves that the page itself came through, not an error page of the proxy.
        QCOMPARE(accepted.second, QByteArray("through the proxy"));
    }
};

// The moc output is included below because the class with Q_OBJECT is declared in this source
// file; without it the meta-object would be undefined when linking.
VNX_TEST_MAIN_CORE(tst_PackageManagerCore)
#include "tst_packagemanagercore.moc"
