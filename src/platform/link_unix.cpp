#include "platform/link_p.h"
#include "platform/reparsedata.h"
#include "platform/sysutils.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Junctions stand in as symbolic links to the absolute target: removing one
// unlinks the link and never touches the directory it points to.

namespace LinkSystem {

namespace {

bool lstatPath(const QString &path, struct stat *info)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

} // namespace

bool entryExists(const QString &path)
{
    struct stat info;
    return lstatPath(path, &info);
}

bool createLink(const QString &path, const QString &target)
{
    // The same limit as the junction's path buffer, so a link that works here
    // works everywhere.
    if (Varnix::ReparseData::mountPoint(target).isEmpty()) {
        qWarning().noquote() << QString::fromLatin1("Could not set the reparse point: for '%1' "
            "to %2; error: %3").arg(path, target, QLatin1String("the target path is too long"));
        return false;
    }
    int error = 0;
    if (!Varnix::Platform::makeSymbolicLink(target, path, &error)) {
        qWarning().noquote() << QString::fromLatin1("Could not set the reparse point: for '%1' "
            "to %2; error: %3").arg(path, target, Varnix::Platform::formatSystemError(quint32(error)));
        return false;
    }
    return true;
}

bool removeLink(const QString &path)
{
    struct stat info;
    if (!lstatPath(path, &info))
        return false;
    QString error;
    if (!S_ISLNK(info.st_mode))
        error = QLatin1String("not a link");
    else if (int errorNumber = 0; !Varnix::Platform::removeFile(path, &errorNumber))
        error = Varnix::Platform::formatSystemError(quint32(errorNumber));
    if (error.isEmpty())
        return true;
    qWarning().noquote() << QString::fromLatin1("Could not remove the reparse point: '%1'; "
        "error: %3").arg(path, error);
    return false;
}

QString linkTarget(const QString &path)
{
    struct stat info;
    if (!lstatPath(path, &info) || !S_ISLNK(info.st_mode))
        return QString();
    return QFileInfo(path).symLinkTarget();
}

} // namespace LinkSystem
