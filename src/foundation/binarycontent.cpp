/*
 * Stores a block of data at the end of a file and finds it again from the file's end. Reading
 * starts in findContentMagic(), which scans the tail backwards and lets endsValidContent() test
 * each hit; readLayout() then reads the trailer and turns its relative segments into absolute
 * ones, and readContent() follows these to fill the caller's outputs. BinaryContentWriter goes the
 * other way: it notes absolute positions as blocks go out, and finish(), which must come last,
 * stores them relative to the content start. Relative positions keep a content valid whatever
 * length of data precedes it.
 */
#include "foundation/binarycontent.h"
#include "foundation/binarycontent_p.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileDevice>
#include <QtCore/QScopeGuard>
#include <QtCore/QtEndian>

#include <cstring>

namespace Varnix {

namespace {

QString trContent(const char *text)
{
    return QCoreApplication::translate("BinaryContent", text);
}

QString trLayout(const char *text)
{
    return QCoreApplication::translate("BinaryLayout", text);
}

// How far back from the end of the file the magic is looked for. The whole trailer has to lie in
// this range too, which caps the meta resources at (1048576 - 64) / 16 = 65532 even when the magic
// is the file's last 8 bytes.
constexpr qint64 searchLimit = 1 << 20;
// Collections segment, operations segment, N, content size, marker, magic.
constexpr qint64 fixedTrailerSize = 64;
// N, content size, marker, magic: all that a maintenance tool's stub carries.
constexpr qint64 markerOnlyContentSize = 32;

// Each meta resource adds one 16-byte segment. With N = 3 the trailer takes 112 bytes: collections
// segment at end - 112, meta segments from end - 96, operations segment at end - 48, N at end -
// 32. The product is unchecked, so N must be bounded before the call.
qint64 trailerSize(qint64 metaCount)
{
    return 16 * metaCount + fixedTrailerSize;
}

// N == 0 alone does not decide this, since a full content without meta resources stores 0 as well;
// its size is then at least 64, though, never 32.
bool isMarkerOnly(qint64 metaCount, qint64 contentSize)
{
    return metaCount == 0 && contentSize == markerOnlyContentSize;
}

// The last bytes of a file, mapped when possible, else read.
class FileTail
{
public:
    FileTail(QFileDevice *file, qint64 offset, qint64 size)
        : m_file(file), m_offset(offset), m_size(size)
    {
        // An empty file leaves nothing to map or read; data() must not be dereferenced then.
        if (size == 0)
            return;
        m_mapped = file->map(offset, size);
        if (m_mapped)
            return;
        const qint64 oldPos = file->pos();
        // Puts the file position back on every way out, including the throws below, because
        // findContentMagic() promises not to move it. Mapping needs no such care.
        auto restore = qScopeGuard([&] { file->seek(oldPos); });
        if (!file->seek(offset)) {
            throw Error(trContent("Could not seek to %1 to search for the marker: %2")
                .arg(offset).arg(file->errorString()));
        }
        // The cast to int holds because findContentMagic() asks for at most searchLimit bytes.
        m_copy.resize(int(size));
        readExactly(file, m_copy.data(), size);
    }
    ~FileTail()
    {
        if (m_mapped)
            m_file->unmap(m_mapped);
    }

    const uchar *data() const
    { return m_mapped ? m_mapped : reinterpret_cast<const uchar *>(m_copy.constData()); }
    qint64 offset() const { return m_offset; }
    qint64 size() const { return m_size; }

    // The 64-bit integer at an absolute file offset that lies in the tail.
    qint64 int64At(qint64 position) const
    { return qFromLittleEndian<qint64>(data() + (position - m_offset)); }

private:
    Q_DISABLE_COPY(FileTail)
    QFileDevice *m_file; // not owned
    qint64 m_offset;
    qint64 m_size;
    // Null means that the bytes are in m_copy instead; the destructor unmaps only when this is
    // set, so the file has to outlive the tail.
    uchar *m_mapped = nullptr;
    QByteArray m_copy;
};

// Whether the magic at position ends a trailer whose fields are consistent
// with each other and with the file: N and the content size fit before the
// magic, the trailer lies inside the searched tail, and the operations and
// collections segments lie inside the content before the trailer. Sets reason
// when given and the layout does not hold.
bool endsValidContent(const FileTail &tail, qint64 position, QString *reason)
{
    // Just past the 8-byte magic. The fields are addressed backwards from here, as N, the only
    // thing that varies the trailer's length, is itself at a fixed distance from the end.
    const qint64 end = position + 8;
    auto fail = [reason](const QString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    // Must precede the reads below: int64At() does no bounds check, and N is the earliest field
    // read, at end - 32.
    if (end - markerOnlyContentSize < tail.offset())
        return fail(trLayout("the trailer does not fit before the marker"));

    const qint64 metaCount = tail.int64At(end - 32);
    const qint64 contentSize = tail.int64At(end - 24);
    // end is also the number of bytes from the start of the file, so a larger content would begin
    // before byte 0: with end = 5000, a size of 6000 would put its start at -1000.
    if (contentSize < markerOnlyContentSize || contentSize > end) {
        return fail(trLayout("the content size %1 does not fit the %2 bytes that end with the marker")
            .arg(contentSize).arg(end));
    }
    // Has to return before the segment checks, because a marker-only content counts no segments in
    // its 32 bytes.
    if (isMarkerOnly(metaCount, contentSize))
        return true;
    // Dividing instead of multiplying keeps a huge N from overflowing: a content size of 112
    // allows (112 - 64) / 16 = 3. The size needs its own test because division rounds toward zero:
    // for a size of 60, -4 / 16 is 0 and N = 0 would pass.
    if (metaCount < 0 || contentSize < fixedTrailerSize
        || metaCount > (contentSize - fixedTrailerSize) / 16) {
        return fail(trLayout("the meta resource count %1 does not fit the content size %2")
            .arg(metaCount).arg(contentSize));
    }
    // An N that fits the content size can still reach back beyond the tail, where the segment
    // reads below would leave the buffer.
    const qint64 trailerStart = end - trailerSize(metaCount);
    if (trailerStart < tail.offset())
        return fail(trLayout("the trailer starts before the searched range"));

    // Segments are stored relative to the content start, so this is their upper limit: a content
    // of 500 bytes with N = 3 leaves 500 - 112 = 388 for data.
    const qint64 dataSize = contentSize - trailerSize(metaCount);
    const struct { qint64 at; qint64 minimum; const char *name; } blocks[] = {
        { trailerStart, 8, QT_TRANSLATE_NOOP("BinaryLayout", "resource collection") },
        { end - 48, 16, QT_TRANSLATE_NOOP("BinaryLayout", "operations") },
    };
    // The operations block holds its count twice, hence at least 16 bytes. Meta resource segments
    // are not examined here; readLayout() checks them as it reads them and throws, rather than
    // going on to an earlier magic.
    for (const auto &block : blocks) {
        const qint64 start = tail.int64At(block.at);
        const qint64 length = tail.int64At(block.at + 8);
        if (length < block.minimum || !segmentWithin(start, length, dataSize)) {
            return fail(trLayout("the %1 segment (start %2, length %3) lies outside the %4 bytes "
                "of content data").arg(trLayout(block.name)).arg(start).arg(length).arg(dataSize));
        }
    }
    return true;
}

QString nativeName(const QFileDevice *file)
{
    return QDir::toNativeSeparators(file->fileName());
}

} // namespace

// --- block reading helpers ---------------------------------------------------

SegmentDevice::SegmentDevice(QIODevice *device, const Segment &segment)
    : m_device(device), m_segment(segment)
{
    // Unbuffered makes QIODevice pass reads on to readData() instead of reading ahead into a
    // buffer of its own.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

// Cuts the request down to what the window has left and maps its position onto the device. For the
// segment [1000, 1040) at position 32, a request for 16 bytes reads 8 from offset 1032. Since the
// position is compared on each call, other code may move the device between reads.
qint64 SegmentDevice::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin(maxSize, m_segment.length() - pos());
    if (n <= 0)
        return 0;
    const qint64 target = m_segment.start() + pos();
    // Seeking a buffered file drops its buffer: only move when needed.
    if (m_device->pos() != target && !m_device->seek(target)) {
        // Copied because callers such as requireByteArray() see only the window and report its
        // error string.
        setErrorString(m_device->errorString());
        return -1;
    }
    const qint64 read = m_device->read(data, n);
    if (read < 0)
        setErrorString(m_device->errorString());
    return read;
}

static void requireBytes(SegmentDevice *block, qint64 count, const QString &what)
{
    if (block->bytesLeft() < count) {
        throw Error(trContent("Unexpected end of the %1 after %2 of its %3 bytes.")
            .arg(what).arg(block->pos()).arg(block->size()));
    }
}

qint64 readBlockInt64(SegmentDevice *block, const QString &what)
{
    requireBytes(block, 8, what);
    return readInt64(block);
}

// Checks the length of the byte array ahead against the block, so that the
// error names the block; the plain reader then reads it.
static void requireByteArray(SegmentDevice *block, const QString &what)
{
    requireBytes(block, 8, what);
    uchar raw[8];
    // Peeking leaves the position in front of the length, which the plain reader has to read again
    // itself.
    if (block->peek(reinterpret_cast<char *>(raw), 8) != 8) {
        throw Error(trContent("Could not read the %1: %2").arg(what, block->errorString()));
    }
    const qint64 length = qFromLittleEndian<qint64>(raw);
    // The 8 bytes taken off are the length field, still unread: with 20 bytes left the array may
    // have 12. A negative length is refused separately, as it would pass the comparison.
    if (length < 0 || length > block->bytesLeft() - 8) {
        throw Error(trContent("A field of %1 bytes at offset %2 runs past the end of the %3 "
            "(%4 bytes).").arg(length).arg(block->pos() + 8).arg(what).arg(block->size()));
    }
}

QByteArray readBlockByteArray(SegmentDevice *block, const QString &what)
{
    requireByteArray(block, what);
    return readByteArray(block);
}

QString readBlockString(SegmentDevice *block, const QString &what)
{
    requireByteArray(block, what);
    return readString(block);
}

Segment readBlockSegment(SegmentDevice *block, qint64 limit, const QString &what)
{
    const qint64 start = readBlockInt64(block, what);
    const qint64 length = readBlockInt64(block, what);
    if (!segmentWithin(start, length, limit)) {
        throw Error(trContent("A segment of the %1 (start %2, length %3) lies outside the %4 "
            "bytes of content data.").arg(what).arg(start).arg(length).arg(limit));
    }
    // Stored as start and length, kept as start and end: (100, 50) becomes [100, 150).
    return Segment(start, start + length);
}

void checkBlockCount(SegmentDevice *block, qint64 count, qint64 entrySize, qint64 reserved,
    const QString &what)
{
    // With 56 bytes left, 16 per entry and 8 reserved, room is 48 and a count of 3 passes while 4
    // throws. A negative room is tested by itself because -8 / 16 rounds to 0 and would admit a
    // count of 0. entrySize must not be 0.
    const qint64 room = block->bytesLeft() - reserved;
    if (count < 0 || room < 0 || count > room / entrySize) {
        throw Error(trContent("Invalid count %1 in the %2: its remaining %3 bytes cannot hold "
            "that many entries.").arg(count).arg(what).arg(block->bytesLeft()));
    }
}

// --- reading -----------------------------------------------------------------

qint64 findContentMagic(QFileDevice *file, quint64 magic)
{
    const qint64 size = file->size();
    // A file of 3 MiB is searched from offset 2 MiB on, a shorter one than the limit from its
    // start.
    const qint64 search = qMin(size, searchLimit);
    const FileTail tail(file, size - search, search);

    uchar cookie[8];
    qToLittleEndian<quint64>(magic, cookie);
    const uchar *bytes = tail.data();
    QString reason;
    qint64 nearest = -1;
    // Going backwards makes the last valid content win. The index is signed so that a file under 8
    // bytes starts below 0 and skips the loop.
    for (qint64 i = search - 8; i >= 0; --i) {
        if (bytes[i] != cookie[0] || std::memcmp(bytes + i, cookie, 8) != 0)
            continue;
        const qint64 position = tail.offset() + i;
        // Only the hit closest to the end of the file gets to set reason, so the error below pairs
        // that hit's position with its own failure.
        if (endsValidContent(tail, position, nearest < 0 ? &reason : nullptr))
            return position;
        if (nearest < 0)
            nearest = position;
    }
    if (nearest >= 0) {
        throw Error(Translation::tr("No binary content found, stopped "
            "after %1: the marker at %2 ends no valid content (%3).")
            .arg(formatByteSize(quint64(search), 2)).arg(nearest).arg(reason));
    }
    throw Error(Translation::tr("No marker found, stopped after %1.")
        .arg(formatByteSize(quint64(search), 2)));
}

BinaryLayout BinaryContent::readLayout(QFileDevice *file, quint64 magic)
{
    BinaryLayout layout;
    layout.endOfContent = findContentMagic(file, magic) + 8;
    const qint64 end = layout.endOfContent;

    // The search left the file position where it was, so the trailer has to be sought explicitly.
    if (!file->seek(end - 32)) {
        throw Error(trLayout("Could not seek to %1 to read the embedded meta data count.")
            .arg(end - 32));
    }
    const qint64 metaCount = readInt64(file);
    const qint64 contentSize = readInt64(file);
    if (isMarkerOnly(metaCount, contentSize)) {
        layout.contentSize = contentSize;
        layout.contentStart = end - contentSize;
        layout.magicMarker = readInt64(file);
        layout.magic = quint64(readInt64(file));
        // Empty segments at the content start, so that all positions in the layout stay absolute;
        // the list of meta segments stays empty.
        const Segment none(layout.contentStart, layout.contentStart);
        layout.metaResourcesSpan = layout.operationsSegment = layout.collectionsSegment = none;
        return layout;
    }

    // findContentMagic vouched for N, the content size and the block segments.
    const qint64 trailerStart = end - trailerSize(metaCount);
    if (!file->seek(trailerStart)) {
        throw Error(trLayout("Could not seek to %1 to read the resource collection segment.")
            .arg(trailerStart));
    }
    const qint64 dataSize = contentSize - trailerSize(metaCount);
    // The reads below must follow the stored order. With N = 3 the window is 112 bytes:
    // collections at 0, meta segments at 16, 32 and 48, operations at 64, N at 80, then size,
    // marker and magic.
    SegmentDevice trailer(file, Segment(trailerStart, end));
    const QString what = trLayout("trailer");
    layout.collectionsSegment = readBlockSegment(&trailer, dataSize, what);
    for (qint64 i = 0; i < metaCount; ++i)
        layout.metaResourceSegments.append(readBlockSegment(&trailer, dataSize, what));
    if (layout.metaResourceSegments.size() != metaCount) {
        throw Error(trLayout("Unexpected mismatch of meta resources. Read %1, expected: %2.")
            .arg(layout.metaResourceSegments.size()).arg(metaCount));
    }
    layout.operationsSegment = readBlockSegment(&trailer, dataSize, what);
    readBlockInt64(&trailer, what); // N again
    layout.contentSize = readBlockInt64(&trailer, what);
    layout.magicMarker = readBlockInt64(&trailer, what);
    layout.magic = quint64(readBlockInt64(&trailer, what));

    // From here on positions become absolute: with end = 5000 and a content size of 500 the
    // content starts at 4500, and a stored start of 40 becomes 4540. The limit checks above need
    // the relative values, so the shift comes after them.
    const qint64 start = end - layout.contentSize;
    layout.contentStart = start;
    for (Segment &segment : layout.metaResourceSegments)
        segment = segment.moved(start);
    layout.operationsSegment = layout.operationsSegment.moved(start);
    layout.collectionsSegment = layout.collectionsSegment.moved(start);
    if (!layout.metaResourceSegments.isEmpty()) {
        layout.metaResourcesSpan = Segment(layout.metaResourceSegments.first().start(),
            layout.metaResourceSegments.last().end());
    }
    return layout;
}

qint64 BinaryContent::readContent(QFileDevice *file, QList<StoredOperation> *operations,
    ResourceCollectionRegistry *registry, qint64 *marker, quint64 magic)
{
    const BinaryLayout layout = readLayout(file, magic);
    const qint64 metaCount = layout.metaResourceSegments.size();
    // A caller that wants just the marker may read such a file; asking for operations or a
    // registry throws.
    if (isMarkerOnly(metaCount, layout.contentSize) && (operations || registry)) {
        throw Error(trContent("%1 carries only a mode marker, no binary content.")
            .arg(nativeName(file)));
    }
    // The blocks may lie anywhere from the content start up to the trailer.
    const Segment contentData(layout.contentStart,
        layout.endOfContent - trailerSize(metaCount));
    // An absolute path still names the file after the current directory changes; the resources are
    // created from this path, not from the open device.
    const QString path = QDir::current().absoluteFilePath(file->fileName());

    if (registry) {
        // The registry is emptied first, whereas operations are appended to whatever the list
        // already holds. Outputs are filled step by step, so a throw further down can leave them
        // partly filled.
        registry->clear();
        ResourceCollection meta(QByteArrayLiteral("QResources"));
        for (const Segment &segment : layout.metaResourceSegments)
            meta.appendResource(QSharedPointer<Resource>::create(path, segment));
        registry->insertCollection(meta);
    }

    if (operations) {
        const Segment &segment = layout.operationsSegment;
        if (!file->seek(segment.start())) {
            throw Error(trContent("Could not seek to %1 to read the operation data.")
                .arg(segment.start()));
        }
        SegmentDevice block(file, segment);
        const QString what = trContent("operations block");
        // In the smallest block, 16 bytes, 8 are left after this read and all of them are
        // reserved, so the check below accepts only a count of 0.
        const qint64 count = readBlockInt64(&block, what);
        // Each record holds two lengths at least; the count is repeated at the end.
        checkBlockCount(&block, count, 16, 8, what);
        for (qint64 i = 0; i < count; ++i) {
            StoredOperation operation;
            operation.name = readBlockString(&block, what);
            operation.xml = readBlockString(&block, what);
            operations->append(operation);
        }
        readBlockInt64(&block, what); // the count again
    }

    if (registry) {
        const Segment &segment = layout.collectionsSegment;
        if (!file->seek(segment.start())) {
            throw Error(trContent("Could not seek to %1 to read the resource collection block.")
                .arg(segment.start()));
        }
        registry->read(file, path, contentData, segment);
    }

    if (marker)
        *marker = layout.magicMarker;
    return layout.magicMarker;
}

// --- writing -----------------------------------------------------------------

void BinaryContent::writeMinimalTrailer(QIODevice *out, qint64 marker)
{
    writeInt64(out, 0); // operations segment (0, 0)
    writeInt64(out, 0);
    writeInt64(out, 0); // no meta resources
    // The size counts from N onwards, 4 * 8 = 32 bytes; the 16 bytes of the operations segment
    // before it make up the 48 written. N = 0 with this size is what isMarkerOnly() recognizes.
    writeInt64(out, markerOnlyContentSize);
    writeInt64(out, marker);
    writeInt64(out, qint64(ExecutableMagic));
}

class BinaryContentWriterPrivate
{
public:
    explicit BinaryContentWriterPrivate(QIODevice *device) : out(device), start(device->pos()) {}

    QIODevice *out; // not owned
    // The device's position at construction, the origin of all stored positions; the device must
    // therefore be positioned before the writer is created.
    qint64 start;
    QVector<Segment> meta; // absolute in out
    Segment operations;
    Segment collections;
    // Tells finish() which blocks it still has to supply, and lets the asserts catch a second
    // write in debug builds.
    bool operationsWritten = false;
    bool collectionsWritten = false;
};

BinaryContentWriter::BinaryContentWriter(QIODevice *out)
    : d(new BinaryContentWriterPrivate(out))
{
}

// Defined here, where the private class is complete, as unique_ptr needs that to delete it.
// Nothing is written on destruction: without finish() there is no trailer.
BinaryContentWriter::~BinaryContentWriter() = default;

void BinaryContentWriter::writeMetaResource(QIODevice *in, qint64 size)
{
    const qint64 start = d->out->pos();
    writeStreamData(d->out, in, size);
    d->meta.append(Segment(start, start + size));
}

void BinaryContentWriter::writeOperations(const QList<StoredOperation> &operations)
{
    Q_ASSERT(!d->operationsWritten);
    const qint64 start = d->out->pos();
    writeInt64(d->out, operations.size());
    for (const StoredOperation &operation : operations) {
        writeString(d->out, operation.name);
        writeString(d->out, operation.xml);
    }
    // Repeating the count makes an empty list 16 bytes long, just the minimum endsValidContent()
    // accepts for this block.
    writeInt64(d->out, operations.size());
    d->operations = Segment(start, d->out->pos());
    d->operationsWritten = true;
}

void BinaryContentWriter::writeCollections(const QList<ResourceCollection> &collections)
{
    Q_ASSERT(!d->collectionsWritten);
    writeInt64(d->out, 0); // unused; kept so contents keep their customary placement
    d->collections = ResourceCollectionRegistry::write(d->out, d->start, collections);
    d->collectionsWritten = true;
}

BinaryLayout BinaryContentWriter::finish(qint64 marker, quint64 magic)
{
    // Missing blocks have to go out before the first trailer field, since nothing may come between
    // the trailer's parts. Even empty they are needed: a zero-length segment would fail
    // endsValidContent().
    if (!d->operationsWritten)
        writeOperations({});
    if (!d->collectionsWritten)
        writeCollections({});

    const qint64 start = d->start;
    // Same order as readLayout() reads, and the reverse of its shift: a block at 4540 in a content
    // starting at 4500 is stored as 40.
    writeSegment(d->out, d->collections.moved(-start));
    for (const Segment &segment : qAsConst(d->meta))
        writeSegment(d->out, segment.moved(-start));
    writeSegment(d->out, d->operations.moved(-start));
    writeInt64(d->out, d->meta.size());
    // The 24 bytes are the size field itself, the marker and the magic, not yet written. With the
    // start at 4500 and the device at 4976 after N, the size is 4976 + 24 - 4500 = 500.
    const qint64 contentSize = d->out->pos() + 24 - start;
    writeInt64(d->out, contentSize);
    writeInt64(d->out, marker);
    writeInt64(d->out, qint64(magic));

    // Filled from the absolute segments, so it uses the same coordinates as a layout from
    // readLayout().
    BinaryLayout layout;
    layout.contentStart = start;
    layout.metaResourceSegments = d->meta;
    if (!d->meta.isEmpty())
        layout.metaResourcesSpan = Segment(d->meta.first().start(), d->meta.last().end());
    layout.operationsSegment = d->operations;
    layout.collectionsSegment = d->collections;
    layout.contentSize = contentSize;
    layout.magicMarker = marker;
    layout.magic = magic;
    layout.endOfContent = start + contentSize;
    return layout;
}

} // namespace Varnix
