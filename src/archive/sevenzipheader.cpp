/*
 * Looks for one known reason why the archive library fails on a 7z archive: a branch filter in the
 * same folder as an LZMA coder. undecodableMethods() reads the 32-byte start, fetches the header
 * it points to, has unpackHeader() expand it if it is packed, and lets HeaderReader walk it once
 * from front to back. The parsing calls share one cursor, so they must follow the order of the
 * format exactly. A broken format or exceeded limit is thrown as Malformed and ends as an empty
 * result. The device's read position is moved and not restored.
 */
#include "archive/lib7z_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
#include <QtCore/QtEndian>

#include <archive_entry.h>

namespace Lib7z {

namespace {

// Limits for the header that is read only to explain a failure.
constexpr qint64 MaxHeaderSize = 64 * 1024 * 1024;
// 2^20, or 1048576. It keeps a declared count from driving huge loops, and sums of such counts
// stay far below the range of quint64.
constexpr quint64 MaxCount = 1 << 20;

// Carries no reason, because its one handler gives up on the explanation whatever went wrong.
struct Malformed {};

struct Coder
{
    QByteArray id;
    QByteArray properties;
};

struct Folder
{
    // In header order, which need not be the order in which the coders run.
    QVector<Coder> coders;
    QVector<quint64> unpackSizes;
};

struct StreamsInfo
{
    // Counts from the end of the 32-byte start, so position 0 is byte 32 of the device.
    quint64 packPosition = 0;
    QVector<quint64> packSizes;
    QVector<Folder> folders;
};

// A forward-only cursor. m_position never passes the end of m_data, so the remaining size computed
// in bytes() cannot be negative.
class HeaderReader
{
public:
    explicit HeaderReader(const QByteArray &data) : m_data(data) {}

    quint8 byte()
    {
        if (m_position >= m_data.size())
            throw Malformed();
        return quint8(m_data.at(m_position++));
    }

    QByteArray bytes(quint64 count)
    {
        // Compared as quint64 before the cast to int, so a huge count is refused instead of
        // wrapping to a small or negative one.
        if (count > quint64(m_data.size() - m_position))
            throw Malformed();
        const QByteArray result = m_data.mid(m_position, int(count));
        m_position += int(count);
        return result;
    }

    // The leading one bits of the first byte tell how many bytes follow, lowest first; the bits
    // after the first zero bit are the top of the value. For 0x81 0x02 one byte follows: it gives
    // 2, the low bit of 0x81 adds 1 << 8, and the result is 258. After 0xFF all eight bytes
    // follow.
    quint64 number()
    {
        const quint8 first = byte();
        quint8 mask = 0x80;
        quint64 value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0)
                return value | (quint64(first & (mask - 1)) << (8 * i));
            value |= quint64(byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }

    quint64 count()
    {
        const quint64 value = number();
        if (value > MaxCount)
            throw Malformed();
        return value;
    }

    // A non-zero first byte means that every item has a digest. Otherwise one bit per item
    // follows, highest bit first, and only a set bit has its 4 bytes: 10 items take two bytes of
    // bits, the last six of them ignored.
    void skipDigests(quint64 count)
    {
        quint64 defined = count;
        if (byte() == 0) {
            defined = 0;
            for (quint64 i = 0; i < count; i += 8) {
                const quint8 bits = byte();
                for (int b = 0; b < 8 && i + quint64(b) < count; ++b)
                    defined += (bits >> (7 - b)) & 1;
            }
        }
        bytes(4 * defined);
    }

    StreamsInfo streamsInfo()
    {
        StreamsInfo info;
        quint8 id = byte();
        if (id == 0x06) { // pack info
            info.packPosition = number();
            const quint64 streams = count();
            for (id = byte(); id != 0x00; id = byte()) {
                if (id == 0x09) {
                    for (quint64 i = 0; i < streams; ++i)
                        info.packSizes.append(number());
                } else if (id == 0x0A) {
                    skipDigests(streams);
                } else {
                    // Other properties carry their own length, so they can be stepped over without
                    // being understood.
                    bytes(number());
                }
            }
            id = byte();
        }
        if (id == 0x07) { // unpack info
            if (byte() != 0x0B)
                throw Malformed();
            const quint64 folders = count();
            if (byte() != 0)
                throw Malformed(); // folders stored elsewhere: not produced by any writer we meet
            // Parallel to info.folders. The sizes come only after the last folder, so each
            // folder's number of outputs has to be kept until then.
            QVector<quint64> outputs;
            for (quint64 f = 0; f < folders; ++f) {
                Folder folder;
                quint64 inTotal = 0;
                quint64 outTotal = 0;
                const quint64 coders = count();
                for (quint64 c = 0; c < coders; ++c) {
                    // The low four bits give the length of the id, 0x10 announces explicit stream
                    // counts and 0x20 announces properties.
                    const quint8 flags = byte();
                    Coder coder;
                    coder.id = bytes(flags & 0x0F);
                    quint64 in = 1;
                    quint64 out = 1;
                    if (flags & 0x10) {
                        in = count();
                        out = count();
                    }
                    if (flags & 0x20)
                        coder.properties = bytes(number());
                    inTotal += in;
                    outTotal += out;
                    folder.coders.append(coder);
                }
                // All outputs but one are bound to an input. With fewer inputs than that, the
                // subtraction for packed below would wrap around.
                if (outTotal == 0 || inTotal + 1 < outTotal)
                    throw Malformed();
                for (quint64 b = 0; b + 1 < outTotal; ++b) {
                    number();
                    number();
                }
                // Inputs that no other coder feeds come from packed streams. One coder with 4
                // inputs and three plain ones give 7 inputs and 4 outputs, so 7 - 3 = 4 are
                // packed; their indexes are listed only when there is more than one.
                const quint64 packed = inTotal - (outTotal - 1);
                if (packed > 1) {
                    for (quint64 p = 0; p < packed; ++p)
                        number();
                }
                outputs.append(outTotal);
                info.folders.append(folder);
            }
            if (byte() != 0x0C)
                throw Malformed();
            // Every size is at least a byte of header, but a hostile header
            // could still ask for millions of them: bound the total.
            quint64 sizes = 0;
            for (int f = 0; f < info.folders.size(); ++f) {
                sizes += outputs.at(f);
                if (sizes > MaxCount)
                    throw Malformed();
                for (quint64 o = 0; o < outputs.at(f); ++o)
                    info.folders[f].unpackSizes.append(number());
            }
        }
        return info;
    }

    // Skips to the main streams of a plain header and reads them.
    StreamsInfo mainStreams()
    {
        if (byte() != 0x01)
            throw Malformed();
        quint8 id = byte();
        if (id == 0x02) { // archive properties
            while (byte() != 0x00)
                bytes(number());
            id = byte();
        }
        if (id == 0x03) { // additional streams
            streamsInfo();
            id = byte();
        }
        if (id != 0x04)
            throw Malformed();
        return streamsInfo();
    }

private:
    QByteArray m_data;
    int m_position = 0;
};

// Gives exactly size bytes or throws. The range test subtracts from the device size, because
// offset + size could overflow.
QByteArray readAt(QIODevice *device, qint64 offset, qint64 size)
{
    if (offset < 0 || size < 0 || size > MaxHeaderSize || offset > device->size() - size || !device->seek(offset))
        throw Malformed();
    const QByteArray data = device->read(size);
    if (data.size() != size)
        throw Malformed();
    return data;
}

// Headers are normally packed with LZMA; the archive library's lzma stream
// reader unpacks them once they carry that stream's 13-byte preamble.
QByteArray unpackHeader(QIODevice *device, const StreamsInfo &info)
{
    if (info.folders.size() != 1 || info.packSizes.size() != 1)
        throw Malformed();
    const Folder &folder = info.folders.first();
    // Only a single LZMA coder with 5 property bytes fits the preamble built below. The size limit
    // also keeps the later cast to int in range.
    if (folder.coders.size() != 1 || folder.coders.first().id != QByteArray("\x03\x01\x01", 3)
            || folder.coders.first().properties.size() != 5 || folder.unpackSizes.size() != 1
            || folder.unpackSizes.first() > quint64(MaxHeaderSize)) {
        throw Malformed();
    }
    QByteArray stream = folder.coders.first().properties;
    stream.append(8, '\0');
    qToLittleEndian<quint64>(folder.unpackSizes.first(), stream.data() + 5);
    stream += readAt(device, qint64(32 + info.packPosition), qint64(info.packSizes.first()));

    ArchiveReader reader(archive_read_new());
    archive_read_append_filter(reader.get(), ARCHIVE_FILTER_LZMA);
    // The raw format presents the unpacked bytes as one entry, whose header must be read before
    // its data.
    archive_read_support_format_raw(reader.get());
    struct archive_entry *entry = nullptr;
    if (archive_read_open_memory(reader.get(), stream.constData(), size_t(stream.size())) != ARCHIVE_OK
            || archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK) {
        throw Malformed();
    }
    QByteArray header(int(folder.unpackSizes.first()), Qt::Uninitialized);
    const la_ssize_t count = archive_read_data(reader.get(), header.data(), size_t(header.size()));
    if (count != la_ssize_t(header.size()))
        throw Malformed();
    return header;
}

// Two ids can mean the same filter, such as 05 and 03 03 02 05 for PPC. Any other id gives a null
// string, which the caller takes as no filter.
QString branchFilterName(const QByteArray &id)
{
    static const QVector<QPair<QByteArray, const char *>> filters = {
        { QByteArray("\x03\x03\x02\x05", 4), "PPC" }, { QByteArray("\x03\x03\x04\x01", 4), "IA64" },
        { QByteArray("\x03\x03\x05\x01", 4), "ARM" }, { QByteArray("\x03\x03\x07\x01", 4), "ARMT" },
        { QByteArray("\x03\x03\x08\x05", 4), "SPARC" }, { QByteArray("\x05", 1), "PPC" },
        { QByteArray("\x06", 1), "IA64" }, { QByteArray("\x07", 1), "ARM" },
        { QByteArray("\x08", 1), "ARMT" }, { QByteArray("\x09", 1), "SPARC" },
    };
    for (const auto &filter : filters) {
        if (filter.first == id)
            return QLatin1String(filter.second);
    }
    return QString();
}

} // namespace

QString undecodableMethods(QIODevice *device)
{
    try {
        const QByteArray start = readAt(device, 0, 32);
        if (!start.startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)))
            return QString();
        const qint64 offset = qFromLittleEndian<qint64>(start.constData() + 12);
        const qint64 size = qFromLittleEndian<qint64>(start.constData() + 20);
        // Bounding the offset first keeps 32 + offset below from overflowing.
        if (offset < 0 || offset > device->size())
            return QString();
        QByteArray header = readAt(device, 32 + offset, size);
        // 0x17 marks a packed header: what follows describes the stream that holds the real one. A
        // result that is packed again is refused by mainStreams(), which accepts only 0x01.
        if (!header.isEmpty() && header.at(0) == 0x17) {
            HeaderReader encoded(header);
            encoded.byte();
            header = unpackHeader(device, encoded.streamsInfo());
        }
        HeaderReader reader(header);
        const StreamsInfo info = reader.mainStreams();
        for (const Folder &folder : info.folders) {
            // Both flags start anew for each folder: plain LZMA in one folder and a filter with
            // LZMA2 in another are not reported.
            bool lzma = false;
            QString filter;
            for (const Coder &coder : folder.coders) {
                lzma = lzma || coder.id == QByteArray("\x03\x01\x01", 3);
                if (filter.isEmpty())
                    filter = branchFilterName(coder.id);
            }
            if (lzma && !filter.isEmpty()) {
                return QCoreApplication::translate("Lib7z",
                    "the filter %1 combined with LZMA cannot be decoded (with LZMA2 it can)").arg(filter);
            }
        }
    } catch (const Malformed &) {
    }
    return QString();
}

} // namespace Lib7z
