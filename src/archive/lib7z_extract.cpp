#include "archive/directoryguard.h"
#include "archive/lib7z_p.h"
#include "platform/pathcontainment.h"
#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QVector>

#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept { reset(other.release()); return *this; }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release() { const int fd = m_fd; m_fd = -1; return fd; }
    void reset(int fd = -1) { if (m_fd >= 0) ::close(m_fd); m_fd = fd; }

private:
    int m_fd;
};

using RzUpdater::errnoText;

mode_t processUmask()
{
    // umask() can only be read by changing it, which races with other
    // threads creating files; the kernel shows it without that.
    // The file reports no size, so it is read whole rather than by lines.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

// Extracts the items of one opened archive below one target directory. Every
// path is walked from a descriptor of the target directory, one component
// at a time and without following links, so that no item lands outside it.
// Items come grouped by folder, so the last folder walked stays open and the
// next item below it starts from there instead of from the target.
class ExtractCallbackImpl
{
    Q_DECLARE_TR_FUNCTIONS(ExtractCallbackImpl)

public:
    ExtractCallbackImpl(ExtractCallback *callback, const QString &directory,
            struct archive *reader, QIODeviceInStream *in, const QString &streamItemName)
        : m_callback(callback)
        , m_target(QDir::cleanPath(QFileInfo(directory).absoluteFilePath()))
        , m_reader(reader)
        , m_in(in)
        , m_streamItemName(streamItemName)
        , m_umask(processUmask())
        , m_total(in->size())
    {
    }

    void extractAll(struct archive_entry *entry, int headerResult);

private:
    struct PendingMode
    {
        QStringList parts;
        mode_t mode;
    };

    [[noreturn]] void fail(const QString &text)
    {
        setLastError(text);
        throw SevenZipException(text);
    }
    [[noreturn]] void stop(HRESULT code)
    {
        throw SevenZipException(errorMessageFromHResult(code));
    }

    void extractItem(struct archive_entry *entry);
    int root(QStringList *created);
    // The descriptor stays owned by the folder cache: it is valid until the
    // next call or until the cache is dropped.
    int openFolder(const QStringList &parts, bool create, QStringList *created);
    // Opens the folder name in base without following a link, making it
    // when it is missing and create is set (then path, its absolute path,
    // joins created). Returns an owned descriptor.
    int openChild(int base, const QString &name, const QString &path, bool create,
        QStringList *created);
    void dropFolderCache()
    {
        m_folder.reset();
        m_folderParts.clear();
    }
    void writeData(int fd, const QString &path, struct archive_entry *entry);
    void reportProgress();
    void removeFolder(const QString &absolutePath);
    QString absolutePath(const QStringList &parts) const
    {
        return parts.isEmpty() ? m_target : m_target + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    }

    ExtractCallback *m_callback; // not owned
    QString m_target;
    struct archive *m_reader; // not owned
    QIODeviceInStream *m_in; // not owned
    QString m_streamItemName;
    mode_t m_umask;
    qint64 m_total; // the archive does not change while it is read
    quint32 m_currentIndex = 0;
    UniqueFd m_root;
    UniqueFd m_folder; // the folder walked last, below m_root
    QStringList m_folderParts;
    qint64 m_reported = -1;
    QVector<PendingMode> m_pendingModes;
};

void ExtractCallbackImpl::extractAll(struct archive_entry *entry, int headerResult)
{
    while (entry) {
        if (headerResult != ARCHIVE_OK) {
            fail(tr("Could not read archive item %1: %2").arg(m_currentIndex)
                .arg(describeArchiveError(archive_error_string(m_reader))));
        }
        extractItem(entry);
        ++m_currentIndex;
        headerResult = archive_read_next_header(m_reader, &entry);
        if (headerResult == ARCHIVE_EOF) {
            entry = nullptr;
        } else if (headerResult < ARCHIVE_WARN) {
            fail(tr("Could not read archive item %1: %2").arg(m_currentIndex)
                .arg(describeArchiveError(archive_error_string(m_reader))));
        }
    }

    // Folder modes come last, so that a read-only folder does not keep out
    // its own items; the owner keeps write and search rights so that the
    // items can be removed again.
    for (int i = m_pendingModes.size() - 1; i >= 0; --i) {
        const PendingMode &pending = m_pendingModes.at(i);
        if (::fchmod(openFolder(pending.parts, false, nullptr), pending.mode) != 0) {
            fail(tr("Could not set the permissions of %1: %2")
                .arg(absolutePath(pending.parts), errnoText(errno)));
        }
    }
    reportProgress();
}

int ExtractCallbackImpl::root(QStringList *created)
{
    if (m_root.isValid())
        return m_root.get();
    // Only the trusted folder is taken as written; the folders from there
    // down to the target are walked like the items' own folders, so that a
    // link among them is refused rather than followed out of the tree.
    QString top = m_target;
    QStringList below;
    const QString given = m_callback->trustedRoot();
    const QString trusted = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    if (!given.isEmpty() && Varnix::isPathWithin(m_target, trusted)) {
        top = trusted;
        below = m_target.mid(trusted.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    DirectoryGuard guard(top);
    *created += guard.createFolders();
    UniqueFd folder(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        fail(tr("Could not open folder %1: %2").arg(top, errnoText(errno)));
    QString path = top;
    for (const QString &name : qAsConst(below)) {
        path += QLatin1Char('/') + name;
        folder.reset(openChild(folder.get(), name, path, true, created));
    }
    guard.keepFolders();
    m_root = std::move(folder);
    return m_root.get();
}

int ExtractCallbackImpl::openChild(int base, const QString &name, const QString &path, bool create,
    QStringList *created)
{
    const QByteArray nativeName = QFile::encodeName(name);
    int fd = ::openat(base, nativeName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(base, nativeName.constData(), 0777) != 0 && errno != EEXIST)
            fail(QCoreApplication::translate("DirectoryGuard", "Could not create folder: %1").arg(path));
        if (created)
            created->append(path);
        fd = ::openat(base, nativeName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        const int error = errno;
        struct stat info;
        if (::fstatat(base, nativeName.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode))
                fail(tr("Refusing to extract through the symbolic link %1.").arg(path));
            if (!S_ISDIR(info.st_mode))
                fail(QCoreApplication::translate("DirectoryGuard", "Path exists but is not a folder: %1").arg(path));
        }
        fail(tr("Could not open folder %1: %2").arg(path, errnoText(error)));
    }
    return fd;
}

int ExtractCallbackImpl::openFolder(const QStringList &parts, bool create, QStringList *created)
{
    QStringList ignored;
    int base = root(created ? created : &ignored);
    if (parts.isEmpty())
        return base;
    // The cached folder was walked without links, and the extraction never
    // turns a folder into anything else (links drop the cache all the same),
    // so what lies below it need not be walked again.
    int first = 0;
    if (m_folder.isValid() && parts.size() >= m_folderParts.size()
            && std::equal(m_folderParts.cbegin(), m_folderParts.cend(), parts.cbegin())) {
        if (parts.size() == m_folderParts.size())
            return m_folder.get();
        first = m_folderParts.size();
        base = m_folder.get();
    }
    UniqueFd folder;
    for (int i = first; i < parts.size(); ++i) {
        folder.reset(openChild(base, parts.at(i), absolutePath(parts.mid(0, i + 1)), create, created));
        base = folder.get();
    }
    m_folder = std::move(folder);
    m_folderParts = parts;
    return m_folder.get();
}

void ExtractCallbackImpl::removeFolder(const QString &absolutePath)
{
    // Only an empty folder goes, and only the deepest one the item made.
    if (m_root.isValid() && Varnix::isPathStrictlyWithin(absolutePath, m_target)) {
        dropFolderCache();
        const QString relative = QDir(m_target).relativeFilePath(absolutePath);
        ::unlinkat(m_root.get(), QFile::encodeName(relative).constData(), AT_REMOVEDIR);
    }
}

void ExtractCallbackImpl::extractItem(struct archive_entry *entry)
{
    QString entryPath;
    if (archive_format(m_reader) == ARCHIVE_FORMAT_RAW) {
        entryPath = m_streamItemName;
    } else if (const char *utf8 = archive_entry_pathname_utf8(entry)) {
        entryPath = QString::fromUtf8(utf8);
    } else {
        fail(tr("Could not retrieve path of archive item %1").arg(m_currentIndex));
    }
    entryPath.replace(QLatin1Char('\\'), QLatin1Char('/'));

    QString error;
    const QString clean = cleanEntryPath(entryPath, &error);
    if (!error.isEmpty())
        fail(error);

    const mode_t type = archive_entry_filetype(entry);
    QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        if (type == AE_IFDIR)
            return; // the target directory itself
        fail(tr("Refusing the archive item %1: it has no name.").arg(entryPath));
    }
    if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
        fail(tr("Refusing the archive item %1: its file type is not supported.").arg(clean));
    if (archive_entry_hardlink(entry))
        fail(tr("Refusing the archive item %1: hard links are not supported.").arg(clean));
    if (type == AE_IFLNK) {
        const char *target = archive_entry_symlink_utf8(entry);
        if (!linkTargetInside(clean, target ? QString::fromUtf8(target) : QString(), &error))
            fail(error);
    }

    const QString path = absolutePath(parts);
    const QString name = parts.takeLast();
    const QByteArray nativeName = QFile::encodeName(name);
    QStringList created;
    const int folder = openFolder(parts, true, &created);

    if (type == AE_IFDIR) {
        if (::mkdirat(folder, nativeName.constData(), 0777) != 0 && errno != EEXIST)
            fail(QCoreApplication::translate("DirectoryGuard", "Could not create folder: %1").arg(path));
        parts.append(name);
        // Refuses a link or a file in its place; this replaces the cached
        // folder, so folder is not used after it.
        openFolder(parts, false, nullptr);
        m_pendingModes.append({ parts, mode_t(((archive_entry_perm(entry) & 0777) | 0700) & ~m_umask) });
        for (const QString &folderPath : qAsConst(created))
            m_callback->reportCreatedPath(folderPath);
        m_callback->reportCreatedPath(path);
        return;
    }

    for (const QString &folderPath : qAsConst(created))
        m_callback->reportCreatedPath(folderPath);
    if (!m_callback->prepareTarget(path)) {
        if (!created.isEmpty())
            removeFolder(created.constLast());
        stop(E_FAIL);
    }
    m_callback->reportCreatedPath(path);

    if (type == AE_IFLNK) {
        const char *target = archive_entry_symlink_utf8(entry);
        const QByteArray nativeTarget = QFile::encodeName(QString::fromUtf8(target));
        if (::symlinkat(nativeTarget.constData(), folder, nativeName.constData()) != 0) {
            struct stat info;
            // A file or link of that name is replaced, never written through.
            if (errno != EEXIST || ::fstatat(folder, nativeName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
                    || S_ISDIR(info.st_mode)
                    || ::unlinkat(folder, nativeName.constData(), 0) != 0
                    || ::symlinkat(nativeTarget.constData(), folder, nativeName.constData()) != 0) {
                fail(tr("Could not create the symbolic link %1: %2").arg(path, errnoText(errno)));
            }
        }
        // Every walk after a link starts from the target again.
        dropFolderCache();
        reportProgress();
        return;
    }

    // A new file is made with its final mode; only one that was there
    // already keeps its old mode until the fchmod below.
    const mode_t mode = mode_t(archive_entry_perm(entry) & 0777 & ~m_umask);
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(folder, nativeName.constData(), flags | O_EXCL, mode));
    bool existed = false;
    if (!file.isValid() && errno == EEXIST) {
        existed = true;
        file.reset(::openat(folder, nativeName.constData(), flags | O_TRUNC, mode));
        if (!file.isValid() && errno == ELOOP) {
            // A link in the file's place is replaced, never written through.
            if (::unlinkat(folder, nativeName.constData(), 0) == 0) {
                file.reset(::openat(folder, nativeName.constData(), flags | O_EXCL, mode));
                existed = false;
            }
        }
    }
    if (!file.isValid())
        fail(tr("Could not open file: %1 (%2)").arg(path, errnoText(errno)));

    writeData(file.get(), path, entry);

    // Times and mode go on the open file, after the last write.
    if (archive_entry_mtime_is_set(entry) && (archive_entry_mtime(entry) || archive_entry_mtime_nsec(entry))) {
        struct timespec times[2];
        times[1].tv_sec = archive_entry_mtime(entry);
        times[1].tv_nsec = archive_entry_mtime_nsec(entry);
        times[0] = times[1];
        if (archive_entry_atime_is_set(entry) && archive_entry_ctime_is_set(entry)) {
            times[0].tv_sec = archive_entry_atime(entry);
            times[0].tv_nsec = archive_entry_atime_nsec(entry);
        }
        ::futimens(file.get(), times);
    }
    if (existed && ::fchmod(file.get(), mode) != 0)
        fail(tr("Could not set the permissions of %1: %2").arg(path, errnoText(errno)));
    if (::close(file.release()) != 0)
        fail(tr("Could not write file %1: %2").arg(path, errnoText(errno)));
}

void ExtractCallbackImpl::writeData(int fd, const QString &path, struct archive_entry *entry)
{
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    qint64 end = 0;
    int result;
    while ((result = archive_read_data_block(m_reader, &block, &size, &offset)) == ARCHIVE_OK) {
        const char *data = static_cast<const char *>(block);
        while (size > 0) {
            const ssize_t written = ::pwrite(fd, data, size, offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                fail(tr("Could not write file %1: %2").arg(path, errnoText(written < 0 ? errno : ENOSPC)));
            data += written;
            size -= size_t(written);
            offset += written;
        }
        end = qMax<qint64>(end, offset);
        reportProgress();
    }
    // A warning at the end of an item is how a checksum mismatch shows.
    if (result != ARCHIVE_EOF) {
        QString reason = describeArchiveError(archive_error_string(m_reader));
        if (m_in->device()) {
            const QString methods = undecodableMethods(m_in->device());
            if (!methods.isEmpty())
                reason = methods;
        }
        fail(tr("Could not extract %1: %2").arg(path, reason));
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end
            && ::ftruncate(fd, archive_entry_size(entry)) != 0) {
        fail(tr("Could not write file %1: %2").arg(path, errnoText(errno)));
    }
}

void ExtractCallbackImpl::reportProgress()
{
    const qint64 completed = qMin(m_in->position(), m_total);
    if (m_total <= 0 || completed == m_reported)
        return;
    m_reported = completed;
    const HRESULT result = m_callback->reportProgress(quint64(completed), quint64(m_total));
    if (result != S_OK)
        stop(result);
}

// -- entry points ------------------------------------------------------------

bool isSupportedArchive(QFileDevice *archive)
{
    const qint64 position = archive->pos();
    setLastError(QString());
    try {
        requireCodecs();
        const Utf8LocaleGuard locale;
        QIODeviceInStream in(archive);
        struct archive_entry *entry = nullptr;
        int headerResult = ARCHIVE_OK;
        QString error;
        const bool supported = bool(openArchive(&in, &entry, &headerResult, &error));
        archive->seek(position);
        return supported;
    } catch (const SevenZipException &) {
        archive->seek(position);
        throw;
    } catch (...) {
        archive->seek(position);
        throw SevenZipException(QCoreApplication::translate("Lib7z", "Unknown exception caught (%1)")
            .arg(QLatin1String(Q_FUNC_INFO)));
    }
}

bool isSupportedArchiveFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isSupportedArchive(&file);
}

void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback)
{
    extractArchive(static_cast<QIODevice *>(archive), archive->fileName(), directory, callback);
}

void extractArchive(QIODevice *archive, const QString &archiveName, const QString &directory,
    ExtractCallback *callback)
{
    setLastError(QString());
    requireCodecs();
    ExtractCallback defaultCallback;
    if (!callback)
        callback = &defaultCallback;
    const Utf8LocaleGuard locale;

    // The folder that holds the target is made first and removed again when
    // the extraction fails; the target itself is made by the first item.
    const QString text = QString(directory).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString parent = text.endsWith(QLatin1Char('/')) ? QFileInfo(text).absoluteFilePath()
                                                          : QFileInfo(text).absolutePath();
    DirectoryGuard parentGuard(parent);
    parentGuard.createFolders();

    QIODeviceInStream in(archive);
    struct archive_entry *entry = nullptr;
    int headerResult = ARCHIVE_OK;
    QString error;
    const ArchiveReader reader = openArchive(&in, &entry, &headerResult, &error);
    if (!reader) {
        throw SevenZipException(QStringLiteral("%1: %2").arg(
            QCoreApplication::translate("OpenArchiveInfo", "Could not open archive"), error));
    }

    // An xz or lzma stream holds one nameless file; it is named after the
    // archive without its last suffix.
    QString streamItemName = QFileInfo(archiveName).completeBaseName();
    if (streamItemName.isEmpty())
        streamItemName = QStringLiteral("data");

    try {
        ExtractCallbackImpl impl(callback, directory, reader.get(), &in, streamItemName);
        impl.extractAll(entry, headerResult);
    } catch (const std::bad_alloc &) {
        throw SevenZipException(errorMessageFromHResult(E_OUTOFMEMORY));
    }
    parentGuard.keepFolders();
}

} // namespace Lib7z
