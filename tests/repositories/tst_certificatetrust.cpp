/*
 * Checks that trustCertificatesFromEnvironment() adds what SSL_CERT_FILE and SSL_CERT_DIR name to
 * the default SSL configuration. One self-signed certificate, made with openssl before the rows
 * run, is the probe: a row points the variables at it or at nothing usable, then looks for it
 * among the default authorities. The environment and the default configuration belong to the whole
 * process, so cleanup() puts both back after each row.
 */
#include "repositories/certificatetrust.h"

#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

using namespace Varnix;

class tst_CertificateTrust : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    // The default configuration before any row has changed it; cleanup() returns to it.
    QSslConfiguration m_initial;

private slots:
    void initTestCase()
    {
        if (!VnxTest::haveProgram(QStringLiteral("openssl")))
            QSKIP("openssl is needed to make a certificate");
        // The certificate has a subfolder to itself, so a folder row finds exactly one; key.pem
        // and broken.pem stay outside.
        const QString pem = m_dir.filePath(QStringLiteral("folder/own.pem"));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("folder"))));
        QByteArray output;
        QCOMPARE(VnxTest::run(QStringLiteral("openssl"), { QStringLiteral("req"), QStringLiteral("-x509"),
                     QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=own"),
                     QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), pem },
                     &output), 0);
        const QList<QSslCertificate> read = QSslCertificate::fromPath(pem);
        // A file that cannot be read or parsed gives an empty list, on which first() would be
        // invalid.
        QCOMPARE(read.size(), 1);
        m_certificate = read.first();
        QVERIFY(VnxTest::writeTestFile(m_dir.filePath(QStringLiteral("broken.pem")), "not a certificate\n"));
        m_initial = QSslConfiguration::defaultConfiguration();
    }

    void cleanup()
    {
        QSslConfiguration::setDefaultConfiguration(m_initial);
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
    }

    void fromEnvironment_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("folders");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("file") << "folder/own.pem" << QString() << true;
        // The missing folder comes first, so it must not stop the search before the good one.
        QTest::newRow("folder among others") << QString() << "missing:folder" << true;
        QTest::newRow("neither") << QString() << QString() << false;
        QTest::newRow("missing file") << "nothing.pem" << QString() << false;
        QTest::newRow("no certificate in the file") << "broken.pem" << QString() << false;
    }

    void fromEnvironment()
    {
        QFETCH(QString, file);
        QFETCH(QString, folders);
        QFETCH(bool, trusted);
        // Unsetting matters as well: a value inherited from the caller's environment would
        // otherwise reach the first row.
        if (!file.isEmpty())
            qputenv("SSL_CERT_FILE", m_dir.filePath(file).toLocal8Bit());
        else
            qunsetenv("SSL_CERT_FILE");
        QStringList paths;
        // Each part is made absolute before joining: "missing:folder" becomes
        // <dir>/missing:<dir>/folder.
        for (const QString &folder : folders.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            paths.append(m_dir.filePath(folder));
        if (!paths.isEmpty())
            qputenv("SSL_CERT_DIR", paths.join(QLatin1Char(':')).toLocal8Bit());
        else
            qunsetenv("SSL_CERT_DIR");

        // The result is compared as a number: 1 for the one probe certificate, 0 when nothing
        // usable was named.
        QCOMPARE(trustCertificatesFromEnvironment(), trusted ? 1 : 0);
        const QList<QSslCertificate> authorities = QSslConfiguration::defaultConfiguration().caCertificates();
        QCOMPARE(authorities.contains(m_certificate), trusted);
        // Trusting one more never trusts the system's authorities less.
        if (trusted) {
            for (const QSslCertificate &system : QSslConfiguration::systemCaCertificates())
                QVERIFY2(authorities.contains(system), qPrintable(system.subjectDisplayName()));
        }
    }
};

VNX_TEST_MAIN_CORE(tst_CertificateTrust)
#include "tst_certificatetrust.moc"
