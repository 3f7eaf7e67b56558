/*
 * Reads and writes the primitive values of a binary stream: 64-bit integers, segments, byte arrays
 * and strings, plus raw copies between devices. Composite values are built from the integer
 * functions, and the bytes pass through readExactly() and writeField(), which repeat partial
 * transfers until the count is reached. Failures become an Error with the device's own reason
 * where it has one. Each read function mirrors its write function, so the order and width of
 * fields must change on both sides together.
 */
#include "foundation/fileio.h"

#include "foundation/errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileDevice>
#include <QtCore/QString>
#include <QtCore/QtEndian>

#include <cerrno>
#include <limits>

namespace {

// Chooses the most specific reason available: the device's own text, then the system error if one
// was captured, then the translated fallback.
QString deviceError(const QIODevice *device, const char *fallback, int systemError = 0)
{
    const QString text = device->errorString();
    // QIODevice reports "Unknown error" when nothing failed as such, for
    // example at a premature end: name that instead. A file whose buffer
    // was written only in part (a full disk) has no reason either, though
    // the system gave one.
    if (text.isEmpty() || text == QLatin1String("Unknown error")) {
        if (systemError != 0)
            return qt_error_string(systemError);
        return Varnix::Translation::tr(fallback);
    }
    return text;
}

// Bytes that can still be read, or -1 when the device cannot tell.
qint64 bytesLeft(const QIODevice *in)
{
    // A sequential device has no meaningful size or position, so callers must treat -1 as unknown,
    // not as empty.
    if (in->isSequential())
        return -1;
    return qMax<qint64>(0, in->size() - in->pos());
}

// Repeats short writes, advancing by what the device accepted: if 10 bytes are asked for and 6 are
// taken, the next call offers the last 4. A size of zero writes nothing.
void writeField(QIODevice *out, const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        // Cleared so that an old error code from an unrelated call is not reported as the cause of
        // this failure.
        errno = 0;
        const qint64 n = out->write(data + written, size - written);
        if (n <= 0) {
            // Saved at once, because building the translated message may itself change errno.
            const int systemError = errno;
            throw Varnix::Error(Varnix::Translation::tr("Write failed after %1 bytes: %2").arg(written)
                .arg(deviceError(out, "Device accepted no data", systemError)));
        }
        written += n;
    }
}

} // namespace

namespace Varnix {

static void openOrThrow(QFileDevice *file, QIODevice::OpenMode mode, const char *text)
{
    if (!file->open(mode)) {
        // Read before close(), which may reset the device's error text.
        const QString error = file->errorString();
        file->close();
        throw Error(Translation::tr(text).arg(file->fileName(), error));
    }
}

void openForReading(QFileDevice *file)
{
    openOrThrow(file, QIODevice::ReadOnly, "Cannot open file %1 for reading: %2");
}

void openForWriting(QFileDevice *file)
{
    // WriteOnly alone truncates an existing file; openForAppending() is the one that keeps its
    // contents.
    openOrThrow(file, QIODevice::WriteOnly, "Cannot open file %1 for writing: %2");
}

void openForAppending(QFileDevice *file)
{
    openOrThrow(file, QIODevice::WriteOnly | QIODevice::Append,
        "Cannot open file %1 for writing: %2");
}

// Returns size after a full read, or 0 when the device is already at its end before the first
// byte. An end reached later throws, so a caller that needs the data must check for 0 itself.
qint64 readExactly(QIODevice *in, char *buffer, qint64 size)
{
    if (in->atEnd())
        return 0;

    qint64 done = 0;
    while (done < size) {
        qint64 n = in->read(buffer + done, size - done);
        // A sequential device may simply not have the bytes yet.
        if (n == 0 && in->isSequential() && in->waitForReadyRead(30000))
            n = in->read(buffer + done, size - done);
        if (n <= 0) {
            // Zero bytes before the requested count is a premature end; looping
            // on it would never finish.
            throw Error(Translation::tr("Read failed after %1 bytes: %2").arg(done)
                .arg(deviceError(in, "Unexpected end of data")));
        }
        done += n;
    }
    return size;
}

void writeExactly(QIODevice *out, const char *data, qint64 size)
{
    writeField(out, data, size);
}

qint64 readInt64(QIODevice *in)
{
    // Zeroed because readExactly() leaves the buffer untouched at the end of the device; the value
    // is then 0.
    uchar bytes[sizeof(qint64)] = {};
    readExactly(in, reinterpret_cast<char *>(bytes), sizeof(bytes));
    return qFromLittleEndian<qint64>(bytes);
}

void writeInt64(QIODevice *out, qint64 value)
{
    uchar bytes[sizeof(qint64)];
    // The stored order is little-endian whatever the host uses, so the bytes are the same on all
    // machines.
    qToLittleEndian<qint64>(value, bytes);
    writeField(out, reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

Segment readSegment(QIODevice *in)
{
    const qint64 start = readInt64(in);
    const qint64 length = readInt64(in);
    // The stream holds start and length, but Segment takes start and end: stored values 100 and 50
    // become the range 100 to 150.
    return Segment(start, start + length);
}

void writeSegment(QIODevice *out, const Segment &segment)
{
    writeInt64(out, segment.start());
    writeInt64(out, segment.length());
}

QByteArray readByteArray(QIODevice *in)
{
    // The length comes from the stream, so it is checked against zero, the bytes left and the int
    // range before memory is allocated for it.
    const qint64 length = readInt64(in);
    if (length < 0)
        throw Error(Translation::tr("Invalid byte array length %1.").arg(length));
    const qint64 left = bytesLeft(in);
    if (left >= 0 && length > left) {
        throw Error(Translation::tr("Byte array length %1 exceeds the %2 bytes left on the device.")
            .arg(length).arg(left));
    }
    // A QByteArray holds at most 2 GiB less its header.
    constexpr qint64 maximum = std::numeric_limits<int>::max() - 64;
    // Also guards the conversion to int below, which would otherwise cut off the upper bits.
    if (length > maximum)
        throw Error(Translation::tr("Byte array length %1 is too large.").arg(length));
    if (length == 0)
        return QByteArray();

    if (left >= 0) {
        QByteArray bytes(int(length), Qt::Uninitialized);
        readExactly(in, bytes.data(), length);
        return bytes;
    }

    // A sequential device cannot vouch for the length: grow in bounded steps so
    // a corrupt length never allocates more than the data that really arrives.
    constexpr qint64 step = 1 << 20;
    QByteArray bytes;
    while (bytes.size() < length) {
        // A length of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB.
        const int chunk = int(qMin(step, length - bytes.size()));
        const int old = bytes.size();
        bytes.resize(old + chunk);
        // A 0 here means the data ended exactly between two chunks. Without the check the bytes
        // just added by resize() would be returned unfilled.
        if (readExactly(in, bytes.data() + old, chunk) == 0) {
            throw Error(Translation::tr("Read failed after %1 bytes: %2").arg(old)
                .arg(deviceError(in, "Unexpected end of data")));
        }
    }
    return bytes;
}

void writeByteArray(QIODevice *out, const QByteArray &bytes)
{
    writeInt64(out, bytes.size());
    writeField(out, bytes.constData(), bytes.size());
}

QString readString(QIODevice *in)
{
    const QByteArray bytes = readByteArray(in);
    const int zero = bytes.indexOf('\0');
    // The text ends at the first zero byte, so the stored bytes "ab", zero, "cd" give "ab". All
    // the bytes are still consumed, which leaves the device at the next field.
    return QString::fromUtf8(bytes.constData(), zero < 0 ? bytes.size() : zero);
}

void writeString(QIODevice *out, const QString &text)
{
    writeByteArray(out, text.toUtf8());
}

// Copies from the current position of both devices. For 10000 bytes the chunks are 4096, 4096 and
// 1808; a size of zero or less copies nothing. Chunks already written stay in the output when a
// later one fails.
void copyStreamData(QIODevice *in, QIODevice *out, qint64 size)
{
    constexpr qint64 chunkSize = 4096;
    char buffer[chunkSize];
    qint64 remaining = size;
    try {
        while (remaining > 0) {
            const qint64 chunk = qMin(chunkSize, remaining);
            if (readExactly(in, buffer, chunk) == 0) {
                throw Error(Translation::tr("Read failed after %1 bytes: %2").arg(0)
                    .arg(deviceError(in, "Unexpected end of data")));
            }
            writeField(out, buffer, chunk);
            remaining -= chunk;
        }
    } catch (const Error &error) {
        throw Error(Translation::tr("Copy failed. Error: %1").arg(error.message()));
    }
}

// The same copy with the output first, matching the argument order of the other write functions.
void writeStreamData(QIODevice *out, QIODevice *in, qint64 size)
{
    copyStreamData(in, out, size);
}

} // namespace Varnix
