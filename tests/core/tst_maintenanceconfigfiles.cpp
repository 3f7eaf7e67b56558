#include "config/repository.h"
#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/errors.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>

#include <memory>

using namespace Varnix;

namespace {

QNetworkProxy proxy(const QString &host, quint16 port, const QString &user,
    const QString &password)
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, port, user, password);
}

Repository repository(const QString &url, const QString &user, const QString &password,
    bool enabled)
{
    Repository result(QUrl(url), false);
    result.setUsername(user);
    result.setPassword(password);
    result.setEnabled(enabled);
    return result;
}

Repository findByUrl(const QSet<Repository> &set, const QString &url)
{
    for (const Repository &r : set) {
        if (r.url() == QUrl(url))
            return r;
    }
    return Repository();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadUser | QFileDevice::WriteUser;
// Their passwords are sealed: a tool another user starts reads the rest.
const QFileDevice::Permissions ReadableByOthers = OwnerOnly | QFileDevice::ReadGroup
    | QFileDevice::ReadOther;

} // namespace

class tst_MaintenanceConfigFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_target;
    std::unique_ptr<PackageManagerCore> m_core;

    // A core that reads what the files say, as a maintenance tool started
    // beside them would.
    std::unique_ptr<PackageManagerCore> readBack(const QString &dir)
    {
        std::unique_ptr<PackageManagerCore> core(new PackageManagerCore(
            BinaryContent::InstallerMarker));
        core->engine()->readMaintenanceConfigFiles(dir);
        return core;
    }

    void writeNetworkXml(const QByteArray &body)
    {
        QFile file(m_target.filePath(QStringLiteral("network.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig(QByteArray(VnxTest::MinimalConfigElements)
            + "<MaintenanceToolName>corvidtool</MaintenanceToolName>"
            "<RemoteRepositories><Repository><Url>https://example.test/default</Url>"
            "</Repository></RemoteRepositories>"));
    }

    void init()
    {
        QFile::remove(m_target.filePath(QStringLiteral("network.xml")));
        QFile::remove(m_target.filePath(QStringLiteral("corvidtool.ini")));
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
        m_core->setValue(QStringLiteral("TargetDir"), m_target.path());
    }

    void writtenAndReadBack()
    {
        m_core->setValue(QStringLiteral("Flavour"), QStringLiteral("salty"));
        m_core->setValue(QStringLiteral("RunProgram"), QStringLiteral("/bin/true"));
        m_core->setValue(QStringLiteral("RunProgramArguments"), QStringLiteral("--now"));
        m_core->setValue(QStringLiteral("RunProgramDescription"), QStringLiteral("Start it"));
        m_core->updateSettings([](Settings &s) {
            s.setProxyType(Settings::UserDefinedProxy);
            s.setFtpProxy(proxy(QStringLiteral("ftp.proxy.test"), 2121, QStringLiteral("fuser"),
                QStringLiteral("ftp-secret-1")));
            s.setHttpProxy(proxy(QStringLiteral("http.proxy.test"), 3128, QStringLiteral("huser"),
                QStringLiteral("http-secret-2")));
            s.setUserRepositories({
                repository(QStringLiteral("https://repo.test/on"), QStringLiteral("ruser"),
                    QStringLiteral("repo-secret-3"), true),
                repository(QStringLiteral("https://repo.test/off"), QString(), QString(), false)});
            s.setDefaultRepositories({ repository(QStringLiteral("https://example.test/default"),
                QStringLiteral("duser"), QStringLiteral("default-secret-4"), true) });
        });
        m_core->writeMaintenanceConfigFiles();

        const QString ini = m_target.filePath(QStringLiteral("corvidtool.ini"));
        const QString network = m_target.filePath(QStringLiteral("network.xml"));
        QCOMPARE(QFile::permissions(ini), ReadableByOthers);
        QCOMPARE(QFile::permissions(network), ReadableByOthers);
        QByteArray lint;
        QCOMPARE(VnxTest::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), network},
            &lint), 0);
        for (const char *secret : {"ftp-secret-1", "http-secret-2", "repo-secret-3", "default-secret-4"}) {
            QVERIFY2(!readFile(network).contains(secret), secret);
            QVERIFY2(!readFile(ini).contains(secret), secret);
            // The ini's repository records encode their fields in Base64.
            QVERIFY2(!readFile(ini).contains(QByteArray(secret).toBase64()), secret);
        }
        QVERIFY(readFile(network).contains("<Password>vnxp1:"));

        // What was left out of the ini never comes back.
        {
            QSettings raw(ini, QSettings::IniFormat);
            const QVariantHash variables = raw.value(QStringLiteral("Variables")).toHash();
            QCOMPARE(variables.value(QStringLiteral("Flavour")).toString(), QStringLiteral("salty"));
            for (const char *name : {"RunProgram", "RunProgramArguments", "RunProgramDescription"})
                QVERIFY2(!variables.contains(QLatin1String(name)), name);
        }

        const auto core = readBack(m_target.path());
        QCOMPARE(core->value(QStringLiteral("Flavour")), QStringLiteral("salty"));
        QCOMPARE(core->value(QStringLiteral("TargetDir")), m_target.path());
        const Settings settings = core->settings();
        QCOMPARE(settings.proxyType(), int(Settings::UserDefinedProxy));
        QCOMPARE(settings.ftpProxy(), proxy(QStringLiteral("ftp.proxy.test"), 2121,
            QStringLiteral("fuser"), QStringLiteral("ftp-secret-1")));
        QCOMPARE(settings.httpProxy().password(), QStringLiteral("http-secret-2"));
        QCOMPARE(settings.userRepositories().size(), 2);
        const Repository on = findByUrl(settings.userRepositories(),
            QStringLiteral("https://repo.test/on"));
        QCOMPARE(on.password(), QStringLiteral("repo-secret-3"));
        QCOMPARE(on.username(), QStringLiteral("ruser"));
        QVERIFY(on.isEnabled());
        QVERIFY(!findByUrl(settings.userRepositories(), QStringLiteral("https://repo.test/off"))
                     .isEnabled());
        const Repository byDefault = findByUrl(settings.defaultRepositories(),
            QStringLiteral("https://example.test/default"));
        QVERIFY(byDefault.url().isValid());
        QCOMPARE(byDefault.password(), QStringLiteral("default-secret-4"));

        const QString keyFile = QStandardPaths::writableLocation(
            QStandardPaths::GenericConfigLocation) + QStringLiteral("/vnx/protection.key");
        QCOMPARE(QFile::permissions(keyFile), OwnerOnly);
    }

    // An account inside a repository's URL is stored sealed in the fields,
    // never in the stored URL; an account in the fields wins.
    void accountInTheUrlIsSealed_data()
    {
        QTest::addColumn<bool>("userRepository");
        QTest::addColumn<QString>("fieldUser");
        QTest::addColumn<QString>("fieldPassword");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("default, account in the URL only") << false << QString() << QString()
                                                          << "uuser" << "url-secret-5";
        QTest::newRow("default, account in both") << false << "fuser" << "field-secret-6"
                                                  << "fuser" << "field-secret-6";
        QTest::newRow("user's, account in the URL only") << true << QString() << QString()
                                                         << "uuser" << "url-secret-5";
    }
    void accountInTheUrlIsSealed()
    {
        QFETCH(bool, userRepository);
        QFETCH(QString, fieldUser);
        QFETCH(QString, fieldPassword);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const Repository listed = repository(QStringLiteral("https://uuser:url-secret-5@example.test/inurl"),
            fieldUser, fieldPassword, true);
        m_core->updateSettings([&](Settings &s) {
            if (userRepository)
                s.setUserRepositories({ listed });
            else
                s.setDefaultRepositories({ listed });
        });
        m_core->writeMaintenanceConfigFiles();

        const QString ini = m_target.filePath(QStringLiteral("corvidtool.ini"));
        const QString network = m_target.filePath(QStringLiteral("network.xml"));
        for (const QString &path : { ini, network }) {
            QVERIFY2(!readFile(path).contains("url-secret-5"), qPrintable(path));
            QVERIFY2(!readFile(path).contains("field-secret-6"), qPrintable(path));
        }
        {
            // The ini's records encode the whole URL: look inside them.
            QSettings raw(ini, QSettings::IniFormat);
            for (const QVariant &stored : raw.value(QStringLiteral("DefaultRepositories")).toList()) {
                const Repository record = stored.value<Repository>();
                QCOMPARE(record.url().password(), QString());
                QVERIFY(!record.password().contains(QLatin1String("secret")));
            }
        }

        const auto core = readBack(m_target.path());
        const Settings settings = core->settings();
        const Repository read = findByUrl(userRepository ? settings.userRepositories()
                                                         : settings.defaultRepositories(),
            QStringLiteral("https://example.test/inurl"));
        QVERIFY(read.url().isValid());
        QCOMPARE(read.username(), user);
        QCOMPARE(read.password(), password);
    }

    // A password sealed with another user's key (the files were written by
    // another account) does not open here; it is stored again as it stands,
    // not sealed a second time, so its owner can still open it.
    void foreignSealKept()
    {
        const QString foreign = QStringLiteral("vnxp1:")
            + QString::fromLatin1(QByteArray(48, '\x5a').toBase64());
        m_core->updateSettings([&foreign](Settings &s) {
            s.setDefaultRepositories({ repository(QStringLiteral("https://example.test/foreign"),
                QStringLiteral("duser"), foreign, true) });
            s.setUserRepositories({ repository(QStringLiteral("https://repo.test/foreign"),
                QStringLiteral("ruser"), foreign, true) });
        });
        m_core->writeMaintenanceConfigFiles();
        QVERIFY(readFile(m_target.filePath(QStringLiteral("network.xml"))).contains(foreign.toLatin1()));

        const auto core = readBack(m_target.path());
        const Settings settings = core->settings();
        QCOMPARE(findByUrl(settings.defaultRepositories(), QStringLiteral("https://example.test/foreign"))
                     .password(), foreign);
        QCOMPARE(findByUrl(settings.userRepositories(), QStringLiteral("https://repo.test/foreign"))
                     .password(), foreign);
    }

    // Files of earlier tools, and values that cannot be opened, load as
    // they stand.
    void readsEarlierAndForeignFiles_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain-text") << QByteArray("hunter2") << "hunter2";
        QTest::newRow("tag-without-base64") << QByteArray("vnxp1:***") << "vnxp1:***";
        QTest::newRow("another-key") << QByteArray("vnxp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
                                     << "vnxp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    }

    void readsEarlierAndForeignFiles()
    {
        QFETCH(QByteArray, password);
        QFETCH(QString, expected);
        writeNetworkXml("<Network><Unknown><Deep/></Unknown><ProxyType>2</ProxyType>"
            "<Ftp><Host>ftp.test</Host><Port>21</Port><Extra>x</Extra></Ftp>"
            "<Http><Host>h.test</Host><Port>8080</Port><Username>u</Username>"
            "<Password>" + password + "</Password></Http>"
            "<Repositories><Repository><Host>https://r.test/a</Host>"
            "<Password>" + password + "</Password><DisplayName>Alpha</DisplayName></Repository>"
            "<Repository><Host>https://r.test/b</Host><Enabled>0</Enabled></Repository>"
            "<Other/></Repositories></Network>");
        const auto core = readBack(m_target.path());
        const Settings settings = core->settings();
        QCOMPARE(settings.proxyType(), int(Settings::UserDefinedProxy));
        QCOMPARE(settings.httpProxy(), proxy(QStringLiteral("h.test"), 8080, QStringLiteral("u"),
            expected));
        QCOMPARE(settings.ftpProxy().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(settings.ftpProxy().hostName(), QStringLiteral("ftp.test"));
        const Repository a = findByUrl(settings.userRepositories(), QStringLiteral("https://r.test/a"));
        QCOMPARE(a.password(), expected);
        QCOMPARE(a.displayname(), QStringLiteral("Alpha"));
        QVERIFY(a.isEnabled());
        QVERIFY(!findByUrl(settings.userRepositories(), QStringLiteral("https://r.test/b"))
                     .isEnabled());
    }

    // A port edited by hand that is no port number counts as none, never as
    // another port.
    void proxyPortFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<int>("expected");
        QTest::newRow("largest") << QByteArray("65535") << 65535;
        QTest::newRow("blanks-around") << QByteArray(" 3128 ") << 3128;
        QTest::newRow("out-of-range") << QByteArray("70000") << 0;
        QTest::newRow("negative") << QByteArray("-1") << 0;
        QTest::newRow("not-a-number") << QByteArray("80x") << 0;
    }

    void proxyPortFromTheFile()
    {
        QFETCH(QByteArray, port);
        QFETCH(int, expected);
        writeNetworkXml("<Network><ProxyType>2</ProxyType>"
            "<Http><Host>h.test</Host><Port>" + port + "</Port></Http></Network>");
        if (expected == 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("proxy port"));
        const auto core = readBack(m_target.path());
        QCOMPARE(int(core->settings().httpProxy().port()), expected);
        QCOMPARE(core->settings().httpProxy().hostName(), QStringLiteral("h.test"));
    }

    void brokenNetworkXmlKeepsWhatWasRead()
    {
        writeNetworkXml("<Network><ProxyType>1</ProxyType><Http><Host>h.test</Host></Http><Ftp>");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".+"));
        const auto core = readBack(m_target.path());
        QCOMPARE(core->settings().proxyType(), int(Settings::SystemProxy));
        QCOMPARE(core->settings().httpProxy().hostName(), QStringLiteral("h.test"));
    }

    void emptyDefaultRepositoriesKeepTheConfigured()
    {
        QSettings ini(m_target.filePath(QStringLiteral("corvidtool.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("DefaultRepositories"), QVariantList());
        ini.setValue(QStringLiteral("Variables"), QVariantHash{{QStringLiteral("Count"), 7}});
        ini.sync();
        const auto core = readBack(m_target.path());
        QCOMPARE(core->settings().defaultRepositories().size(), 1);
        QCOMPARE(core->value(QStringLiteral("Count")), QStringLiteral("7"));
    }

    // Without its ini file a tool would take the configuration's target,
    // which may be another installation: it works on its own folder.
    void missingIniKeepsTheToolsFolder_data()
    {
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::newRow("missing") << false;
        QTest::newRow("unreadable") << true;
    }

    void missingIniKeepsTheToolsFolder()
    {
        QFETCH(bool, folderInItsPlace);
        QTemporaryDir toolDir;
        const QString ini = toolDir.filePath(QStringLiteral("corvidtool.ini"));
        if (folderInItsPlace)
            QVERIFY(QDir().mkpath(ini));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
            QStringLiteral("Cannot read %1; the maintenance tool works on the folder it stands in")
                .arg(QRegularExpression::escape(ini))));
        std::unique_ptr<PackageManagerCore> core(new PackageManagerCore(
            BinaryContent::InstallerMarker));
        core->setValue(QStringLiteral("TargetDir"), m_target.path());
        core->engine()->readMaintenanceConfigFiles(toolDir.path());
        QCOMPARE(core->value(QStringLiteral("TargetDir")), toolDir.path());
    }

    void unwritableTargetThrows()
    {
        const QString missing = m_target.filePath(QStringLiteral("missing/dir"));
        m_core->setValue(QStringLiteral("TargetDir"), missing);
        try {
            m_core->writeMaintenanceConfigFiles();
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Could not write installer configuration to "
                "%1: Access error").arg(missing + QStringLiteral("/corvidtool.ini")));
        }
    }
};

VNX_TEST_MAIN_CORE(tst_MaintenanceConfigFiles)

#include "tst_maintenanceconfigfiles.moc"
