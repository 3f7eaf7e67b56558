/*
 * Packs files, folders and links into one 7z archive on an open device. createArchive() checks and
 * names each source, ArchiveWriter::add() stores its header and data and calls itself for a
 * folder's contents, and close() finishes the archive. The library passes its output to write(),
 * which hands it on to the device. An item's header has to come before its data, and close() after
 * the last item. Errors on the way leave createArchive() as SevenZipException.
 */
#include "archive/lib7z_p.h"

#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QFileInfo>

#include <archive_entry.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

struct ArchiveWriteFree
{
    void operator()(struct archive *handle) const { archive_write_free(handle); }
};
struct EntryFree
{
    void operator()(struct archive_entry *entry) const { archive_entry_free(entry); }
};

QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

// Writes one archive; the archive library keeps the compressed data in a
// temporary file of its own and streams the archive out when it is closed,
// so the device receives it in order from its current position.
class ArchiveWriter
{
public:
    explicit ArchiveWriter(QFileDevice *device)
        : m_device(device)
        , m_handle(archive_write_new())
    {
        // failed() would ask the null handle for its error text, so the message comes from the
        // result code here.
        if (!m_handle)
            throw SevenZipException(errorMessageFromHResult(E_OUTOFMEMORY));
        archive_write_set_format_7zip(m_handle.get());
        archive_write_set_format_option(m_handle.get(), "7zip", "compression", "lzma2");
        // Blocks would be padded with zeros after the end of the archive.
        archive_write_set_bytes_per_block(m_handle.get(), 0);
        archive_write_set_bytes_in_last_block(m_handle.get(), 1);
        // The handle keeps this pointer for write(), so the writer must not move while the handle
        // lives.
        if (archive_write_open2(m_handle.get(), this, nullptr, &ArchiveWriter::write, nullptr, nullptr) != ARCHIVE_OK)
            failed();
    }

    // Stores one path and, for a folder, everything below it. lstat() does not follow links, so a
    // link is stored as a link and its target is not walked. With the entry name data, the
    // folder's x.txt is stored as data/x.txt.
    void add(const QString &sourcePath, const QString &entryName)
    {
        struct stat info;
        const QByteArray native = QFile::encodeName(sourcePath);
        if (::lstat(native.constData(), &info) != 0) {
            // Saved at once, because the calls that build the message may change errno.
            const int error = errno;
            failed(QCoreApplication::translate("Lib7z", "Cannot find %1: %2")
                .arg(QDir::toNativeSeparators(sourcePath), RzUpdater::errnoText(error)));
        }
        std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &info);
        archive_entry_set_pathname_utf8(entry.get(), entryName.toUtf8().constData());
        const QFileInfo fileInfo(sourcePath);
        // The archive's creation time; the change time that stat() gives is
        // no creation time, so it is left out when the birth time is unknown.
        const QDateTime born = fileInfo.birthTime();
        if (born.isValid()) {
            const qint64 ms = born.toMSecsSinceEpoch();
            // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 and 500000000.
            archive_entry_set_ctime(entry.get(), ms / 1000, long(ms % 1000) * 1000000);
        } else {
            archive_entry_unset_ctime(entry.get());
        }
        archive_entry_set_atime(entry.get(), info.st_atim.tv_sec, info.st_atim.tv_nsec);
        archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);

        if (S_ISLNK(info.st_mode)) {
            // st_size is the length of the link's target. readlink() writes no terminator;
            // truncate() to the returned length supplies it.
            QByteArray buffer(int(info.st_size) + 1, Qt::Uninitialized);
            const ssize_t length = ::readlink(native.constData(), buffer.data(), size_t(buffer.size()));
            buffer.truncate(length < 0 ? 0 : int(length));
            archive_entry_set_symlink(entry.get(), buffer.constData());
        } else if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
            failed(QCoreApplication::translate("Lib7z", "Cannot store %1: it is neither a file, a folder nor a link")
                .arg(QDir::toNativeSeparators(sourcePath)));
        }
        // A mere warning is a failure too, so no item is stored with a doubtful header.
        if (archive_write_header(m_handle.get(), entry.get()) != ARCHIVE_OK)
            failed();

        if (S_ISREG(info.st_mode)) {
            QFile file(sourcePath);
            Varnix::openForReading(&file);
            QByteArray buffer(int(QIODeviceInStream::BufferSize), Qt::Uninitialized);
            qint64 count;
            while ((count = file.read(buffer.data(), buffer.size())) > 0) {
                // The header already states the size that lstat() gave, so a short count cannot be
                // passed over.
                if (archive_write_data(m_handle.get(), buffer.constData(), size_t(count)) != count)
                    failed();
            }
            // The loop ends on 0 at the end of the file and on -1 after an error; only this test
            // tells them apart.
            if (count < 0) {
                failed(QCoreApplication::translate("Lib7z", "Cannot read %1: %2")
                    .arg(QDir::toNativeSeparators(sourcePath), file.errorString()));
            }
        }

        if (S_ISDIR(info.st_mode)) {
            QDir dir(sourcePath);
            // System also lists broken links, sockets and devices. The links are stored, and the
            // others make add() fail rather than go missing unnoticed. Sorting by name keeps the
            // item order independent of the file system.
            const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                    | QDir::System, QDir::Name);
            for (const QString &name : names)
                add(dir.filePath(name), entryName + QLatin1Char('/') + name);
        }
    }

    void close()
    {
        // Closing writes out the rest of the archive, so errors such as a full disk can first show
        // here. The deleter ignores the result of archive_write_free(), so leaving the close to it
        // would lose them.
        if (archive_write_close(m_handle.get()) != ARCHIVE_OK)
            failed();
    }

private:
    [[noreturn]] void failed(const QString &reason = QString())
    {
        const QString text = reason.isEmpty() ? describeArchiveError(archive_error_string(m_handle.get())) : reason;
        throw SevenZipException(tr("Could not create archive %1. %2")
            .arg(QDir::toNativeSeparators(m_device->fileName()), text));
    }

    static la_ssize_t write(struct archive *handle, void *self, const void *data, size_t size)
    {
        QIODevice *device = static_cast<ArchiveWriter *>(self)->m_device;
        const qint64 written = device->write(static_cast<const char *>(data), qint64(size));
        if (written != qint64(size)) {
            // The device's text goes through "%s", because a percent sign in it would otherwise be
            // taken as a format.
            archive_set_error(handle, EIO, "%s", device->errorString().toLocal8Bit().constData());
            return -1;
        }
        return la_ssize_t(written);
    }

    QFileDevice *m_device; // not owned
    std::unique_ptr<struct archive, ArchiveWriteFree> m_handle;
};

} // namespace

void createArchive(QFileDevice *archive, const QStringList &sourcePaths, UpdateCallback *callback)
{
    // The bad_alloc handler below depends on this: errorMessageFromHResult() would return an old
    // text instead of "not enough memory".
    setLastError(QString());
    UpdateCallback defaultCallback;
    if (!callback)
        callback = &defaultCallback;
    try {
        requireCodecs();
        // Made before the writer and so destroyed after it, which keeps the locale in place until
        // the handle is freed.
        const Utf8LocaleGuard locale;
        ArchiveWriter writer(archive);
        for (const QString &sourcePath : sourcePaths) {
            const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(sourcePath));
            // A name the file system encoding cannot express changes on the way there and back,
            // and would then name another file or none.
            if (QFile::decodeName(QFile::encodeName(clean)) != clean)
                throw SevenZipException(tr("Could not convert path: %1.").arg(sourcePath));
            // A folder is stored under its own name, with its contents.
            writer.add(clean, QFileInfo(QFileInfo(clean).absoluteFilePath()).fileName());
        }
        writer.close();
    } catch (const SevenZipException &) {
        // Without this clause, catch (...) would replace the precise message with the generic one.
        throw;
    } catch (const Varnix::Error &error) {
        throw SevenZipException(error.message());
    } catch (const std::bad_alloc &) {
        throw SevenZipException(errorMessageFromHResult(E_OUTOFMEMORY));
    } catch (...) {
        throw SevenZipException(tr("Unknown exception caught (%1)").arg(QLatin1String(Q_FUNC_INFO)));
    }
}

} // namespace Lib7z
