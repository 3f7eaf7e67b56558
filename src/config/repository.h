#ifndef VARNIX_REPOSITORY_H
#define VARNIX_REPOSITORY_H

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

QT_BEGIN_NAMESPACE
class QDataStream;
QT_END_NAMESPACE

namespace Varnix {

// One place to fetch packages from. A plain value; its stream form is stored
// in maintenance tool ini files and sent to the elevated server, so it must
// stay byte for byte what earlier installations wrote.
class Repository
{
public:
    Repository();
    Repository(const Repository &other);
    Repository(const QUrl &url, bool isDefault);
    Repository &operator=(const Repository &other);

    // Registers the type as "Repository" with its stream operators; once.
    static void registerMetaType();

    // knownSchemes: the URL schemes downloads handle; an input with another
    // "scheme" that names an existing path is taken as that local path.
    static Repository fromUserInput(const QString &repositoryUrl, const QStringList &knownSchemes);

    bool isValid() const;

    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isDefault() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    // The display name, else the URL without its user name and password.
    QString displayname() const;
    void setDisplayName(const QString &displayname);

    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const;

private:
    friend QDataStream &operator<<(QDataStream &stream, const Repository &repository);

    QUrl m_url;
    bool m_default = false;
    bool m_enabled = false;
    QString m_username;
    QString m_password;
    QString m_displayname;
};

// From the URL alone: records that differ elsewhere are distinct members.
uint qHash(const Repository &repository, uint seed = 0);

QDataStream &operator<<(QDataStream &stream, const Repository &repository);
QDataStream &operator>>(QDataStream &stream, Repository &repository);

} // namespace Varnix

// Spelled out instead of Q_DECLARE_METATYPE: the variant stream form names the
// type "Repository", without its namespace, and earlier files rely on that.
template <>
struct QMetaTypeId<Varnix::Repository>
{
    enum { Defined = 1 };
    static int qt_metatype_id()
    {
        static QBasicAtomicInt metatypeId = Q_BASIC_ATOMIC_INITIALIZER(0);
        if (const int id = metatypeId.loadAcquire())
            return id;
        const int newId = qRegisterMetaType<Varnix::Repository>("Repository",
            reinterpret_cast<Varnix::Repository *>(quintptr(-1)));
        metatypeId.storeRelease(newId);
        return newId;
    }
};

#endif // VARNIX_REPOSITORY_H
