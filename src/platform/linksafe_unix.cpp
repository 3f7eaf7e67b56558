/*
 * Changes files and folders through descriptors of their parent folders instead of full paths, so
 * that a folder exchanged for a link during the work cannot redirect a step. The public functions
 * that change something pack their arguments into a LinkSafeStep and hand it to run, which makes
 * the step in this process and turns to the elevation handler only when rights are lacking. For
 * all steps but Append, openParent walks down to the parent folder first, and the system call then
 * acts on a single name inside it. The handler is the only state shared between threads.
 */
#include "platform/linksafe.h"

#include "platform/pathcontainment.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QReadWriteLock>
#include <QtCore/QStringList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varnix {
namespace Platform {

namespace {

// Owns one file descriptor and closes it when it goes out of scope, which keeps the many early
// returns below from leaking. It cannot be copied, since two owners would close the same number
// twice.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Gives up ownership without closing; the caller must close the descriptor or pass it on.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Always returns false, so that a caller can store the error and leave in one statement.
// errorNumber may be null.
bool fail(int *errorNumber, int error)
{
    if (errorNumber)
        *errorNumber = error;
    return false;
}

// O_NOFOLLOW covers only the last part of a path, which is why name must be a single entry and
// never hold a slash.
int openFolderAt(int base, const QByteArray &name)
{
    return ::openat(base, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why a folder of a path could not be opened: a link (or anything else but a
// folder) there makes the rest of the path unreachable.
int openFailure(int base, const QByteArray &name)
{
    // Saved first, because fstatat may overwrite errno; callers must come here straight after the
    // failed open. The entry is looked at again since the open can report a link as ENOTDIR, while
    // callers are promised ELOOP.
    const int error = errno;
    struct stat info;
    if (::fstatat(base, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return ELOOP;
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
    }
    return error;
}

// The folder that holds path, walked from root without following links, and
// the entry's name in it.
struct Parent
{
    Descriptor folder;
    QByteArray name;
};

bool openParent(const QString &root, const QString &path, Parent *parent, int *errorNumber)
{
    // Cleaning resolves ".." in the text of the path, so the walk below never meets a part that
    // leads upwards.
    const QString entry = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString base;
    QStringList parts;
    const QString top = root.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    // With root /opt/app and path /opt/app/a/b/c.txt, base is /opt/app and parts are a, b and
    // c.txt: the loop opens a and b, and c.txt becomes the name. Otherwise there is one part and
    // the loop does not run.
    if (!top.isEmpty() && isPathStrictlyWithin(entry, top)) {
        base = top;
        parts = QDir(top).relativeFilePath(entry).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    } else {
        const QFileInfo info(entry);
        base = info.path();
        parts = QStringList { info.fileName() };
    }
    if (parts.isEmpty() || parts.constLast().isEmpty())
        return fail(errorNumber, EINVAL); // the root folder of the system

    // No O_NOFOLLOW here: links in the base itself are followed, as only what lies below it is
    // checked.
    Descriptor folder(::open(QFile::encodeName(base).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return fail(errorNumber, errno);
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        const int next = openFolderAt(folder.get(), name);
        if (next < 0)
            return fail(errorNumber, openFailure(folder.get(), name));
        // The next folder was opened relative to the current one, so the current one can be closed
        // only now.
        folder.reset(next);
    }
    // Filled in only after the whole walk succeeded; entryKindBelow relies on this to tell which
    // stage failed.
    parent->folder.reset(folder.release());
    parent->name = QFile::encodeName(parts.constLast());
    return true;
}

// The comparison is exact, so "thumbs.db" keeps its folder like any other file.
bool isThumbnailFile(const char *name)
{
    return std::strcmp(name, "Thumbs.db") == 0;
}

// Removes the folder name in base with what lies below it, as
// removeTreeBelow says; never leaves the folder's own descriptor.
bool removeTreeAt(int base, const QByteArray &name, bool files, int *errorNumber)
{
    const int fd = openFolderAt(base, name);
    if (fd < 0)
        return fail(errorNumber, openFailure(base, name));
    // On success dir owns fd, and closedir closes it; fd stays usable for the calls in the loop
    // until then.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return fail(errorNumber, error);
    }
    // Read whole first: removing while reading may skip entries.
    QList<QByteArray> names;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    bool ok = true;
    // Without files, a folder that keeps an ordinary file still loses its empty subfolders and its
    // thumbnail cache.
    for (const QByteArray &child : qAsConst(names)) {
        struct stat info;
        if (::fstatat(fd, child.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        if (S_ISDIR(info.st_mode)) {
            // A folder that stays keeps this one; the others still go.
            int ignored = 0;
            if (!removeTreeAt(fd, child, files, &ignored) && !files)
                continue;
        } else if (files || (S_ISREG(info.st_mode) && isThumbnailFile(child.constData()))) {
            // Without AT_REMOVEDIR a link is removed itself, not its target. An entry that
            // somebody else removed meanwhile counts as done.
            if (::unlinkat(fd, child.constData(), 0) != 0 && errno != ENOENT) {
                ok = fail(errorNumber, errno);
                break;
            }
        }
    }
    ::closedir(dir);
    if (!ok)
        return false;
    // Whatever stayed behind shows up here: the system refuses to remove a folder that is not
    // empty, and that error is the one reported, even when the cause lies in a subfolder.
    if (::unlinkat(base, name.constData(), AT_REMOVEDIR) != 0)
        return fail(errorNumber, errno);
    return true;
}

// The parent of path and what stands at path, as it stands.
bool openEntry(const QString &root, const QString &path, Parent *parent, struct stat *info,
    int *errorNumber)
{
    if (!openParent(root, path, parent, errorNumber))
        return false;
    if (::fstatat(parent->folder.get(), parent->name.constData(), info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errorNumber, errno);
    return true;
}

} // namespace

EntryKind entryKindBelow(const QString &root, const QString &path, EntryIdentity *identity)
{
    Parent parent;
    struct stat info;
    int error = 0;
    if (!openEntry(root, path, &parent, &info, &error)) {
        // A valid folder means the walk succeeded and only the entry was not found. Without it,
        // ELOOP and ENOTDIR tell of something other than a folder on the way; other errors, such
        // as ENOENT for an absent folder, count as Missing. identity is left untouched in all
        // these cases.
        return parent.folder.isValid() || (error != ELOOP && error != ENOTDIR)
            ? EntryKind::Missing : EntryKind::Unreachable;
    }
    if (identity) {
        identity->device = quint64(info.st_dev);
        identity->inode = quint64(info.st_ino);
    }
    if (S_ISLNK(info.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(info.st_mode))
        return EntryKind::File;
    return EntryKind::Other;
}

static bool removeEntryBelowHere(const QString &root, const QString &path, int *errorNumber)
{
    Parent parent;
    struct stat info;
    if (!openEntry(root, path, &parent, &info, errorNumber))
        return false;
    // unlinkat refuses a folder without AT_REMOVEDIR and anything else with it, so the flag must
    // follow the kind of entry.
    const int flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(parent.folder.get(), parent.name.constData(), flags) != 0)
        return fail(errorNumber, errno);
    return true;
}

static bool removeTreeBelowHere(const QString &root, const QString &path, bool files, int *errorNumber)
{
    Parent parent;
    struct stat info;
    if (!openEntry(root, path, &parent, &info, errorNumber))
        return false;
    // The entry was examined without following links, so a link to a folder is handled here and
    // its target is never entered.
    if (!S_ISDIR(info.st_mode)) {
        if (!files)
            return fail(errorNumber, ENOTDIR);
        if (::unlinkat(parent.folder.get(), parent.name.constData(), 0) != 0)
            return fail(errorNumber, errno);
        return true;
    }
    return removeTreeAt(parent.folder.get(), parent.name, files, errorNumber);
}

static bool createEntryBelowHere(const QString &root, const QString &path, bool folder, int *errorNumber)
{
    Parent parent;
    if (!openParent(root, path, &parent, errorNumber))
        return false;
    if (folder) {
        // Fails with EEXIST when anything, even a dangling link, has the name. Only the owner gets
        // access.
        if (::mkdirat(parent.folder.get(), parent.name.constData(), 0700) != 0)
            return fail(errorNumber, errno);
        return true;
    }
    // O_EXCL makes an existing entry an error instead of opening it.
    const int fd = ::openat(parent.folder.get(), parent.name.constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errorNumber, errno);
    ::close(fd);
    return true;
}

static bool renameBelowHere(const QString &root, const QString &from, const QString &to, int *errorNumber)
{
    Parent source;
    Parent destination;
    // Both parents are opened before anything changes, so an unreachable destination leaves the
    // source where it was.
    if (!openParent(root, from, &source, errorNumber)
        || !openParent(root, to, &destination, errorNumber)) {
        return false;
    }
    // Nothing is copied: a rename between file systems fails with EXDEV.
    if (::renameat(source.folder.get(), source.name.constData(), destination.folder.get(),
            destination.name.constData()) != 0) {
        return fail(errorNumber, errno);
    }
    return true;
}

static bool appendHere(const QString &path, const QByteArray &data, int *errorNumber)
{
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so that a pipe in its place does not wait for a reader.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    Descriptor file(::open(name.constData(), flags, 0666));
    // ELOOP is how O_NOFOLLOW reports a link in the last place. After unlinking it, O_EXCL makes
    // the second open fail with EEXIST if something new took the name in between.
    if (!file.isValid() && errno == ELOOP) {
        if (::unlink(name.constData()) != 0)
            return fail(errorNumber, errno);
        file.reset(::open(name.constData(), flags | O_EXCL, 0666));
    }
    if (!file.isValid())
        return fail(errorNumber, errno);
    struct stat info;
    // Asks about the opened file, not the path, so the answer holds for what is written to even if
    // the name is exchanged.
    if (::fstat(file.get(), &info) != 0)
        return fail(errorNumber, errno);
    if (!S_ISREG(info.st_mode))
        return fail(errorNumber, EINVAL);
    const char *bytes = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        // write may take only part: if 5 of 12 bytes go out, the next round starts at the sixth
        // with 7 left. A result of 0 ends the loop as ENOSPC, or it could run forever. Bytes
        // written before a failure stay in the file.
        const ssize_t written = ::write(file.get(), bytes, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(errorNumber, written < 0 ? errno : ENOSPC);
        bytes += written;
        left -= written;
    }
    // Closed by hand because some file systems report a failed write only here; release keeps the
    // destructor from closing it again.
    if (::close(file.release()) != 0)
        return fail(errorNumber, errno);
    return true;
}

// Never asks the elevation handler, so a process that makes steps for another can call it without
// being sent round in a circle.
bool runLinkSafeStep(const LinkSafeStep &step, int *errorNumber)
{
    switch (step.kind) {
    case LinkSafeStep::Remove:
        return removeEntryBelowHere(step.root, step.path, errorNumber);
    case LinkSafeStep::RemoveTree:
        return removeTreeBelowHere(step.root, step.path, step.flag, errorNumber);
    case LinkSafeStep::Create:
        return createEntryBelowHere(step.root, step.path, step.flag, errorNumber);
    case LinkSafeStep::Rename:
        return renameBelowHere(step.root, step.path, step.second, errorNumber);
    case LinkSafeStep::Append:
        return appendHere(step.path, step.data, errorNumber);
    }
    // Reached when kind holds a number outside the enumeration, as data from another process
    // might.
    return fail(errorNumber, EINVAL);
}

namespace {

QReadWriteLock s_elevationLock;
LinkSafeElevation s_elevation; // guarded by s_elevationLock

bool lacksRights(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// The step here, and where rights are wanting, once more by the handler.
bool run(const LinkSafeStep &step, int *errorNumber)
{
    int error = 0;
    if (runLinkSafeStep(step, &error))
        return true;
    if (lacksRights(error)) {
        LinkSafeElevation elevation;
        {
            QReadLocker locker(&s_elevationLock);
            // Copied so that the lock is not held during the call, which may take long or set a
            // new handler itself.
            elevation = s_elevation;
        }
        int elevatedError = 0;
        if (elevation) {
            if (elevation(step, &elevatedError))
                return true;
            // After EACCES here, a handler that fails with ENOTEMPTY makes that the result; one
            // that answers 0 leaves EACCES.
            if (elevatedError != 0)
                error = elevatedError;
        }
    }
    return fail(errorNumber, error);
}

} // namespace

// A call already running keeps its own copy, so the previous handler can still be active after
// this returns. An empty handler turns elevation off.
void setLinkSafeElevation(const LinkSafeElevation &handler)
{
    QWriteLocker locker(&s_elevationLock);
    s_elevation = handler;
}

bool removeEntryBelow(const QString &root, const QString &path, int *errorNumber)
{
    LinkSafeStep step;
    step.kind = LinkSafeStep::Remove;
    step.root = root;
    step.path = path;
    return run(step, errorNumber);
}

bool removeTreeBelow(const QString &root, const QString &path, bool files, int *errorNumber)
{
    LinkSafeStep step;
    step.kind = LinkSafeStep::RemoveTree;
    step.root = root;
    step.path = path;
    step.flag = files;
    return run(step, errorNumber);
}

bool createEntryBelow(const QString &root, const QString &path, bool folder, int *errorNumber)
{
    LinkSafeStep step;
    step.kind = LinkSafeStep::Create;
    step.root = root;
    step.path = path;
    step.flag = folder;
    return run(step, errorNumber);
}

bool renameBelow(const QString &root, const QString &from, const QString &to, int *errorNumber)
{
    LinkSafeStep step;
    step.kind = LinkSafeStep::Rename;
    step.root = root;
    step.path = from;
    // The old name travels as path and the new one as second; both are resolved against the same
    // root.
    step.second = to;
    return run(step, errorNumber);
}

bool appendNoFollow(const QString &path, const QByteArray &data, int *errorNumber)
{
    LinkSafeStep step;
    // root stays empty, as appendHere opens path directly and does no walk.
    step.kind = LinkSafeStep::Append;
    step.path = path;
    step.data = data;
    return run(step, errorNumber);
}

} // namespace Platform
} // namespace Varnix
