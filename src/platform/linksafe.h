#ifndef VARNIX_LINKSAFE_H
#define VARNIX_LINKSAFE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>

// File-system steps on entries below a folder that is trusted as written
// (the installation's target, say). Each path is reached from that root one
// folder at a time without following a link: where a folder of the path has
// become a link (or anything but a folder), the entry is unreachable and
// nothing is done, so what the link points to is never read, written, moved
// or removed. The entry itself is taken as it stands: a link there is moved
// or removed as the link. A path that is the root itself, or does not lie
// below it, is reached from its own parent folder as written.
//
// Failures return false and store the system's error number: ELOOP when a
// link is on the way, ENOENT when nothing is there.
namespace Varnix {
namespace Platform {

enum class EntryKind {
    Missing,     // nothing at the path
    File,        // a plain file
    Folder,      // a folder, not a link to one
    Link,        // a symbolic link, whatever it points to
    Other,       // a pipe, socket or device
    Unreachable  // a link (or a file) where a folder of the path should be
};

// Device and inode of an entry, as lstat gives them.
struct EntryIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const EntryIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

EntryKind entryKindBelow(const QString &root, const QString &path,
    EntryIdentity *identity = nullptr);

// Removes the entry: a folder only when it is empty.
bool removeEntryBelow(const QString &root, const QString &path, int *errorNumber);

// Removes the folder at path with the folders below it, never descending
// into a link; with files, also every other entry (links unlinked), else the
// folders that still hold one stay. A link at path itself goes with files
// and is refused (ENOTDIR) without. A thumbnail cache file ("Thumbs.db")
// never keeps a folder.
bool removeTreeBelow(const QString &root, const QString &path, bool files, int *errorNumber);

// Makes a new empty folder or file at path, exclusively.
bool createEntryBelow(const QString &root, const QString &path, bool folder, int *errorNumber);

// Renames the entry at from to to, replacing a file or an empty folder
// there in one step.
bool renameBelow(const QString &root, const QString &from, const QString &to, int *errorNumber);

// Appends data to the file at path, creating it when missing. A link in its
// place is replaced by a new file, never written through; anything else but
// a plain file is refused (EINVAL), without waiting for a reader of a pipe.
bool appendNoFollow(const QString &path, const QByteArray &data, int *errorNumber);

// One of the steps above that changes something, as data, so that another
// process can make it.
struct LinkSafeStep
{
    enum Kind : qint32 { Remove, RemoveTree, Create, Rename, Append };
    Kind kind = Remove;
    QString root;
    QString path;
    QString second; // Rename: the new name
    bool flag = false; // RemoveTree: files; Create: folder
    QByteArray data; // Append
};

// Makes the step here, in this process, as the functions above do.
bool runLinkSafeStep(const LinkSafeStep &step, int *errorNumber);

// Where a step is refused for want of rights (EACCES, EPERM, EROFS), the
// handler, when one is set, is asked to make it (the elevated server, while
// its client is active); it answers as the step does, and false with the
// error number 0 when it cannot make it at all. Safe from any thread.
using LinkSafeElevation = std::function<bool(const LinkSafeStep &, int *errorNumber)>;
void setLinkSafeElevation(const LinkSafeElevation &handler);

} // namespace Platform
} // namespace Varnix

#endif // VARNIX_LINKSAFE_H
