#include "platform/reparsedata.h"

#include <QtCore/QtEndian>

namespace Varnix {
namespace ReparseData {

namespace {

const QString NtPrefix = QStringLiteral("\\??\\");

// Tag, data length and reserved word.
constexpr int HeaderSize = 8;
// Substitute and print name offsets and lengths.
constexpr int NameFieldsSize = 8;
// Symbolic-link data carries a 32-bit flags word before its path buffer.
constexpr int SymbolicLinkFlagsSize = 4;

void putUInt16(QByteArray &data, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, reinterpret_cast<uchar *>(data.data()) + offset);
}

quint16 getUInt16(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(data.constData()) + offset);
}

} // namespace

QByteArray mountPoint(const QString &target)
{
    QString name = NtPrefix + target;
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (name.size() + 1 > MaximumPathUnits)
        return QByteArray();

    const int nameBytes = name.size() * 2;
    // Path buffer: the substitute name, its zero unit, and the zero unit of
    // the empty print name.
    const int dataLength = NameFieldsSize + nameBytes + 2 + 2;
    QByteArray data(HeaderSize + dataLength, '\0');
    qToLittleEndian<quint32>(MountPointTag, reinterpret_cast<uchar *>(data.data()));
    putUInt16(data, 4, quint16(dataLength));
    putUInt16(data, 6, 0);
    putUInt16(data, 8, 0);                    // substitute name offset
    putUInt16(data, 10, quint16(nameBytes));  // substitute name length
    putUInt16(data, 12, quint16(nameBytes + 2)); // print name offset
    putUInt16(data, 14, 0);                   // print name length
    for (int i = 0; i < name.size(); ++i)
        putUInt16(data, HeaderSize + NameFieldsSize + 2 * i, name.at(i).unicode());
    return data;
}

QString target(const QByteArray &data)
{
    if (data.size() < HeaderSize + NameFieldsSize)
        return QString();
    const quint32 tag = qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(data.constData()));
    int pathBuffer = HeaderSize + NameFieldsSize;
    if (tag == SymbolicLinkTag)
        pathBuffer += SymbolicLinkFlagsSize;
    else if (tag != MountPointTag)
        return QString();

    const int offset = getUInt16(data, 8);
    const int length = getUInt16(data, 10);
    if (offset % 2 != 0 || length % 2 != 0 || pathBuffer + offset + length > data.size())
        return QString();

    QString name;
    name.reserve(length / 2);
    for (int i = 0; i < length; i += 2)
        name.append(QChar(getUInt16(data, pathBuffer + offset + i)));
    if (name.size() > NtPrefix.size() && name.startsWith(NtPrefix))
        name.remove(0, NtPrefix.size());
    return name;
}

} // namespace ReparseData
} // namespace Varnix
