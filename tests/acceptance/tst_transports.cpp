#include "vnxtest.h"

#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"
#include "testservers.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <memory>

using VnxTest::Manifest;
using VnxTest::ProgramResult;
using VnxTest::Sandbox;
namespace Sample = VnxTest::Sample;

namespace {

// Well inside the test function's own limit, so a hanging run is reported
// with its output.
constexpr int RunTimeoutMs = 120000;

const QString User = QStringLiteral("fetcher");
const QString Password = QStringLiteral("Pw7-kqZ4sT9x");

// Proxy variables of the machine would decide for the rows.
void clearProxyVariables(Sandbox &sandbox)
{
    for (const char *name : { "http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy" }) {
        sandbox.environment().remove(QLatin1String(name));
        sandbox.environment().remove(QString::fromLatin1(name).toUpper());
    }
}

// Every form a careless writer could leave a password in: as typed, in
// either UTF-16 order (settings streams write big-endian), Base64 alone and
// as a Basic authorization value.
QList<QByteArray> secretForms(const QString &secret)
{
    QByteArray little;
    QByteArray big;
    for (const QChar c : secret) {
        little.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        big.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    const QByteArray utf8 = secret.toUtf8();
    return { utf8, little, big, utf8.toBase64(), (User + QLatin1Char(':') + secret).toUtf8().toBase64() };
}

// Where the password shows after a run: its output, or a file in the
// sandbox that the run wrote.
QStringList leaks(const ProgramResult &result, const QString &root, const Manifest &before)
{
    const QList<QByteArray> forms = secretForms(Password);
    const auto holds = [&forms](const QByteArray &bytes) {
        for (const QByteArray &form : forms) {
            if (bytes.contains(form))
                return true;
        }
        return false;
    };
    QStringList where;
    if (holds(result.out))
        where.append(QStringLiteral("standard output"));
    if (holds(result.err))
        where.append(QStringLiteral("standard error"));
    const Manifest after = VnxTest::manifest(root);
    for (const QString &path : VnxTest::manifestChanges(before, after)) {
        if (after.value(path).size > 0 && holds(VnxTest::fileContents(root + QLatin1Char('/') + path)))
            where.append(path);
    }
    return where;
}

// The end of what a run printed: where its error stands.
QByteArray tail(const ProgramResult &result)
{
    return result.err.right(600);
}

// The sample's click-through; a failed fetch leaves the wizard on its first
// page with the error, so then the run is cancelled (the question accepted).
QByteArray controlScript()
{
    QByteArray script = Sample::installScript();
    const QByteArray constructor("function Controller() { installer.autoRejectMessageBoxes(); }");
    if (!script.contains(constructor))
        return QByteArray();
    return script.replace(constructor,
        "function Controller() {\n"
        "    installer.autoRejectMessageBoxes();\n"
        "    installer.statusChanged.connect(function(status) {\n"
        "        if (status != Varnix.Failure) return;\n"
        "        installer.autoAcceptMessageBoxes();\n"
        "        gui.clickButton(buttons.CancelButton);\n"
        "    });\n"
        "}");
}

// A stored password is sealed with the user's key, made on first use.
void withoutProtectionKey(QStringList *changes)
{
    changes->removeOne(QStringLiteral("home/.config/vnx"));
    changes->removeOne(QStringLiteral("home/.config/vnx/protection.key"));
}

// Fails with the paths listed.
#define verifyNone(list) \
    do { \
        const QStringList found = (list); \
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1String(", ")))); \
    } while (false)

bool haveNginx()
{
    return VnxTest::haveProgram(QStringLiteral("nginx")) || QFileInfo::exists(QStringLiteral("/usr/sbin/nginx"));
}

} // namespace

// The sample product installed over the transports other than plain http:
// https with a certificate the run trusts or does not, ftp with an account,
// and an http proxy asking for Basic authentication. A failed run leaves
// the sandbox byte-identical; no run shows or writes a password in clear.
class tst_Transports : public QObject
{
    Q_OBJECT

    // Assembles the sample installer for url (or for the repositories in
    // extraConfig) and runs it with arguments.
    static ProgramResult install(const Sandbox &sandbox, const QString &work, const QString &url,
        const QStringList &arguments = {}, const QString &extraConfig = QString())
    {
        const QString installer = work + QLatin1String("/installer");
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"),
            Sample::configXml(sandbox.target(), url, extraConfig));
        description.configFiles.insert(QStringLiteral("controlscript.qs"), controlScript());
        const QString failure = controlScript().isEmpty()
            ? QStringLiteral("the sample's control script changed")
            : VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), installer, description);
        if (!failure.isEmpty()) {
            ProgramResult result;
            result.err = failure.toUtf8();
            return result;
        }
        return VnxTest::runInSandbox(sandbox, installer, arguments, RunTimeoutMs);
    }

    static void verifyInstalled(const Sandbox &sandbox, const QByteArray &example)
    {
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        QVERIFY(QFileInfo(sandbox.tool()).isExecutable());
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/examples/first.txt")), example);
    }

private slots:
    void initTestCase()
    {
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
    }

    void https_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("error"); // empty: the installation succeeds
        QTest::newRow("certificate trusted for the run") << true << QStringLiteral("127.0.0.1") << QString();
        QTest::newRow("untrusted certificate") << false << QStringLiteral("127.0.0.1")
                                               << QStringLiteral("The certificate is self-signed, and untrusted");
        QTest::newRow("trusted certificate of another host") << true << QStringLiteral("localhost")
            << QStringLiteral("The host name did not match any of the valid hosts for this certificate");
    }

    void https()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, host);
        QFETCH(QString, error);
        if (!haveNginx())
            QSKIP("nginx (package nginx-light) is needed");
        VnxTest::NginxServer server;
        QVERIFY2(server.start(QString(), true), qPrintable(server.errorText()));
        QCOMPARE(VnxTest::writeRepository(server.rootPath() + QLatin1String("/repository"), Sample::repository()),
            QString());

        QTemporaryDir work;
        Sandbox sandbox;
        clearProxyVariables(sandbox);
        // The certificate lies outside the sandbox: only the run trusts it.
        sandbox.environment().remove(QStringLiteral("SSL_CERT_DIR"));
        if (trusted)
            sandbox.environment().insert(QStringLiteral("SSL_CERT_FILE"), server.certificatePath());
        else
            sandbox.environment().remove(QStringLiteral("SSL_CERT_FILE"));
        const Manifest before = VnxTest::manifest(sandbox.root());
        const Manifest outside = sandbox.outside();
        // A failure says why without --verbose: the repository, its URL and
        // the TLS errors.
        const QString url = server.url(QStringLiteral("repository"), QStringLiteral("https"), host)
            .toString();
        const ProgramResult result = install(sandbox, work.path(), url,
            error.isEmpty() ? QStringList{ QStringLiteral("--verbose") } : QStringList());
        if (error.isEmpty()) {
            QVERIFY2(result.exitCode == 0, tail(result).constData());
            verifyInstalled(sandbox, "An example.\n");
            verifyNone(sandbox.forbiddenChanges(outside));
        } else {
            QVERIFY2(result.exitCode > 0, tail(result).constData());
            QVERIFY2(result.err.contains(QStringLiteral("%1: SSL handshake failed (").arg(url).toUtf8()),
                tail(result).constData());
            QVERIFY2(result.err.contains(error.toUtf8()), tail(result).constData());
            verifyNone(VnxTest::manifestChanges(before, VnxTest::manifest(sandbox.root())));
        }
    }

    void ftp_data()
    {
        QTest::addColumn<bool>("inUrl"); // else in the repository's Username and Password
        QTest::newRow("account in the repository URL") << true;
        QTest::newRow("account beside the repository URL") << false;
    }

    void ftp()
    {
        QFETCH(bool, inUrl);
        if (!VnxTest::haveProgram(VnxTest::python())
            || VnxTest::run(VnxTest::python(), { QStringLiteral("-c"), QStringLiteral("import pyftpdlib") }) != 0)
            QSKIP("python3 with pyftpdlib (package python3-pyftpdlib) is needed");
        VnxTest::FtpServer server;
        QVERIFY2(server.start({}, User, Password, false), qPrintable(server.errorText()));
        QCOMPARE(VnxTest::writeRepository(server.directory() + QLatin1String("/root/repository"),
                     Sample::repository()), QString());

        QUrl url = server.url(QStringLiteral("repository"), QStringLiteral("ftp"));
        QString extra;
        if (inUrl) {
            url.setUserName(User);
            url.setPassword(Password);
        } else {
            extra = QStringLiteral("<RemoteRepositories><Repository><Url>%1</Url><Username>%2</Username>"
                                   "<Password>%3</Password></Repository></RemoteRepositories>")
                        .arg(url.toString(), User, Password);
        }
        QTemporaryDir work;
        Sandbox sandbox;
        clearProxyVariables(sandbox);
        const Manifest before = VnxTest::manifest(sandbox.root());
        const Manifest outside = sandbox.outside();
        const ProgramResult result = install(sandbox, work.path(), inUrl ? url.toString() : QString(),
            { QStringLiteral("--verbose") }, extra);
        QVERIFY2(result.exitCode == 0, tail(result).constData());
        verifyInstalled(sandbox, "An example.\n");
        QStringList changes = sandbox.forbiddenChanges(outside);
        // Either way the tool stores the account, its password sealed.
        withoutProtectionKey(&changes);
        verifyNone(changes);
        QStringList leaked = leaks(result, sandbox.root(), before);
        // The tool carries the installer's configuration, which holds the
        // account as the packager wrote it.
        leaked.removeOne(QStringLiteral("home/Installed/sampletool.dat"));
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1String(", "))));
    }

    // The installer through the proxy, or the maintenance tool's silent
    // update of an installation made without it; the account comes with the
    // system's proxy (--proxy) or from the tool's network settings.
    void proxy_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<bool>("account");
        QTest::newRow("installer, account with --proxy") << false << true << true;
        QTest::newRow("silent update, account with --proxy") << true << true << true;
        QTest::newRow("silent update, account in the network settings") << true << false << true;
        QTest::newRow("silent update, --proxy without account") << true << true << false;
        QTest::newRow("silent update, network settings without account") << true << false << false;
    }

    void proxy()
    {
        QFETCH(bool, update);
        QFETCH(bool, commandLine);
        QFETCH(bool, account);
        if (!haveNginx() || !VnxTest::haveProgram(QStringLiteral("tinyproxy")))
            QSKIP("nginx and tinyproxy (packages nginx-light, tinyproxy) are needed");
        VnxTest::NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString repository = server.rootPath() + QLatin1String("/repository");
        QCOMPARE(VnxTest::writeRepository(repository, Sample::repository()), QString());
        VnxTest::TinyProxyServer proxy;
        QVERIFY2(proxy.start(User, Password), qPrintable(proxy.errorText()));
        const QString url = server.url(QStringLiteral("repository")).toString();

        QTemporaryDir work;
        Sandbox sandbox;
        clearProxyVariables(sandbox);
        ProgramResult result;
        if (update) {
            result = install(sandbox, work.path(), url);
            QVERIFY2(result.exitCode == 0, tail(result).constData());
            QVERIFY(QDir(repository).removeRecursively());
            QCOMPARE(VnxTest::writeRepository(repository,
                         Sample::repository(QStringLiteral("1.1.0"), QByteArray("A newer example.\n"))),
                QString());
        }

        QStringList arguments;
        if (commandLine) {
            QUrl proxyUrl = proxy.url();
            if (account) {
                proxyUrl.setUserName(User);
                proxyUrl.setPassword(Password);
            }
            sandbox.environment().insert(QStringLiteral("http_proxy"), proxyUrl.toString());
            arguments.append(QStringLiteral("--proxy"));
        } else {
            const QString networkXml = QStringLiteral(
                "<?xml version=\"1.0\"?>\n<Network><ProxyType>2</ProxyType>"
                "<Http><Host>127.0.0.1</Host><Port>%1</Port><Username>%2</Username><Password>%3</Password></Http>"
                "</Network>\n").arg(proxy.port()).arg(account ? User : QString(), account ? Password : QString());
            QVERIFY(VnxTest::writeTestFile(sandbox.target() + QLatin1String("/network.xml"), networkXml.toUtf8()));
        }
        if (update)
            arguments.append(QStringLiteral("--silentUpdate"));
        arguments.append(QStringLiteral("--verbose"));

        const Manifest before = VnxTest::manifest(sandbox.root());
        const Manifest outside = sandbox.outside();
        result = update ? VnxTest::runInSandbox(sandbox, sandbox.tool(), arguments, RunTimeoutMs)
                        : install(sandbox, work.path(), url, arguments);
        const QByteArray proxyLog = VnxTest::fileContents(proxy.directory() + QLatin1String("/tinyproxy.log"));
        if (account) {
            QVERIFY2(result.exitCode == 0, tail(result).constData());
            verifyInstalled(sandbox, update ? "A newer example.\n" : "An example.\n");
            QStringList changes = sandbox.forbiddenChanges(outside);
            if (!commandLine)
                withoutProtectionKey(&changes);
            verifyNone(changes);
            // The proxy carried the metadata and the archives.
            for (const QByteArray &request : { QByteArrayLiteral("/repository/Updates.xml"),
                     QByteArrayLiteral("/repository/sample.examples/") }) {
                QVERIFY2(proxyLog.contains(request), proxyLog.constData());
            }
        } else {
            QVERIFY2(result.exitCode > 0, tail(result).constData());
            QVERIFY2(result.err.contains("Proxy requires authentication"), tail(result).constData());
            // Nothing changed but the failed run's log, which says why.
            QStringList changes = VnxTest::manifestChanges(before, VnxTest::manifest(sandbox.root()));
            const QString log = QStringLiteral("home/Installed/InstallationLog.txt");
            if (changes.removeOne(log)) {
                QVERIFY(VnxTest::fileContents(sandbox.root() + QLatin1Char('/') + log)
                            .contains("Proxy requires authentication"));
            }
            verifyNone(changes);
        }
        const QStringList leaked = leaks(result, sandbox.root(), before);
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1String(", "))));
    }
};

VNX_TEST_MAIN_CORE(tst_Transports)
#include "tst_transports.moc"
