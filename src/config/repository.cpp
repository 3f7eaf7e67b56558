/*
 * Holds a package source as a value: its URL, credentials, display name and two flags, with
 * conversion from user input and to and from a data stream. User input is split so that
 * credentials are kept apart from the URL. The stream operators write and read the same six fields
 * in the same order, with the text fields in Base64. Constructing a repository registers the type
 * with Qt, so that it can travel in variants and queued signals.
 */
#include "config/repository.h"

#include <QtCore/QDataStream>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <mutex>

namespace Varnix {

// Starts with an empty URL, so it is invalid, and disabled; the constructor taking a URL starts
// enabled.
Repository::Repository()
{
    registerMetaType();
}

Repository::Repository(const Repository &other)
    : m_url(other.m_url)
    , m_default(other.m_default)
    , m_enabled(other.m_enabled)
    , m_username(other.m_username)
    , m_password(other.m_password)
    , m_displayname(other.m_displayname)
{
    registerMetaType();
}

Repository::Repository(const QUrl &url, bool isDefault)
    : m_url(url)
    , m_default(isDefault)
    , m_enabled(true)
{
    registerMetaType();
}

Repository &Repository::operator=(const Repository &other) = default;

void Repository::registerMetaType()
{
    // Constructors may run on several threads at once; the flag lets one do the registration while
    // the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Repository>();
        // Queued signals look the type up by its C++ spelling as well.
        qRegisterMetaType<Repository>("Varnix::Repository");
        qRegisterMetaTypeStreamOperators<Repository>();
    });
}

Repository Repository::fromUserInput(const QString &repositoryUrl,
    const QStringList &knownSchemes)
{
    QUrl url = QUrl::fromUserInput(repositoryUrl);
    // The disk is consulted only for schemes not in the list. If no such path exists, the URL
    // stays as it was parsed.
    if (!knownSchemes.contains(url.scheme())
            && QFileInfo::exists(url.toString())) {
        url = QUrl(QLatin1String("file:///") + url.toString());
    }

    // Both must be read before setUserInfo() wipes them from the URL. Full decoding turns a typed
    // "p%40ss" into the password "p@ss".
    const QString username = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    url.setUserInfo(QString());

    Repository repository(url, false);
    repository.setUsername(username);
    repository.setPassword(password);
    return repository;
}

bool Repository::isValid() const
{
    return m_url.isValid();
}

QUrl Repository::url() const
{
    return m_url;
}

void Repository::setUrl(const QUrl &url)
{
    m_url = url;
}

bool Repository::isDefault() const
{
    return m_default;
}

bool Repository::isEnabled() const
{
    return m_enabled;
}

void Repository::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

QString Repository::username() const
{
    return m_username;
}

void Repository::setUsername(const QString &username)
{
    m_username = username;
}

QString Repository::password() const
{
    return m_password;
}

void Repository::setPassword(const QString &password)
{
    m_password = password;
}

QString Repository::displayname() const
{
    // Shown to users and written to logs: never with credentials.
    return m_displayname.isEmpty() ? m_url.toString(QUrl::RemoveUserInfo) : m_displayname;
}

void Repository::setDisplayName(const QString &displayname)
{
    m_displayname = displayname;
}

bool Repository::operator==(const Repository &other) const
{
    return m_url == other.m_url && m_default == other.m_default && m_enabled == other.m_enabled
        && m_username == other.m_username && m_password == other.m_password
        && m_displayname == other.m_displayname;
}

bool Repository::operator!=(const Repository &other) const
{
    return !(*this == other);
}

// Equal repositories have equal URLs, so they get equal hashes, as QHash and QSet require.
uint qHash(const Repository &repository, uint seed)
{
    return qHash(repository.url(), seed);
}

// A null array would go out as length 0xffffffff; the stored form always
// has a length, 0 for an empty field.
static QByteArray base64(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    return encoded.isNull() ? QByteArray("") : encoded;
}

QDataStream &operator<<(QDataStream &stream, const Repository &repository)
{
    // Order and types are the stored format, and operator>> must match them. The raw m_displayname
    // is written, since displayname() would turn an unnamed repository into one named after its
    // URL.
    stream << base64(repository.url().toEncoded())
           << repository.isDefault()
           << repository.isEnabled()
           << base64(repository.username().toUtf8())
           << base64(repository.password().toUtf8())
           << base64(repository.m_displayname.toUtf8());
    return stream;
}

QDataStream &operator>>(QDataStream &stream, Repository &repository)
{
    QByteArray url, username, password, displayname;
    bool isDefault = false;
    bool isEnabled = false;
    // If the stream ends early, the fields not reached stay empty or false, and the stream's
    // status tells the caller.
    stream >> url >> isDefault >> isEnabled >> username >> password >> displayname;

    // Replaces the whole target. The default flag has no setter, so it goes through the
    // constructor, which also sets enabled to true; the stored enabled flag must therefore be
    // applied afterwards.
    repository = Repository(QUrl::fromEncoded(QByteArray::fromBase64(url), QUrl::TolerantMode),
        isDefault);
    repository.setEnabled(isEnabled);
    repository.setUsername(QString::fromUtf8(QByteArray::fromBase64(username)));
    repository.setPassword(QString::fromUtf8(QByteArray::fromBase64(password)));
    repository.setDisplayName(QString::fromUtf8(QByteArray::fromBase64(displayname)));
    return stream;
}

} // namespace Varnix
