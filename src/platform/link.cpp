#include "platform/link.h"
#include "platform/link_p.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

namespace {

// Removes the directories listed deepest first, stopping at the first that
// cannot go (it is no longer empty, or it is not ours to remove).
void removeCreatedDirectories(const QStringList &directories)
{
    for (const QString &directory : directories) {
        if (!QDir().rmdir(directory))
            break;
    }
}

} // namespace

Link Link::create(const QString &linkPath, const QString &targetPath)
{
    const Link link(linkPath);
    const QString absoluteLink = QDir::cleanPath(QFileInfo(linkPath).absoluteFilePath());
    const QString parent = QFileInfo(absoluteLink).absolutePath();

    QStringList createdDirectories;
    for (QString directory = parent; !LinkSystem::entryExists(directory);
         directory = QFileInfo(directory).absolutePath()) {
        createdDirectories.append(directory);
    }
    if (!createdDirectories.isEmpty() && !QDir().mkpath(parent)) {
        qWarning().noquote() << QString::fromLatin1("Could not create the needed directories: %1")
            .arg(linkPath);
        removeCreatedDirectories(createdDirectories);
        return link;
    }

    // A junction to a relative path would resolve against whatever directory
    // its reader happens to be in.
    const QString target = QDir::cleanPath(QFileInfo(targetPath).absoluteFilePath());
    if (!QFileInfo(target).isDir()) {
        qWarning().noquote() << QString::fromLatin1("At the moment the %1 can not create anything "
            "else as junctions for directories under windows").arg(QLatin1String(Q_FUNC_INFO));
        removeCreatedDirectories(createdDirectories);
        return link;
    }

    if (!LinkSystem::createLink(absoluteLink, target))
        removeCreatedDirectories(createdDirectories);
    return link;
}

bool Link::exists() const
{
    return LinkSystem::entryExists(m_path);
}

bool Link::remove()
{
    if (!exists())
        return false;
    return LinkSystem::removeLink(m_path);
}

QString Link::targetPath() const
{
    return LinkSystem::linkTarget(m_path);
}
