#ifndef RZUPDATER_FILEOPERATIONUTILS_H
#define RZUPDATER_FILEOPERATIONUTILS_H

#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QDomDocument;
QT_END_NAMESPACE

namespace RzUpdater {

class UpdateOperation;

// A free name beside path ("<path>.XXXXXX"), so that moving the file there
// stays a rename on the same volume. Empty when no file can be created there.
QString localBackupFileName(const QString &path);

// Removes a directory tree as far as allowed: sub-directories always, other
// entries only with force. A file that cannot be removed ends the removal
// with false and no text; a failure to remove a directory sets errorString.
bool removeDirectory(const QString &path, QString *errorString, bool force);

// The C library's message for an error number, empty when it has none.
QString errnoText(int errorNumber);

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

// Undo of AppendFile and PrependFile: puts the copy back, or deletes a file
// that did not exist before. The two texts (translated in "UpdateOperation")
// report a file that cannot be removed and a copy that cannot be renamed.
bool restoreChangedFile(UpdateOperation &operation, const QString &file,
    const char *removeFailedText, const char *renameFailedText);

// Drops one value from a stored operation document.
void removeStoredValue(QDomDocument &document, const QString &key);

} // namespace Internal

} // namespace RzUpdater

#endif // RZUPDATER_FILEOPERATIONUTILS_H
