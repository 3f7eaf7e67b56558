/*
 * Reads the mount table and derives from it the list of volumes and whether a path is on a network
 * mount. readMountTable opens the file and parseMountTable turns its lines into entries; nothing
 * is cached, so each query reads the table afresh. Both queries depend on the order of the
 * entries, as a later mount on the same point hides the earlier one. A table that cannot be opened
 * gives no entries: the list is then empty and no path counts as network.
 */
#include "platform/mountedvolume.h"
#include "platform/mountedvolume_p.h"
#include "platform/pathcontainment.h"

#include <QtCore/QFile>
#include <QtCore/QHash>

#include <algorithm>
#include <sys/statvfs.h>

namespace RzUpdater {

namespace {

// mountinfo writes blanks, tabs, line feeds and backslashes in names as
// three octal digits after a backslash.
QString unescape(const QByteArray &field)
{
    QByteArray result;
    result.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // The bound lets an escape end the field: in a\040 the backslash is at 1 and the size is
        // 5, so 1 + 3 < 5 holds.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            const bool octal = std::all_of(digits.cbegin(), digits.cend(),
                [](char c) { return c >= '0' && c <= '7'; });
            // 256 marks digits that are not octal. Three octal digits reach 511, which fits no
            // byte either, so in both cases the backslash is kept as written; 040 gives 32, a
            // blank.
            const int value = octal ? digits.toInt(nullptr, 8) : 256;
            if (value < 256) {
                result.append(char(value));
                i += 3;
                continue;
            }
        }
        result.append(field.at(i));
    }
    // Decoded only once all bytes are joined, since one character may span several of them.
    return QFile::decodeName(result);
}

// Longest mount point containing path; -1 when none does.
int entryForPath(const QVector<MountEntry> &entries, const QString &path)
{
    int best = -1;
    // The table is not sorted by length, so all of it is scanned: with /, /mnt and /mnt again, a
    // path below /mnt ends at index 2.
    for (int i = 0; i < entries.size(); ++i) {
        const MountEntry &entry = entries.at(i);
        // A later entry for the same point is mounted on top of the earlier one.
        if (Varnix::isPathWithin(path, entry.mountPoint)
            && (best < 0 || entry.mountPoint.size() >= entries.at(best).mountPoint.size())) {
            best = i;
        }
    }
    return best;
}

} // namespace

QString defaultMountTable()
{
    return QStringLiteral("/proc/self/mountinfo");
}

QVector<MountEntry> parseMountTable(QIODevice *device)
{
    QVector<MountEntry> entries;
    // Files under /proc report a size of 0, so read until a read gives nothing.
    for (QByteArray raw = device->readLine(); !raw.isEmpty(); raw = device->readLine()) {
        const QByteArray line = raw.trimmed();
        const QList<QByteArray> fields = line.split(' ');
        // id, parent, major:minor, root, mount point, options, optional
        // fields, "-", type, source, super options
        const int separator = fields.indexOf("-", 6);
        // Ten fields make a line without optional ones: six fixed, the "-" and three after it. The
        // optional ones vary in number, so type and source are counted from the separator, which
        // index 6 is the earliest place for.
        if (fields.size() < 10 || separator < 0 || separator + 2 >= fields.size())
            continue;
        const QList<QByteArray> number = fields.at(2).split(':');
        if (number.size() != 2)
            continue;
        bool majorOk = false;
        bool minorOk = false;
        MountEntry entry;
        entry.major = number.at(0).toUInt(&majorOk);
        entry.minor = number.at(1).toUInt(&minorOk);
        // toUInt gives 0 on failure, which is also a valid number here, so only the flags can tell
        // the two apart.
        if (!majorOk || !minorOk)
            continue;
        entry.root = unescape(fields.at(3));
        entry.mountPoint = unescape(fields.at(4));
        entry.fileSystemType = unescape(fields.at(separator + 1));
        entry.source = unescape(fields.at(separator + 2));
        if (!entry.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        entries.append(entry);
    }
    return entries;
}

QVector<MountEntry> readMountTable(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QVector<MountEntry>();
    return parseMountTable(&file);
}

bool isNetworkFileSystem(const QString &type)
{
    static const QStringList network = { QStringLiteral("cifs"), QStringLiteral("smb3"),
        QStringLiteral("smbfs"), QStringLiteral("9p"), QStringLiteral("fuse.sshfs"),
        QStringLiteral("ceph"), QStringLiteral("davfs"), QStringLiteral("fuse.davfs") };
    // The prefix takes nfs4 along with nfs; the other types must match whole and in the same case,
    // so a further variant needs its own entry.
    return type.startsWith(QLatin1String("nfs")) || network.contains(type);
}

bool fileSystemSpace(const QString &path, quint64 *size, quint64 *available)
{
    struct statvfs info;
    // On failure both outputs stay untouched. Blocks are counted in units of f_frsize, and
    // widening them before the multiplication keeps large volumes from overflowing 32 bits.
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *size = quint64(info.f_blocks) * info.f_frsize;
    *available = quint64(info.f_bavail) * info.f_frsize;
    return true;
}

bool isOnNetworkMount(const QString &path, const QString &mountTable)
{
    const QVector<MountEntry> entries = readMountTable(mountTable);
    // The path is compared as text, so links in it must be resolved beforehand, as
    // isLocalDevicePath does.
    const int index = entryForPath(entries, path);
    return index >= 0 && isNetworkFileSystem(entries.at(index).fileSystemType);
}

QList<MountedVolume> listMountedVolumes(const QString &mountTable)
{
    const QVector<MountEntry> entries = readMountTable(mountTable);

    // Once per mount path: the last entry is the one on top.
    QHash<QString, int> topmost;
    for (int i = 0; i < entries.size(); ++i)
        topmost.insert(entries.at(i).mountPoint, i);

    QList<MountedVolume> local;
    QList<MountedVolume> network;
    for (int i = 0; i < entries.size(); ++i) {
        const MountEntry &entry = entries.at(i);
        // The map doubles as a done mark: the first entry of a mount path takes the top index and
        // leaves -1, which skips the later ones. A path mounted at indices 1 and 4 is listed in
        // the place of 1 with the data of 4.
        const int top = topmost.value(entry.mountPoint);
        if (top < 0)
            continue;
        topmost.insert(entry.mountPoint, -1);
        const MountEntry &shown = entries.at(top);

        MountedVolume volume;
        volume.setMountPath(shown.mountPoint);
        const bool remote = isNetworkFileSystem(shown.fileSystemType);
        volume.setVolumeDescriptor(remote ? shown.source
            : QStringLiteral("/dev/block/%1:%2").arg(shown.major).arg(shown.minor));
        quint64 size = 0;
        quint64 available = 0;
        if (fileSystemSpace(shown.mountPoint, &size, &available)) {
            volume.setSize(size);
            volume.setAvailableSize(available);
        }
        (remote ? network : local).append(volume);
    }
    return local + network;
}

} // namespace RzUpdater
