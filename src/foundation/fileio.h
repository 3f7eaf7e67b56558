/*
 * Declares the byte range type and the exact-or-throw stream functions that work on any QIODevice.
 * The read and write functions form pairs that share one stored layout, and arrays and strings are
 * preceded by their length.
 */
#ifndef VARNIX_FILEIO_H
#define VARNIX_FILEIO_H

#include <QtCore/QtGlobal>

// Forward declarations keep this header light; the macros make them match a Qt built inside a
// namespace.
QT_BEGIN_NAMESPACE
class QByteArray;
class QFileDevice;
class QIODevice;
class QString;
QT_END_NAMESPACE

namespace Varnix {

// A byte range of a file: held as start and end, stored as start and length.
class Segment
{
public:
    Segment() = default;
    Segment(qint64 start, qint64 end)
        : m_start(start), m_end(end) {}

    qint64 start() const { return m_start; }
    qint64 end() const { return m_end; }
    qint64 length() const { return m_end - m_start; }
    // A range whose end lies before its start has a negative length and counts as empty too.
    bool isEmpty() const { return length() <= 0; }

    // Shifts both ends, so the length stays: 10 to 30 moved by 100 is 110 to 130.
    Segment moved(qint64 offset) const { return Segment(m_start + offset, m_end + offset); }

    bool operator==(const Segment &other) const
    { return m_start == other.m_start && m_end == other.m_end; }
    bool operator!=(const Segment &other) const { return !(*this == other); }

private:
    qint64 m_start = 0;
    qint64 m_end = 0;
};

// Every function below either completes or throws Varnix::Error.
void openForReading(QFileDevice *file);
void openForWriting(QFileDevice *file);
void openForAppending(QFileDevice *file);

// Returns 0, not size, when the device is at its end before the first byte.
qint64 readExactly(QIODevice *in, char *buffer, qint64 size);
void writeExactly(QIODevice *out, const char *data, qint64 size);

qint64 readInt64(QIODevice *in);
void writeInt64(QIODevice *out, qint64 value);

Segment readSegment(QIODevice *in);
void writeSegment(QIODevice *out, const Segment &segment);

QByteArray readByteArray(QIODevice *in);
void writeByteArray(QIODevice *out, const QByteArray &bytes);

QString readString(QIODevice *in);
void writeString(QIODevice *out, const QString &text);

void copyStreamData(QIODevice *in, QIODevice *out, qint64 size);
void writeStreamData(QIODevice *out, QIODevice *in, qint64 size);

} // namespace Varnix

#endif // VARNIX_FILEIO_H
