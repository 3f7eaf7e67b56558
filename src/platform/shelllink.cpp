#include "platform/shelllink.h"

#include "platform/savefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>


namespace Varnix {

namespace {

// Header constants of the format.
constexpr quint32 HeaderSize = 0x4C;
const uchar LinkClassId[16] = { 0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 };

enum LinkFlag : quint32 {
    HasLinkInfo = 0x02,
    HasWorkingDir = 0x10,
    HasArguments = 0x20,
    HasIconLocation = 0x40,
    IsUnicode = 0x80
};

constexpr quint32 FileAttributeDirectory = 0x10;
constexpr quint32 FileAttributeNormal = 0x80;
constexpr quint32 ShowNormal = 1;
constexpr quint32 VolumeIdAndLocalBasePath = 0x01;
constexpr quint32 DriveFixed = 3;
// The link-info header with the offsets of the UTF-16 paths.
constexpr quint32 LinkInfoHeaderSize = 0x24;
constexpr quint32 VolumeIdHeaderSize = 0x10;
// String data is counted in 16-bit units.
constexpr int MaximumStringUnits = 0xFFFF;

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr quint64 FileTimeEpochOffset = 116444736000000000ULL;

class Writer
{
public:
    void u16(quint16 value) { append(value); }
    void u32(quint32 value) { append(value); }
    void u64(quint64 value) { append(value); }
    void bytes(const QByteArray &data) { m_data.append(data); }
    void bytes(const uchar *data, int size) { m_data.append(reinterpret_cast<const char *>(data), size); }
    void utf16(const QString &text)
    {
        for (const QChar c : text)
            u16(c.unicode());
    }
    int size() const { return m_data.size(); }
    QByteArray data() const { return m_data; }

private:
    template <typename T>
    void append(T value)
    {
        uchar buffer[sizeof(T)];
        qToLittleEndian<T>(value, buffer);
        m_data.append(reinterpret_cast<const char *>(buffer), int(sizeof(T)));
    }
    QByteArray m_data;
};

quint64 fileTime(const QDateTime &time)
{
    if (!time.isValid())
        return 0;
    const qint64 msecs = time.toMSecsSinceEpoch();
    return msecs < 0 ? 0 : quint64(msecs) * 10000 + FileTimeEpochOffset;
}

// The target's place: a fixed volume without label and the local base path
// in both the 8-bit and the UTF-16 form.
QByteArray linkInfo(const QString &target)
{
    const QByteArray ansiTarget = target.toLatin1(); // unrepresentable characters become '?'
    const quint32 volumeIdSize = VolumeIdHeaderSize + 1;
    const quint32 localBasePath = LinkInfoHeaderSize + volumeIdSize;
    const quint32 commonPathSuffix = localBasePath + quint32(ansiTarget.size()) + 1;
    const quint32 localBasePathUnicode = commonPathSuffix + 1;
    const quint32 commonPathSuffixUnicode = localBasePathUnicode + quint32(target.size() + 1) * 2;
    const quint32 size = commonPathSuffixUnicode + 2;

    Writer w;
    w.u32(size);
    w.u32(LinkInfoHeaderSize);
    w.u32(VolumeIdAndLocalBasePath);
    w.u32(LinkInfoHeaderSize); // the volume id follows the header
    w.u32(localBasePath);
    w.u32(0);                  // no network location
    w.u32(commonPathSuffix);
    w.u32(localBasePathUnicode);
    w.u32(commonPathSuffixUnicode);

    w.u32(volumeIdSize);
    w.u32(DriveFixed);
    w.u32(0);                  // serial number
    w.u32(VolumeIdHeaderSize); // label offset: the empty label below
    w.bytes(QByteArray(1, '\0'));

    w.bytes(ansiTarget + '\0');
    w.bytes(QByteArray(1, '\0'));
    w.utf16(target);
    w.u16(0);
    w.u16(0);
    return w.data();
}

} // namespace

QByteArray ShellLink::toBinary() const
{
    const QString texts[] = { m_targetPath, m_workingDirectory, m_arguments, m_iconLocation };
    for (const QString &text : texts) {
        if (text.size() > MaximumStringUnits)
            return QByteArray();
    }

    quint32 flags = HasLinkInfo | IsUnicode;
    if (!m_workingDirectory.isEmpty())
        flags |= HasWorkingDir;
    if (!m_arguments.isEmpty())
        flags |= HasArguments;
    if (!m_iconLocation.isEmpty())
        flags |= HasIconLocation;

    // Like the system's own links, the header repeats the target's times,
    // size and kind when it exists.
    const QFileInfo target(m_targetPath);
    const bool exists = target.exists();
    const QDateTime created = target.birthTime().isValid() ? target.birthTime() : target.metadataChangeTime();

    Writer w;
    w.u32(HeaderSize);
    w.bytes(LinkClassId, sizeof LinkClassId);
    w.u32(flags);
    w.u32(exists && target.isDir() ? FileAttributeDirectory : FileAttributeNormal);
    w.u64(exists ? fileTime(created) : 0);
    w.u64(exists ? fileTime(target.lastRead()) : 0);
    w.u64(exists ? fileTime(target.lastModified()) : 0);
    w.u32(exists && target.isFile() ? quint32(target.size()) : 0);
    w.u32(quint32(m_iconIndex));
    w.u32(ShowNormal);
    w.u16(0); // no hot key
    w.u16(0);
    w.u32(0);
    w.u32(0);

    w.bytes(linkInfo(m_targetPath));

    const auto string = [&w](const QString &text) {
        w.u16(quint16(text.size()));
        w.utf16(text);
    };
    if (flags & HasWorkingDir)
        string(m_workingDirectory);
    if (flags & HasArguments)
        string(m_arguments);
    if (flags & HasIconLocation)
        string(m_iconLocation);

    w.u32(0); // terminal block of the extra data
    return w.data();
}

bool ShellLink::save(const QString &path, QString *errorString) const
{
    const auto fail = [errorString](const QString &text) {
        if (errorString)
            *errorString = text;
        return false;
    };
    const QByteArray data = toBinary();
    if (data.isEmpty())
        return fail(QCoreApplication::translate("Varnix", "A text of the link is too long."));

    // Renamed into place, which replaces the entry at path itself and never
    // writes through a link there.
    if (!writeFileAtomically(path, data, errorString))
        return false;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
        | QFile::ReadOther);
    return true;
}

} // namespace Varnix
