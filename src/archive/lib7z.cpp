/*
 * Holds what reading and writing archives share: the error texts, the codec check, the bridge from
 * a QIODevice to the archive library, the opening of an archive, a locale switch and the checks on
 * item paths and link targets. initSevenZ() has to run before requireCodecs() can pass. To read, a
 * QIODeviceInStream wraps the device, and openArchive() hooks it to a library handle and returns
 * that handle with the first header already read. The last-error text is kept per thread, and
 * errorMessageFromHResult() prefers it to the code it is given.
 */
#include "archive/lib7z_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
#include <QtCore/QRegularExpression>
#include <QtCore/QVector>

#include <atomic>
#include <limits>
#include <mutex>

#include <archive_entry.h>

namespace Lib7z {

// what() carries the text in the local 8-bit encoding, which can lose characters; message() keeps
// all of it.
SevenZipException::SevenZipException(const QString &message)
    : std::runtime_error(message.toLocal8Bit().toStdString())
    , m_message(message)
{
}

SevenZipException::SevenZipException(const char *message)
    : SevenZipException(QString::fromLocal8Bit(message))
{
}

ExtractCallback::ExtractCallback() = default;
ExtractCallback::~ExtractCallback() = default;

bool ExtractCallback::prepareTarget(const QString &)
{
    return true;
}

void ExtractCallback::reportCreatedPath(const QString &)
{
}

QString ExtractCallback::trustedRoot() const
{
    return QString();
}

HRESULT ExtractCallback::reportProgress(quint64, quint64)
{
    return S_OK;
}

UpdateCallback::UpdateCallback() = default;
UpdateCallback::~UpdateCallback() = default;

// -- set-up ------------------------------------------------------------------

namespace {

std::once_flag s_initOnce;
std::atomic<bool> s_codecsUsable{false};

// Per thread, so that concurrent extractions never see each other's text.
thread_local QString t_lastError;

} // namespace

// Concurrent first callers wait in call_once until the flag is set, so none goes on to
// requireCodecs() with the initial false.
void initSevenZ()
{
    std::call_once(s_initOnce, [] {
        // LZMA, LZMA2, their filters, xz and lzma all decode through the
        // archive library's LZMA support; without it nothing we accept opens.
        s_codecsUsable = archive_liblzma_version() != nullptr;
    });
}

void requireCodecs()
{
    if (!s_codecsUsable.load())
        throw SevenZipException(QCoreApplication::translate("Lib7z", "Could not load codecs"));
}

QString lastError()
{
    return t_lastError;
}

void setLastError(const QString &errorString)
{
    t_lastError = errorString;
}

QString errorMessageFromHResult(HRESULT code)
{
    // A text set in this thread wins over any code, even S_OK. createArchive() and
    // extractArchive() therefore clear it at their start, or an old text would hide the code's
    // own.
    if (!t_lastError.isEmpty())
        return t_lastError;

    const auto internal = [](const char *name) {
        return QCoreApplication::translate("Lib7z", "internal code: %1").arg(QLatin1String(name));
    };
    switch (code) {
    case S_OK:
        // Reached only when no text is set. qFatal() ends the process, so a success code must not
        // get here.
        qFatal("S_OK value is not a valid error code.");
        return QString();
    case E_NOTIMPL:
        return internal("E_NOTIMPL");
    case E_NOINTERFACE:
        return internal("E_NOINTERFACE");
    case E_ABORT:
        return internal("E_ABORT");
    case E_FAIL:
        return internal("E_FAIL");
    case STG_E_INVALIDFUNCTION:
        return internal("STG_E_INVALIDFUNCTION");
    case E_OUTOFMEMORY:
        return QCoreApplication::translate("Lib7z", "not enough memory");
    case E_INVALIDARG:
        return internal("E_INVALIDARG");
    default:
        // The code is printed as a signed decimal number: an unlisted 5 gives "Error: 5", and a
        // value with the top bit set comes out negative.
        return QCoreApplication::translate("Lib7z", "Error: %1").arg(code);
    }
}

// -- input stream ------------------------------------------------------------

QIODeviceInStream::QIODeviceInStream(QIODevice *device)
    : m_device(device)
{
}

// The handle keeps a raw pointer to this object, so the stream must stay at its address and
// outlive all reading through the handle.
void QIODeviceInStream::attachTo(struct archive *handle)
{
    archive_read_set_callback_data(handle, this);
    archive_read_set_read_callback(handle, [](struct archive *a, void *self, const void **data) -> la_ssize_t {
        // A count of 0 tells the library that the data has ended, so a failure has to be negative.
        const qint64 count = static_cast<QIODeviceInStream *>(self)->read(data);
        if (count < 0)
            archive_set_error(a, EIO, "Could not read the archive device");
        return la_ssize_t(count);
    });
    // A 7z archive keeps its item list at the end, so it cannot be read without seeking.
    archive_read_set_seek_callback(handle, [](struct archive *a, void *self, la_int64_t offset, int origin) -> la_int64_t {
        const qint64 position = static_cast<QIODeviceInStream *>(self)->seek(offset, origin);
        if (position < 0) {
            archive_set_error(a, EINVAL, "Could not seek in the archive device");
            return ARCHIVE_FATAL;
        }
        return position;
    });
}

qint64 QIODeviceInStream::read(const void **data)
{
    if (!m_device)
        return -1;
    // The buffer is made on the first read and then reused, so the block handed out is valid only
    // until the next read().
    if (m_buffer.isEmpty())
        m_buffer.resize(int(BufferSize));
    const qint64 count = m_device->read(m_buffer.data(), BufferSize);
    *data = m_buffer.constData();
    return count;
}

// Turns an offset and its origin into an absolute position, or -1. With a size of 100, SEEK_END
// and -32 give 68, while -101 gives -1. A target past the end is not refused here.
qint64 QIODeviceInStream::seekTarget(qint64 offset, int origin, qint64 current, qint64 size)
{
    qint64 base = 0;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = current;
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return -1;
    }
    // Tested before the addition, because signed overflow is undefined. Only a positive offset can
    // overflow, as the base is a position or a size.
    if ((offset > 0 && base > std::numeric_limits<qint64>::max() - offset))
        return -1;
    const qint64 target = base + offset;
    return target < 0 ? -1 : target;
}

qint64 QIODeviceInStream::seek(qint64 offset, int origin)
{
    if (!m_device)
        return -1;
    const qint64 target = seekTarget(offset, origin, m_device->pos(), m_device->size());
    if (target < 0 || !m_device->seek(target))
        return -1;
    return m_device->pos();
}

// Extraction takes this as its progress total; with 0 it reports no progress at all.
qint64 QIODeviceInStream::size() const
{
    return m_device ? m_device->size() : 0;
}

qint64 QIODeviceInStream::position() const
{
    return m_device ? m_device->pos() : 0;
}

// Returns a reader that stands after the first header, or an empty one with error set. A valid
// reader with a null entry means an archive without items. The entry belongs to the reader, so it
// must not be used after the reader is gone. headerResult may hold a warning, which extractAll()
// turns into a failure.
ArchiveReader openArchive(QIODeviceInStream *stream, struct archive_entry **entry,
    int *headerResult, QString *error)
{
    // 7z archives are tried on their own first, so that a 7z archive packed
    // into xz comes out as the one file that it is.
    enum Pass { SevenZip, CompressedStream };
    QString firstError;
    for (const Pass pass : { SevenZip, CompressedStream }) {
        // The pass before has already consumed part of the device, so each pass starts at byte 0
        // with a new handle.
        if (stream->seek(0, SEEK_SET) != 0) {
            *error = QCoreApplication::translate("Lib7z", "Could not seek in the archive device");
            return ArchiveReader();
        }
        ArchiveReader reader(archive_read_new());
        if (!reader)
            throw SevenZipException(QCoreApplication::translate("Lib7z", "not enough memory"));
        if (pass == SevenZip) {
            archive_read_support_format_7zip(reader.get());
        } else {
            archive_read_support_filter_xz(reader.get());
            archive_read_support_filter_lzma(reader.get());
            archive_read_support_format_raw(reader.get());
        }
        stream->attachTo(reader.get());

        QString passError;
        int result = archive_read_open1(reader.get());
        if (result == ARCHIVE_OK) {
            result = archive_read_next_header(reader.get(), entry);
            const int filter = archive_filter_code(reader.get(), 0);
            // The raw format accepts any bytes as one item; without this test a plain text file
            // would count as an archive.
            if (pass == CompressedStream && filter != ARCHIVE_FILTER_XZ && filter != ARCHIVE_FILTER_LZMA) {
                passError = QCoreApplication::translate("Lib7z", "Unrecognized archive format");
            } else if (result == ARCHIVE_EOF) {
                *entry = nullptr;
                *headerResult = ARCHIVE_OK;
                return reader;
            } else if (result >= ARCHIVE_WARN) {
                *headerResult = result;
                return reader;
            }
        }
        if (passError.isEmpty())
            passError = describeArchiveError(archive_error_string(reader.get()));
        // When both passes fail, the caller gets the message of the 7z pass.
        if (firstError.isEmpty())
            firstError = passError;
    }
    *error = firstError;
    return ArchiveReader();
}

// -- locale ------------------------------------------------------------------

namespace {

// Made once per process and not freed, since guards in several threads may share it. The first
// name the system knows wins; if it knows none, the null result makes Utf8LocaleGuard do nothing.
locale_t utf8Locale()
{
    static const locale_t locale = [] {
        for (const char *name : { "C.UTF-8", "C.utf8", "en_US.UTF-8" }) {
            if (const locale_t candidate = newlocale(LC_CTYPE_MASK, name, locale_t(0)))
                return candidate;
        }
        return locale_t(0);
    }();
    return locale;
}

} // namespace

// uselocale() changes the calling thread only, so a guard has to be destroyed in the thread that
// made it, and nested guards in reverse order.
Utf8LocaleGuard::Utf8LocaleGuard()
    : m_locale(utf8Locale())
{
    if (m_locale)
        m_previous = uselocale(m_locale);
}

Utf8LocaleGuard::~Utf8LocaleGuard()
{
    if (m_locale)
        uselocale(m_previous);
}

// -- containment -------------------------------------------------------------

QString cleanEntryPath(const QString &entryPath, QString *error)
{
    // The empty result is no sign of failure by itself, because "a/.." also cleans to an empty
    // path. Callers have to test error instead.
    const auto refuse = [&](const char *text) {
        *error = QCoreApplication::translate("Lib7z", text).arg(entryPath);
        return QString();
    };
    error->clear();
    if (entryPath.startsWith(QLatin1Char('/')))
        return refuse(QT_TRANSLATE_NOOP("Lib7z", "Refusing the archive item %1: its path is absolute."));
    // Catches C:x as well as C:/x.
    if (entryPath.size() >= 2 && entryPath.at(1) == QLatin1Char(':') && entryPath.at(0).isLetter())
        return refuse(QT_TRANSLATE_NOOP("Lib7z", "Refusing the archive item %1: its path starts with a drive."));

    // The path is resolved as text, without looking at the disk: a/./b//../c becomes a/c, while
    // a/../../c is refused, since its second ".." finds kept empty.
    QStringList kept;
    const QStringList parts = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (kept.isEmpty())
                return refuse(QT_TRANSLATE_NOOP("Lib7z", "Refusing the archive item %1: its path leads outside the target directory."));
            kept.removeLast();
            continue;
        }
        // System calls take the name as a C string and would stop at the null character, so the
        // name used would differ from the one checked.
        if (part.contains(QChar(0)))
            return refuse(QT_TRANSLATE_NOOP("Lib7z", "Refusing the archive item %1: its path holds a null character."));
        kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

bool linkTargetInside(const QString &cleanLinkPath, const QString &linkTarget, QString *error)
{
    // The system resolves a ".." after a name through that name, which may
    // itself be a link; so ".." is only accepted before every name, where it
    // climbs real folders that this extraction walked.
    error->clear();
    // The number of folders between the target directory and the link. For a/b/link it is 2, so
    // ../../x is accepted, while ../../../x brings it to -1 and is refused.
    int depth = cleanLinkPath.count(QLatin1Char('/'));
    bool descended = false;
    bool inside = !linkTarget.isEmpty() && !linkTarget.startsWith(QLatin1Char('/'));
    const QStringList parts = linkTarget.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (!inside)
            break;
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // After any name descended is set, so x/../y is refused although its text alone stays
            // inside.
            inside = !descended && --depth >= 0;
            continue;
        }
        descended = true;
    }
    if (!inside) {
        *error = QCoreApplication::translate("Lib7z",
            "Refusing the symbolic link %1: its target %2 leads outside the target directory.")
                .arg(cleanLinkPath, linkTarget);
    }
    return inside;
}

// -- messages ----------------------------------------------------------------

QString describeArchiveError(const char *libraryMessage)
{
    // The library leaves some failures of a cut-off archive without a text.
    QString text = libraryMessage ? QString::fromLocal8Bit(libraryMessage)
                                  : QCoreApplication::translate("Lib7z", "the archive is damaged or incomplete");
    // The library names methods it cannot decode by their numeric id only.
    static const QVector<QPair<quint32, const char *>> methods = {
        { 0x00, "Copy" }, { 0x03, "Delta" }, { 0x04, "BCJ" }, { 0x05, "PPC" },
        { 0x06, "IA64" }, { 0x07, "ARM" }, { 0x08, "ARMT" }, { 0x09, "SPARC" },
        { 0x0A, "ARM64" }, { 0x0B, "RISCV" }, { 0x21, "LZMA2" },
        { 0x020302, "Swap2" }, { 0x020304, "Swap4" }, { 0x030101, "LZMA" },
        { 0x030401, "PPMd" }, { 0x03030103, "BCJ" }, { 0x0303011B, "BCJ2" },
        { 0x03030205, "PPC" }, { 0x03030401, "IA64" }, { 0x03030501, "ARM" },
        { 0x03030701, "ARMT" }, { 0x03030805, "SPARC" }, { 0x040108, "Deflate" },
        { 0x040109, "Deflate64" }, { 0x040202, "BZip2" }, { 0x06F10701, "AES-256 encryption" },
    };
    // The id is read as hexadecimal: "codec ID: 30401" becomes 0x030401, and the text gains the
    // name PPMd. An id that is not in the table or does not fit 32 bits leaves the text as it was.
    static const QRegularExpression id(QStringLiteral("(?:codec ID|filter):? ([0-9a-fA-F]+)"));
    const QRegularExpressionMatch match = id.match(text);
    if (match.hasMatch()) {
        bool ok = false;
        const quint32 value = match.captured(1).toUInt(&ok, 16);
        for (const auto &method : methods) {
            if (ok && method.first == value) {
                return QCoreApplication::translate("Lib7z", "%1 (the method %2 is not supported)")
                    .arg(text, QLatin1String(method.second));
            }
        }
    }
    return text;
}

} // namespace Lib7z
