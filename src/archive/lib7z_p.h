#ifndef LIB7Z_P_H
#define LIB7Z_P_H

#include "archive/lib7z.h"

#include <QtCore/QByteArray>
#include <QtCore/QPointer>

#include <memory>

#include <archive.h>
#include <locale.h>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Lib7z {

// The archive library's read callbacks over a Qt device: a seekable input
// whose offsets count from the start of the device. Never owns the device.
class QIODeviceInStream
{
public:
    // Big enough that one call feeds the decoder for a while, small enough
    // to stay out of the peak-memory budget.
    static constexpr qint64 BufferSize = 1024 * 1024;

    explicit QIODeviceInStream(QIODevice *device);

    // Hands the callbacks to a fresh read handle; the stream must outlive it.
    void attachTo(struct archive *handle);

    qint64 read(const void **data);
    // origin as for lseek(); returns the new position or -1 when the target
    // is negative, the origin unknown or the device refuses it.
    qint64 seek(qint64 offset, int origin);

    QIODevice *device() const { return m_device; }
    qint64 size() const;
    qint64 position() const;

    // The target of a seek, or -1 for a negative target or an unknown origin.
    static qint64 seekTarget(qint64 offset, int origin, qint64 current, qint64 size);

private:
    QPointer<QIODevice> m_device; // not owned
    QByteArray m_buffer;
};

struct ArchiveReadFree
{
    void operator()(struct archive *handle) const { archive_read_free(handle); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;

// Opens the device as one of the accepted formats and leaves the first
// header read into *entry (null for an archive without items). Gives a null
// reader and the reason in *error when the device holds none of them.
ArchiveReader openArchive(QIODeviceInStream *stream, struct archive_entry **entry,
    int *headerResult, QString *error);

// Item names are kept in the archive as UTF-16; the archive library turns
// them into the thread's character set, which must be UTF-8 so that no name
// is lost. This switches the calling thread only, for the guard's lifetime.
class Utf8LocaleGuard
{
public:
    Utf8LocaleGuard();
    ~Utf8LocaleGuard();

private:
    Q_DISABLE_COPY(Utf8LocaleGuard)
    locale_t m_locale = locale_t(0);
    locale_t m_previous = locale_t(0);
};

void requireCodecs();

// Containment checks on plain text, so that they can be tested alone. An
// entry path uses forward slashes. Both give an empty error for an accepted
// input.
QString cleanEntryPath(const QString &entryPath, QString *error);
bool linkTargetInside(const QString &cleanLinkPath, const QString &linkTarget, QString *error);

// Names the archive library's codec and filter identifiers in its messages.
QString describeArchiveError(const char *libraryMessage);

// Reads a 7z archive's header to name a method combination that the archive
// library cannot decode but only calls damage; empty when it finds none.
QString undecodableMethods(QIODevice *device);

} // namespace Lib7z

#endif // LIB7Z_P_H
