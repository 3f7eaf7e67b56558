/*
 * Maps a path to the mounted volume that holds it, and decides whether a path is on a local
 * device. The volume lookup compares path texts with a list of volumes. The device check walks up
 * the path and starts again at the target of a link it meets, until a path without links can be
 * held against the mount table.
 */
#include "platform/mountedvolume.h"
#include "platform/mountedvolume_p.h"

#include "platform/link.h"
#include "platform/pathcontainment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace RzUpdater {

namespace {

// Deeper than any sensible chain of links; a loop ends here.
constexpr int MaximumLinkDepth = 40;

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isLocalDevicePath(const QString &path, const QString &mountTable, int depth)
{
    if (depth > MaximumLinkDepth || path.isEmpty())
        return false;
    // Refused by its text alone, before anything looks at the disk.
    if (QDir::fromNativeSeparators(path).startsWith(QLatin1String("//")))
        return false;
    if (!Link(path).exists())
        return false;

    // A link anywhere on the way puts the path where the link points.
    const QString absolute = cleanAbsolute(path);
    for (QString directory = absolute;; directory = QFileInfo(directory).absolutePath()) {
        const QString target = Link(directory).targetPath();
        if (!target.isEmpty())
            return isLocalDevicePath(target, mountTable, depth + 1);
        if (QFileInfo(directory).isRoot())
            break;
    }
    return !isOnNetworkMount(absolute, mountTable);
}

} // namespace

MountedVolume MountedVolume::fromPath(const QString &path)
{
    return fromPath(path, listMountedVolumes());
}

MountedVolume MountedVolume::fromPath(const QString &path, const QList<MountedVolume> &volumes)
{
    if (path.isEmpty())
        return MountedVolume();
    const QString absolute = cleanAbsolute(path);
    QList<MountedVolume> sorted = volumes;
    // Longest mount path first, so the first match is the deepest: with / and /home mounted,
    // /home/x gives /home. Equal lengths keep the order of the list.
    std::stable_sort(sorted.begin(), sorted.end(), [](const MountedVolume &a, const MountedVolume &b) {
        return a.mountPath().size() > b.mountPath().size();
    });
    for (const MountedVolume &volume : qAsConst(sorted)) {
        if (Varnix::isPathWithin(absolute, volume.mountPath()))
            return volume;
    }
    return MountedVolume();
}

bool isLocalDevicePath(const QString &path, const QString &mountTable)
{
    return isLocalDevicePath(path, mountTable, 0);
}

} // namespace RzUpdater
