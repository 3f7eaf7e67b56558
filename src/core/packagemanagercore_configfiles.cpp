// The maintenance tool's configuration files beside it: the ini file with
// the installer variables and default repositories, and network.xml with the
// proxies and the user's repositories.
#include "core/packagemanagercore_p.h"

#include "config/repository.h"
#include "config/settings.h"
#include "foundation/errors.h"
#include "platform/dataprotection.h"
#include "platform/savefile.h"
#include "remote/qsettingswrapper.h"
#include "foundation/xmlguard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>
#include <QtNetwork/QNetworkProxy>

namespace Varnix {

namespace {

// Every password in both files is sealed for the user who wrote them, so
// they are readable by others: a tool that another user starts (an update
// check of a product installed for everyone) needs the variables.
const QFileDevice::Permissions ReadableByOthers = QFileDevice::ReadOwner
    | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The callback succeeds only if the open, the mode change and the complete write all succeed; a
// short write counts as a failure. The mode is set before the first byte is written.
bool writeConfigFile(const QString &path, const QByteArray &data, QString *errorString)
{
    return writeFileAtomically(path, [&data](QSaveFile &file) {
        return file.open(QIODevice::WriteOnly) && file.setPermissions(ReadableByOthers)
            && file.write(data) == data.size();
    }, errorString);
}

// Turns a password into the form that may be stored. An empty result stands both for no password
// and for one that could not be sealed, so a missing key costs the stored password but does not
// make the file write fail.
QString protectedPassword(const QString &password)
{
    if (password.isEmpty())
        return QString();
    // Sealed with a key this user does not have (another account wrote the
    // files): sealing it again would lose it for good.
    if (DataProtection::isProtected(password))
        return password;
    QString sealed;
    // Never the password in clear: without a key it is left out.
    return DataProtection::protect(password, &sealed) ? sealed : QString();
}

// An account written into a repository's URL moves to the repository's
// fields, where its password is sealed, instead of standing in the stored
// URL; an account already in the fields wins. Both forms reach the server
// alike.
Repository withAccountInFields(Repository repository)
{
    // Works on its own copy, so the repository held in the settings keeps its URL as it was. A URL
    // with a user name but no password is returned unchanged.
    QUrl url = repository.url();
    if (url.password().isEmpty())
        return repository;
    // With empty fields, a URL account joe:pw fills in both joe and pw. If the fields already hold
    // a user name but no password, that name stays and only pw is taken over.
    if (repository.password().isEmpty()) {
        if (repository.username().isEmpty())
            repository.setUsername(url.userName());
        repository.setPassword(url.password());
    }
    // Clears the user name and password together, also when the account in the fields won and
    // nothing was copied from the URL.
    url.setUserInfo(QString());
    repository.setUrl(url);
    return repository;
}

// The child element names are a contract with readProxy, which skips names it does not know;
// renaming one here alone would silently lose that value on the next read. The proxy's own type is
// not written.
void writeProxy(QXmlStreamWriter &writer, const QString &element, const QNetworkProxy &proxy)
{
    writer.writeStartElement(element);
    writer.writeTextElement(QStringLiteral("Host"), proxy.hostName());
    writer.writeTextElement(QStringLiteral("Port"), QString::number(proxy.port()));
    writer.writeTextElement(QStringLiteral("Username"), proxy.user());
    writer.writeTextElement(QStringLiteral("Password"), protectedPassword(proxy.password()));
    writer.writeEndElement();
}

QByteArray networkXml(const Settings &settings)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Network"));
    // Stored as the enum's number and cast back on reading, so renumbering Settings::ProxyType
    // would change the meaning of files already written.
    writer.writeTextElement(QStringLiteral("ProxyType"), QString::number(settings.proxyType()));
    writeProxy(writer, QStringLiteral("Ftp"), settings.ftpProxy());
    writeProxy(writer, QStringLiteral("Http"), settings.httpProxy());

    writer.writeStartElement(QStringLiteral("Repositories"));
    const QSet<Repository> repositories = settings.userRepositories();
    for (const Repository &listed : repositories) {
        // The account has to leave the URL before Host is written, since toString would otherwise
        // put the password into the file in clear.
        const Repository repository = withAccountInFields(listed);
        writer.writeStartElement(QStringLiteral("Repository"));
        writer.writeTextElement(QStringLiteral("Host"), repository.url().toString());
        writer.writeTextElement(QStringLiteral("Username"), repository.username());
        writer.writeTextElement(QStringLiteral("Password"),
            protectedPassword(repository.password()));
        // Written as a number because readNetworkRepositories converts the text with toInt and
        // takes anything but 0 as enabled; a word such as "true" would read back as disabled.
        writer.writeTextElement(QStringLiteral("Enabled"),
            repository.isEnabled() ? QStringLiteral("1") : QStringLiteral("0"));
        writer.writeEndElement();
    }
    writer.writeEndElement(); // Repositories
    writer.writeEndElement(); // Network
    writer.writeEndDocument();
    return xml;
}

} // namespace

// Writes the ini file first and treats it as essential: a failure there throws Error, and
// network.xml is then not attempted. A failure to write network.xml is only logged. Both files are
// built from the same copy of the settings.
void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    const Settings settings = m_data->settings();
    const QString iniPath = targetDir() + QLatin1Char('/') + settings.maintenanceToolIniFile();

    QVariantHash variables;
    const QStringList names = m_data->variableNames();
    for (const QString &name : names) {
        // These three are left out of the ini, so readMaintenanceConfigFiles does not bring them
        // back when the tool starts later.
        if (name == QLatin1String("RunProgramDescription") || name == QLatin1String("RunProgram")
            || name == QLatin1String("RunProgramArguments")) {
            continue;
        }
        variables.insert(name, m_data->value(name));
    }
    QVariantList repositories;
    const QSet<Repository> defaults = settings.defaultRepositories();
    for (const Repository &listed : defaults) {
        Repository repository = withAccountInFields(listed);
        // The stream only encodes the password: it is sealed as in network.xml.
        repository.setPassword(protectedPassword(repository.password()));
        // QSettings saves a custom type through its stream operators, so Repository needs them
        // registered for this list to be written and read back.
        repositories.append(QVariant::fromValue(repository));
    }

    // Composed in a private folder, then put in place whole with its mode.
    QTemporaryDir scratch;
    // Doubles as the success flag: while it is empty no step has failed, and the later steps run
    // only in that case.
    QString reason;
    QByteArray ini;
    if (!scratch.isValid()) {
        reason = tr("Access error");
    } else {
        const QString scratchPath = scratch.filePath(QStringLiteral("maintenance.ini"));
        {
            // The inner scope destroys the QSettings object before the file is read back. The
            // explicit sync is what makes status() meaningful here, because setValue alone only
            // changes values in memory and a write error would surface after the check.
            QSettings composed(scratchPath, QSettings::IniFormat);
            composed.setValue(QStringLiteral("Variables"), variables);
            composed.setValue(QStringLiteral("DefaultRepositories"), repositories);
            composed.sync();
            if (composed.status() != QSettings::NoError) {
                reason = composed.status() == QSettings::AccessError ? tr("Access error")
                                                                       : tr("Format error");
            }
        }
        QFile composedFile(scratchPath);
        if (reason.isEmpty() && composedFile.open(QIODevice::ReadOnly))
            ini = composedFile.readAll();
        if (reason.isEmpty() && !writeConfigFile(iniPath, ini, nullptr))
            reason = tr("Access error");
    }
    if (!reason.isEmpty()) {
        throw Error(tr("Could not write installer configuration to %1: %2")
            .arg(QDir::toNativeSeparators(iniPath), reason));
    }

    // An unwritable network.xml keeps the settings of the last good one.
    const QString networkPath = targetDir() + QLatin1String("/network.xml");
    QString error;
    if (!writeConfigFile(networkPath, networkXml(settings), &error))
        qDebug().noquote() << "Cannot write" << QDir::toNativeSeparators(networkPath) << error;
}

// Applies the variables first, then the default repositories, then network.xml. The parameter
// hides the member function targetDir() that the writing side uses, so all paths here come from
// the caller's folder and not from the TargetDir variable, which this method may itself change.
void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &targetDir)
{
    const QString iniPath = targetDir + QLatin1Char('/') + m_data->settings().maintenanceToolIniFile();
    const QFileInfo iniInfo(iniPath);
    if (!iniInfo.isFile() || !iniInfo.isReadable()) {
        // The configuration's TargetDir names where an installer would go,
        // which may be another installation: a tool acts only on the
        // folder it stands in.
        qWarning().noquote() << QStringLiteral("Cannot read %1; the maintenance tool works on "
            "the folder it stands in, %2.").arg(QDir::toNativeSeparators(iniPath),
                QDir::toNativeSeparators(targetDir));
        // There is no return here: the rest of the method still runs, so network.xml is applied
        // even when the ini cannot be read.
        m_data->setValue(QStringLiteral("TargetDir"), targetDir);
    }
    QSettingsWrapper ini(iniPath, QSettings::IniFormat);
    const QVariantHash variables = ini.value(QStringLiteral("Variables")).toHash();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_data->setValue(it.key(), it.value().toString());

    // Mirrors the writing side: each password was sealed before the repository was streamed, so it
    // is unsealed here before the repository enters the set.
    QSet<Repository> repositories;
    const QVariantList stored = ini.value(QStringLiteral("DefaultRepositories")).toList();
    for (const QVariant &variant : stored) {
        Repository repository = variant.value<Repository>();
        repository.setPassword(DataProtection::unprotect(repository.password()));
        repositories.insert(repository);
    }
    // An ini without stored repositories leaves the current defaults alone instead of replacing
    // them with an empty set.
    if (!repositories.isEmpty())
        q->updateSettings([&repositories](Settings &s) { s.setDefaultRepositories(repositories); });

    // A network.xml that cannot be opened is no error: the proxies and user repositories stay as
    // they are, without a warning.
    QFile file(targetDir + QLatin1String("/network.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    qint64 line = 0;
    qint64 column = 0;
    // Runs before any parsing, so a refused file changes no setting. An empty result means
    // accepted. The stream reader below goes on with the same open file, so the check has to leave
    // it positioned at the start.
    const QString refusal = XmlGuard::check(&file, &line, &column);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << QString::fromLatin1("Ignoring %1 (line %2, column %3): %4")
            .arg(QDir::toNativeSeparators(file.fileName())).arg(line).arg(column).arg(refusal);
        return;
    }

    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (reader.name() != QLatin1String("Network"))
                break;
            // Visits the direct children of Network and stops at its end tag. Each branch must
            // consume its element completely, by reading or skipping it; otherwise the next call
            // would descend into that element's children and take them for settings.
            while (reader.readNextStartElement()) {
                // The name refers to the reader's own buffer and is valid only until the next
                // read. That holds because the chain compares first and reads only in the branch
                // taken; do not use it after a read.
                const QStringRef name = reader.name();
                if (name == QLatin1String("Ftp")) {
                    const QNetworkProxy proxy = readProxy(reader);
                    q->updateSettings([&proxy](Settings &s) { s.setFtpProxy(proxy); });
                } else if (name == QLatin1String("Http")) {
                    const QNetworkProxy proxy = readProxy(reader);
                    q->updateSettings([&proxy](Settings &s) { s.setHttpProxy(proxy); });
                } else if (name == QLatin1String("Repositories")) {
                    const QSet<Repository> user = readNetworkRepositories(reader, false);
                    q->updateSettings([&user](Settings &s) { s.addUserRepositories(user); });
                } else if (name == QLatin1String("ProxyType")) {
                    const auto type = Settings::ProxyType(reader.readElementText().toInt());
                    q->updateSettings([type](Settings &s) { s.setProxyType(type); });
                } else {
                    reader.skipCurrentElement();
                }
            }
            break;
        default:
            break;
        }
    }
    // What was read before the error stays applied.
    if (reader.hasError())
        qWarning().noquote() << reader.errorString();
}

namespace {

// A port out of range (a file edited by hand) is no port: cut to 16 bits
// it would name another one.
quint16 portFromText(const QString &text)
{
    bool ok = false;
    // The range check needs the wider type: 70000 parses without error, and a plain cast to 16
    // bits would turn it into 4464. Text such as "80a" fails to parse and leaves ok false.
    const uint port = text.trimmed().toUInt(&ok);
    if (ok && port <= 65535)
        return quint16(port);
    // Empty or blank text gives port 0 silently; only text that was meant as a port is reported.
    if (!text.trimmed().isEmpty())
        qWarning().noquote() << QStringLiteral("Ignoring the proxy port %1: not a port number.").arg(text);
    return 0;
}

} // namespace

// Expects the reader on the start tag of the proxy element and leaves it on the matching end tag,
// as the loop over Network requires. Children may come in any order, and missing ones keep the
// defaults of QNetworkProxy. Both the Ftp and the Http entry come back with the type HttpProxy.
QNetworkProxy PackageManagerCorePrivate::readProxy(QXmlStreamReader &reader)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host"))
            proxy.setHostName(reader.readElementText());
        else if (name == QLatin1String("Port"))
            proxy.setPort(portFromText(reader.readElementText()));
        else if (name == QLatin1String("Username"))
            proxy.setUser(reader.readElementText());
        else if (name == QLatin1String("Password"))
            proxy.setPassword(DataProtection::unprotect(reader.readElementText()));
        else
            reader.skipCurrentElement();
    }
    return proxy;
}

// Follows the same reader contract as readProxy: called on the start tag of the list, it returns
// on its end tag. The isDefault flag is passed on to each Repository it creates.
QSet<Repository> PackageManagerCorePrivate::readNetworkRepositories(QXmlStreamReader &reader,
    bool isDefault)
{
    QSet<Repository> set;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Repository")) {
            // Skips the unknown element with everything inside it, so a Repository nested in it is
            // not picked up.
            reader.skipCurrentElement();
            continue;
        }
        // Starts without a URL and is filled from the children in whatever order they appear; a
        // child that is absent leaves the value the constructor gave.
        Repository repository(QUrl(), isDefault);
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Host"))
                repository.setUrl(QUrl(reader.readElementText(), QUrl::TolerantMode));
            else if (name == QLatin1String("Username"))
                repository.setUsername(reader.readElementText());
            else if (name == QLatin1String("Password"))
                repository.setPassword(DataProtection::unprotect(reader.readElementText()));
            else if (name == QLatin1String("DisplayName"))
                repository.setDisplayName(reader.readElementText());
            else if (name == QLatin1String("Enabled"))
                repository.setEnabled(reader.readElementText().toInt() != 0);
            else
                reader.skipCurrentElement();
        }
        // Inserted only once all fields are set, because elements of a QSet cannot be changed in
        // place. Entries that compare equal collapse into one.
        set.insert(repository);
    }
    return set;
}

} // namespace Varnix
