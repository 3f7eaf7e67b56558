#include "repositories/certificatetrust.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

namespace Varnix {

// What lies in the folders the toolkit reads itself is trusted already;
// reading it again (machines often point the variables there) would cost
// every start a third of a second.
static bool inSystemFolder(const QString &path)
{
    static const char *const folders[] = { "/etc/ssl/", "/etc/pki/", "/etc/openssl/", "/usr/lib/ssl/",
        "/usr/share/ssl/", "/usr/local/ssl/", "/var/ssl/", "/opt/openssl/" };
    const QString canonical = QFileInfo(path).canonicalFilePath() + QLatin1Char('/');
    for (const char *folder : folders) {
        if (canonical.startsWith(QLatin1String(folder)))
            return true;
    }
    return false;
}

int trustCertificatesFromEnvironment()
{
    QList<QSslCertificate> named;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty() && !inSystemFolder(file))
        named += QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    const QStringList folders = qEnvironmentVariable("SSL_CERT_DIR").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        if (inSystemFolder(folder))
            continue;
        const QDir dir(folder);
        const QStringList entries = dir.entryList(QDir::Files | QDir::Readable);
        for (const QString &entry : entries) {
            named += QSslCertificate::fromPath(dir.filePath(entry), QSsl::Pem,
                QSslCertificate::PatternSyntax::FixedString);
        }
    }
    if (named.isEmpty())
        return 0;

    // Setting the list turns off the toolkit's loading of the system's
    // authorities on demand: they are taken in first, so nothing trusted
    // before stops being trusted.
    QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates();
    QSet<QSslCertificate> known(trusted.cbegin(), trusted.cend());
    int added = 0;
    for (const QSslCertificate &certificate : qAsConst(named)) {
        if (certificate.isNull() || known.contains(certificate))
            continue;
        known.insert(certificate);
        trusted.append(certificate);
        ++added;
    }
    if (added == 0)
        return 0;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return added;
}

} // namespace Varnix
