#ifndef VARNIX_BINARYCONTENT_P_H
#define VARNIX_BINARYCONTENT_P_H

#include "foundation/fileio.h"

#include <QtCore/QIODevice>

// Shared by the readers of the binary content's blocks: each block is read
// through a window that ends where its segment ends, so a count or a length
// that claims more than the block holds fails before anything is allocated.

namespace Varnix {

// A read-only window [segment) onto another device, positions relative to
// the segment's start. The underlying device is not owned.
class SegmentDevice : public QIODevice
{
public:
    SegmentDevice(QIODevice *device, const Segment &segment);

    qint64 size() const override { return m_segment.length(); }
    qint64 bytesLeft() const { return qMax<qint64>(0, size() - pos()); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_device; // not owned
    Segment m_segment;
};

// Reads one field of a block, throwing Varnix::Error naming the block when the
// window ends before the field does (the plain readers would quietly give 0).
qint64 readBlockInt64(SegmentDevice *block, const QString &what);
QByteArray readBlockByteArray(SegmentDevice *block, const QString &what);
QString readBlockString(SegmentDevice *block, const QString &what);

// Reads a segment (start, length) and throws Varnix::Error unless it lies
// inside [0, limit); checked before start + length is formed.
Segment readBlockSegment(SegmentDevice *block, qint64 limit, const QString &what);

// Throws Varnix::Error unless 0 <= count and count entries of at least
// entrySize bytes each, plus reserved bytes, fit in what is left of the block.
void checkBlockCount(SegmentDevice *block, qint64 count, qint64 entrySize, qint64 reserved,
    const QString &what);

// Whether start and length describe a range inside [0, limit), without overflow.
inline bool segmentWithin(qint64 start, qint64 length, qint64 limit)
{
    return start >= 0 && length >= 0 && start <= limit && length <= limit - start;
}

} // namespace Varnix

#endif // VARNIX_BINARYCONTENT_P_H
