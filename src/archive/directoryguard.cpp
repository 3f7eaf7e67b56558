/*
 * Makes the missing folders of one path and, when destroyed without keepFolders(), removes the
 * deepest of them if it is still empty, leaving the parents it made in place.
 */
#include "archive/directoryguard.h"

#include "archive/lib7z.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace Lib7z {

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')))
{
}

DirectoryGuard::~DirectoryGuard()
{
    // A folder that was there before leaves m_created false, so it is not removed.
    if (!m_created || m_kept)
        return;
    QDir dir(m_path);
    if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return;
    if (!dir.rmdir(m_path))
        qWarning() << "Could not delete directory " << m_path;
}

QStringList DirectoryGuard::createFolders()
{
    if (m_path.isEmpty())
        return QStringList();
    const QFileInfo info(m_path);
    if (info.isDir())
        return QStringList();
    if (info.exists()) {
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard",
            "Path exists but is not a folder: %1").arg(m_path));
    }

    QStringList created;
    QString walk = m_path;
    // With only /a present, /a/b/c gives /a/b and then /a/b/c. The list has to be built before
    // mkpath(), after which nothing is missing any more.
    while (!walk.isEmpty() && !QFileInfo(walk).isDir()) {
        created.prepend(QFileInfo(walk).absoluteFilePath());
        const int slash = walk.lastIndexOf(QLatin1Char('/'));
        walk = slash > 0 ? walk.left(slash) : QString();
    }
    m_created = QDir().mkpath(m_path);
    if (!m_created) {
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard",
            "Could not create folder: %1").arg(m_path));
    }
    return created;
}

} // namespace Lib7z
