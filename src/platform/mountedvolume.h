#ifndef RZUPDATER_MOUNTEDVOLUME_H
#define RZUPDATER_MOUNTEDVOLUME_H

#include <QtCore/QList>
#include <QtCore/QString>

namespace RzUpdater {

// Where the system's table of mounts is read from; tests hand in fixtures.
QString defaultMountTable();

// One mounted volume. The descriptor names the volume itself ("/dev/block/
// <major>:<minor>" for a local one, the share's universal name for a network
// one), so one volume mounted at two paths gives two equal records.
class MountedVolume
{
public:
    MountedVolume() = default;

    QString mountPath() const { return m_mountPath; }
    void setMountPath(const QString &path) { m_mountPath = path; }
    QString volumeDescriptor() const { return m_volumeDescriptor; }
    void setVolumeDescriptor(const QString &descriptor) { m_volumeDescriptor = descriptor; }
    quint64 size() const { return m_size; }
    void setSize(quint64 size) { m_size = size; }
    // Bytes available to the calling user.
    quint64 availableSize() const { return m_availableSize; }
    void setAvailableSize(quint64 size) { m_availableSize = size; }

    bool operator==(const MountedVolume &other) const
    { return m_volumeDescriptor == other.m_volumeDescriptor; }
    bool operator!=(const MountedVolume &other) const { return !(*this == other); }

    // The volume whose mount path is the longest one containing path, as
    // whole path components; an empty record when none does.
    static MountedVolume fromPath(const QString &path);
    static MountedVolume fromPath(const QString &path, const QList<MountedVolume> &volumes);

private:
    QString m_mountPath;
    QString m_volumeDescriptor;
    quint64 m_size = 0;
    quint64 m_availableSize = 0;
};

// Every mounted local volume (once per mount path), then every network one,
// each with its sizes (0 when they cannot be read).
QList<MountedVolume> listMountedVolumes(const QString &mountTable = defaultMountTable());

// Whether path exists and lies on a local, not a network, device; links on
// the way are followed to their targets.
bool isLocalDevicePath(const QString &path, const QString &mountTable = defaultMountTable());

} // namespace RzUpdater

#endif // RZUPDATER_MOUNTEDVOLUME_H
