#ifndef VARNIX_REPARSEDATA_H
#define VARNIX_REPARSEDATA_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace Varnix {

// The reparse data of a directory junction, as the system stores it: a
// little-endian header with the tag, then offsets and lengths into a path
// buffer of UTF-16 names. Kept free of any system call so that both the
// encoding and the reading can be tested everywhere.
namespace ReparseData {

constexpr quint32 MountPointTag = 0xA0000003;
constexpr quint32 SymbolicLinkTag = 0xA000000C;
constexpr int BufferSize = 16384;
// The path buffer of a junction holds at most this many UTF-16 units,
// the substitute name's terminating zero included.
constexpr int MaximumPathUnits = 1024;

// The mount-point data for target: the substitute name "\??\" followed by the
// target with "\" separators, an empty print name. The size of the result is
// the length handed to the system (reparse data length + 8). Empty when the
// name does not fit the path buffer.
QByteArray mountPoint(const QString &target);

// The name that mount-point or symbolic-link data points to, without the
// "\??\" prefix. Empty for other tags and for data whose offsets or lengths
// leave the buffer.
QString target(const QByteArray &data);

} // namespace ReparseData
} // namespace Varnix

#endif // VARNIX_REPARSEDATA_H
