#ifndef RZUPDATER_FILEOPERATIONUTILS_H
#define RZUPDATER_FILEOPERATIONUTILS_H

#include "platform/sysutils.h" // errnoText, which the operations' texts use

#include <QtCore/QString>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QDomDocument;
QT_END_NAMESPACE

namespace RzUpdater {

class UpdateOperation;

// A new, empty file beside path ("<path>.XXXXXX"), created exclusively and
// kept, so that moving the file there stays a rename on the same volume and
// nobody else can take the name meanwhile. Its name; empty when no file can
// be created there. Callers replace it (renameOver, copyOver) or remove it.
QString localBackupFileName(const QString &path);

// A new, empty entry "<templateName>.XXXXXX" that an entry of the given kind
// can be renamed over (an empty folder for a folder, otherwise a file),
// created exclusively and kept. Its name; empty when none can be created.
QString createBackupEntry(const QString &templateName, bool folder);

// The same at exactly name; false when name is taken or cannot be made.
bool createBackupEntryAt(const QString &name, bool folder);

// Whether a folder (not a link to one) is at path.
bool isRealFolder(const QString &path);

// Copies file to a new backup beside it (localBackupFileName) and names it in
// backup, also when the copy failed: then no file is there and reason says
// why.
bool copyToNewBackup(const QString &file, QString *backup, QString *reason);

// Renames from to to, replacing a file at to in one step (the placeholder of
// a backup name, say). On failure sets errorString.
bool renameOver(const QString &from, const QString &to, QString *errorString = nullptr);

// Copies the bytes and permissions of source into the existing file target,
// which it truncates. On failure sets errorString.
bool copyOver(const QString &source, const QString &target, QString *errorString = nullptr);

// Whether the two files hold the same bytes; false when either cannot be read.
bool haveSameContents(const QString &first, const QString &second);

// The folders of path (made absolute and clean) that do not exist yet,
// outermost first: where making it would start. A link, even a dangling
// one, counts as existing.
QStringList missingFolders(const QString &path);

// Creates path with every missing parent and appends each folder it made to
// created, outermost first. False when the path could not be made; the
// folders made before that stay listed.
bool makePath(const QString &path, QStringList *created);

// Removes the listed folders, deepest first, each only while it is empty (a
// thumbnail cache file aside): folders that still hold something, or that
// are gone, are left.
void removeCreatedFolders(const QStringList &folders);


namespace Internal {

// The updater toolkit's own count check, "Invalid arguments: %1 arguments
// given, <expected> expected." for 1 or 2 expected arguments; sets error 1.
bool checkArgumentCount(UpdateOperation &operation, int expected);

// Whether backup recorded a backup under key that is not on disk: it tried to
// put the file aside and failed (or undo used the backup up already), so the
// file on disk is still the original and must not be replaced or removed.
bool backupIsMissing(const UpdateOperation &operation, const QString &key);

// Backup of Copy and Move: renames an existing destination to a name beside
// it and records that name under key; records nothing when there is none.
void moveAsideForBackup(UpdateOperation &operation, const QString &destination,
    const QString &key);

// Backup of AppendFile and PrependFile: copies an existing file beside it and
// records the copy under "backupOfFile". A failed copy keeps the name, so
// that perform refuses and undo never takes the file for a new one.
void copyAsideForBackup(UpdateOperation &operation, const QString &file);

// The perform of Copy and Move up to the copy: removes a destination that is
// still there (one that backup, recorded under key, could not put aside is
// refused instead, keeping backup's message) and copies source to it.
bool copyOverDestination(UpdateOperation &operation, const QString &key, const QString &source,
    const QString &destination);

// The last undo step of Copy and Move: renames the backup recorded under key
// back to destination. A backup that is gone (it went with the object that
// made it, as in a later run) is logged, not an undo failure. failedText
// (translated in "UpdateOperation") takes the destination and the reason.
bool restoreBackup(UpdateOperation &operation, const QString &key, const QString &destination,
    const char *failedText);

// Undo of AppendFile and PrependFile: puts the copy back, or deletes a file
// that did not exist before. The two texts (translated in "UpdateOperation")
// report a file that cannot be removed and a copy that cannot be renamed.
bool restoreChangedFile(UpdateOperation &operation, const QString &file,
    const char *removeFailedText, const char *renameFailedText);

// The folder below which the operation reaches path without following a
// link (linksafe.h): the installation's target folder when path lies in it,
// else fallback (empty: the path's own parent folder).
QString linkSafeRoot(const UpdateOperation &operation, const QString &path,
    const QString &fallback = QString());

// Removes the file, link or empty folder at path (nothing there counts as
// removed) and renames from over to. Inside the installation's target they
// go through the link-safe steps (linksafe.h): a link on the way fails the
// step (ELOOP) instead of being followed. On failure set reason.
bool removeEntryLinkSafe(const UpdateOperation &operation, const QString &path,
    QString *reason = nullptr);
bool renameOverLinkSafe(const UpdateOperation &operation, const QString &from,
    const QString &to, QString *reason = nullptr);

// Whether a link (or a file) stands where a folder on the way to path, inside
// the installation's target, should be.
bool linkOnTheWay(const UpdateOperation &operation, const QString &path);

// Drops one value from a stored operation document.
void removeStoredValue(QDomDocument &document, const QString &key);

} // namespace Internal

} // namespace RzUpdater

#endif // RZUPDATER_FILEOPERATIONUTILS_H
