#ifndef RZUPDATER_MOUNTEDVOLUME_P_H
#define RZUPDATER_MOUNTEDVOLUME_P_H

#include <QtCore/QString>
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace RzUpdater {

// One line of the mount table.
struct MountEntry
{
    QString mountPoint;
    QString root;
    QString fileSystemType;
    QString source;
    quint32 major = 0;
    quint32 minor = 0;
};

// Reads a table in the kernel's mountinfo format, decoding its octal escapes;
// lines that do not have that form are skipped.
QVector<MountEntry> parseMountTable(QIODevice *device);
QVector<MountEntry> readMountTable(const QString &fileName);

bool isNetworkFileSystem(const QString &type);

// Whether the mount that holds path (longest match) is a network one.
bool isOnNetworkMount(const QString &path, const QString &mountTable);

// Total and available bytes of the file system at path; false when unknown.
bool fileSystemSpace(const QString &path, quint64 *size, quint64 *available);

} // namespace RzUpdater

#endif // RZUPDATER_MOUNTEDVOLUME_P_H
