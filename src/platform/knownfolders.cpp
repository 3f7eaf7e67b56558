/*
 * Finds the start-menu folders by asking a replaceable reader for the shell-folder setting first
 * and falling back to the desktop-entry folders of Unix systems when it gives nothing. The reader
 * is shared by all threads and guarded by s_mutex.
 */
#include "knownfolders.h"

#include "utils.h"

#include <QtCore/QDir>
#include <QtCore/QMutex>

namespace Varnix {
namespace KnownFolders {

namespace {

QMutex s_mutex;
ShellFolderReader s_reader;

QString readShellFolder(const QString &key, const QString &name)
{
    // The reader is copied under the lock and called after it is released, so that a reader which
    // calls setShellFolderReader does not deadlock on the non-recursive mutex.
    ShellFolderReader reader;
    {
        QMutexLocker locker(&s_mutex);
        reader = s_reader;
    }
    return reader ? reader(key, name) : QString();
}

// XDG's rule: an unset, empty or relative variable counts as missing.
QString absoluteEnvironmentPath(const char *name)
{
    // An empty string is not an absolute path, so one test covers unset, empty and relative
    // values.
    const QString value = QDir::fromNativeSeparators(qEnvironmentVariable(name));
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

} // namespace

void setShellFolderReader(const ShellFolderReader &reader)
{
    QMutexLocker locker(&s_mutex);
    s_reader = reader;
}

QString userStartMenuPrograms()
{
    const QString value = readShellFolder(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft"
        "\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"), QStringLiteral("Programs"));
    // Values under "User Shell Folders" may hold variables such as %USERPROFILE%, hence the
    // expansion.
    if (!value.isEmpty())
        return QDir::fromNativeSeparators(expandPercentEnvironmentVariables(value));

    QString dataHome = absoluteEnvironmentPath("XDG_DATA_HOME");
    if (dataHome.isEmpty()) {
        const QString home = absoluteEnvironmentPath("HOME");
        if (home.isEmpty())
            return QString();
        // HOME=/home/a leads to /home/a/.local/share/applications.
        dataHome = home + QLatin1String("/.local/share");
    }
    return dataHome + QLatin1String("/applications");
}

QString allUsersStartMenuPrograms()
{
    const QString value = readShellFolder(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft"
        "\\Windows\\CurrentVersion\\Explorer\\Shell Folders"), QStringLiteral("Common Programs"));
    if (!value.isEmpty())
        return QDir::fromNativeSeparators(value);
    return QStringLiteral("/usr/share/applications");
}

} // namespace KnownFolders
} // namespace Varnix
