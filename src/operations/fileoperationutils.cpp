/*
 * These helpers put files aside, change what is on disk and put the earlier state back. A backup
 * first reserves an empty placeholder beside the file, then renames or copies over it, and records
 * its name as a value of the operation. Perform and undo read that value: no value means that
 * nothing was there, while a name without a file means that the backup failed or is used up.
 * Backup therefore has to run before perform and undo, with the same key. The link-safe steps look
 * up the target folder first and fall back to plain calls when it does not apply.
 */
#include "operations/fileoperationutils.h"

#include "foundation/fileutils.h"
#include "core/packagemanagercore.h"
#include "operations/updateoperation.h"
#include "platform/linksafe.h"
#include "platform/pathcontainment.h"
#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtXml/QDomDocument>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

namespace RzUpdater {

// Tries Qt's temporary classes first and falls back to random names of the same shape, so "a.txt"
// becomes something like "a.txt.k3Xp9Q" either way. The entry stays on disk, and whoever gets the
// name has to replace or remove it.
QString createBackupEntry(const QString &templateName, bool folder)
{
    const QString pattern = templateName + QLatin1String(".XXXXXX");
    if (folder) {
        QTemporaryDir directory(pattern);
        if (directory.isValid()) {
            // Without this the folder would vanish again when the object goes out of scope, and
            // the name would no longer be reserved.
            directory.setAutoRemove(false);
            return directory.path();
        }
    } else {
        QTemporaryFile file(pattern);
        if (file.open()) {
            file.setAutoRemove(false);
            return file.fileName();
        }
    }
    // The temporary classes make their entries with this process's own
    // rights; where only the elevated server may write, the entry is made
    // exclusively through the file engine that reaches there.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = templateName + QLatin1Char('.');
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        // The unnamed file object closes at the end of the condition and leaves an empty file
        // behind. NewOnly makes the open fail on a name that exists, so an existing file is not
        // taken for the placeholder.
        if (folder ? createBackupEntryAt(name, true) : QFile(name).open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return name;
        // Only a name that is taken is worth another try.
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            break;
    }
    return QString();
}

bool createBackupEntryAt(const QString &name, bool folder)
{
    if (folder)
        return Varnix::Platform::makeDirectory(name, 0700, nullptr);
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

bool isRealFolder(const QString &path)
{
    // isDir follows links and is true for a link to a folder as well, hence the second test.
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

QString localBackupFileName(const QString &path)
{
    return createBackupEntry(path, false);
}

bool copyToNewBackup(const QString &file, QString *backup, QString *reason)
{
    *backup = localBackupFileName(file);
    if (backup->isEmpty()) {
        *reason = errnoText(errno);
        return false;
    }
    // The copy goes into the placeholder instead of replacing it, so the name stays taken from its
    // creation until the bytes are in.
    if (copyOver(file, *backup, reason))
        return true;
    // An empty placeholder left behind would pass for the backup.
    QFile::remove(*backup);
    return false;
}

bool renameOver(const QString &from, const QString &to, QString *errorString)
{
    // rename(2) replaces what is at the new name in one step, where the file
    // object's rename refuses an existing name.
    int errorNumber = 0;
    if (Varnix::Platform::renameReplacing(from, to, &errorNumber))
        return true;
    if (errorString)
        *errorString = errnoText(errorNumber);
    return false;
}

bool copyOver(const QString &source, const QString &target, QString *errorString)
{
    QFile in(source);
    QFile out(target);
    // Takes the file that failed, so that the text comes from the side, source or target, where
    // the error happened.
    const auto fail = [errorString](const QFile &file) {
        if (errorString)
            *errorString = file.errorString();
        return false;
    };
    // The source is opened first, because opening the target truncates it: an unreadable source
    // then leaves the target as it was.
    if (!in.open(QIODevice::ReadOnly))
        return fail(in);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(out);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        // A short read is normal at the end, and only the bytes read are written. A file of 150000
        // bytes arrives as 65536, 65536 and 18928 bytes, then a read of 0 ends the loop; a
        // negative count is an error, not the end.
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0)
            return fail(in);
        if (read == 0)
            break;
        if (out.write(buffer.constData(), read) != read)
            return fail(out);
    }
    // Bytes may still sit in the file object's buffer. Flushing here turns a late write error,
    // such as a full disk, into a failed copy instead of losing it when the object closes.
    if (!out.flush() || !out.setPermissions(in.permissions()))
        return fail(out);
    return true;
}

bool haveSameContents(const QString &first, const QString &second)
{
    QFile a(first);
    QFile b(second);
    // Files of different size are told apart without reading them. Two empty files skip the loop
    // and count as equal.
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        const QByteArray chunk = a.read(64 * 1024);
        // An empty chunk before the end means a failed read; returning here also keeps the loop
        // from spinning on a position that no longer moves.
        if (chunk.isEmpty() || b.read(chunk.size()) != chunk)
            return false;
    }
    return b.atEnd();
}

// Walks from path up to the first entry that exists, putting each missing folder at the front.
// With only /opt there, /opt/a/b gives /opt/a, then /opt/a/b.
QStringList missingFolders(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    for (QString folder = absolute; !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink();) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        // A root is its own parent. Without this stop, a root that does not exist, such as an
        // absent drive, would loop forever.
        if (parent == folder)
            break;
        folder = parent;
    }
    return missing;
}

bool makePath(const QString &path, QStringList *created)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList missing = missingFolders(absolute);
    for (const QString &folder : missing) {
        // A failed mkdir is still a success when the whole path is a real folder by now, for
        // example because another process made it meanwhile. Folders made by others are not listed
        // in created, so a later cleanup by that list does not cover them.
        if (!QDir().mkdir(folder))
            return isRealFolder(absolute);
        if (created)
            created->append(folder);
    }
    // With nothing missing, this is the whole check: a file or a link at path, even a link to a
    // folder, gives false.
    return isRealFolder(absolute);
}

void removeCreatedFolders(const QStringList &folders)
{
    // Works on a copy sorted by the number of slashes in the cleaned path, so /a/b/c (3) goes
    // before /a (1). A parent can only be removed once its children are gone; folders of equal
    // depth keep their given order.
    QStringList deepestFirst = folders;
    const auto depth = [](const QString &path) {
        return QDir::cleanPath(QDir::fromNativeSeparators(path)).count(QLatin1Char('/'));
    };
    std::stable_sort(deepestFirst.begin(), deepestFirst.end(),
        [&depth](const QString &a, const QString &b) { return depth(a) > depth(b); });
    for (const QString &folder : qAsConst(deepestFirst)) {
        if (!isRealFolder(folder))
            continue;
        // The thumbnail file has to go first, since rmdir refuses a folder that holds anything.
        // That refusal is also what keeps folders with other contents.
        Varnix::removeSystemThumbnailFile(folder);
        QDir().rmdir(folder);
    }
}

namespace Internal {

bool checkArgumentCount(UpdateOperation &operation, int expected)
{
    const int count = operation.arguments().size();
    if (count == expected)
        return true;
    operation.setError(UpdateOperation::InvalidArguments, expected == 1
        ? QCoreApplication::translate("UpdateOperation",
              "Invalid arguments: %1 arguments given, 1 expected.").arg(count)
        : QCoreApplication::translate("UpdateOperation",
              "Invalid arguments: %1 arguments given, 2 expected.").arg(count));
    return false;
}

// A key that was never recorded is not a missing backup: it means that there was nothing to put
// aside.
bool backupIsMissing(const UpdateOperation &operation, const QString &key)
{
    // An empty name counts as missing too: no backup file could be created.
    return operation.hasValue(key) && !QFileInfo::exists(operation.value(key).toString());
}

void moveAsideForBackup(UpdateOperation &operation, const QString &destination,
    const QString &key)
{
    QFile file(destination);
    if (!file.exists()) {
        // Drops a name left from an earlier backup, which restoreBackup would otherwise try to put
        // back.
        operation.clearValue(key);
        return;
    }
    // The placeholder has to be of the same kind as the destination, because a rename replaces a
    // folder only with a folder and a file only with a file.
    const QString backup = createBackupEntry(destination, isRealFolder(destination));
    // Recorded before the rename is tried. If that fails, the placeholder is removed but the name
    // stays, so backupIsMissing reports it and copyOverDestination leaves the destination alone.
    operation.setValue(key, backup);
    if (backup.isEmpty() || !renameOver(destination, backup)) {
        // An empty placeholder left behind would pass for the backup.
        if (!backup.isEmpty() && !QDir().rmdir(backup))
            QFile::remove(backup);
        operation.setError(UpdateOperation::UserDefinedError, QCoreApplication::translate(
            "UpdateOperation", "Could not backup file %1.").arg(destination));
    }
}

void copyAsideForBackup(UpdateOperation &operation, const QString &file)
{
    const QString key = QStringLiteral("backupOfFile");
    QFile original(file);
    // Nothing is recorded for a file that is not there, which restoreChangedFile later reads as a
    // file to delete.
    if (!original.exists())
        return;
    QString backup;
    QString reason;
    const bool copied = copyToNewBackup(file, &backup, &reason);
    operation.setValue(key, backup);
    if (!copied) {
        operation.setError(UpdateOperation::UserDefinedError, QCoreApplication::translate(
            "UpdateOperation", "Cannot backup file %1: %2").arg(file, reason));
    }
}

bool copyOverDestination(UpdateOperation &operation, const QString &key, const QString &source,
    const QString &destination)
{
    QFile existing(destination);
    if (existing.exists()) {
        // Replacing what backup could not put aside would lose it for good.
        if (backupIsMissing(operation, key)) {
            operation.setError(UpdateOperation::UserDefinedError);
            return false;
        }
        // QFile::copy does not overwrite, so the destination has to be gone before the copy below.
        if (!existing.remove()) {
            operation.setError(UpdateOperation::UserDefinedError, QCoreApplication::translate(
                "UpdateOperation", "Could not remove destination file %1: %2")
                .arg(destination, existing.errorString()));
            return false;
        }
    }

    QFile file(source);
    if (!file.copy(destination)) {
        operation.setError(UpdateOperation::UserDefinedError, QCoreApplication::translate(
            "UpdateOperation", "Could not copy %1 to %2: %3")
            .arg(source, destination, file.errorString()));
        return false;
    }
    return true;
}

bool restoreBackup(UpdateOperation &operation, const QString &key, const QString &destination,
    const char *failedText)
{
    if (!operation.hasValue(key))
        return true; // nothing was there before
    const QString backup = operation.value(key).toString();
    if (backupIsMissing(operation, key)) {
        qWarning().noquote() << QCoreApplication::translate("UpdateOperation",
            "The backup %1 of %2 is gone; the earlier file cannot be restored.")
            .arg(QDir::toNativeSeparators(backup), QDir::toNativeSeparators(destination));
        return true;
    }
    QString reason;
    // The rename uses the backup up. A repeated undo finds the key but no file and ends in the
    // branch above with a warning.
    if (!renameOverLinkSafe(operation, backup, destination, &reason)) {
        operation.setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate("UpdateOperation", failedText).arg(destination, reason));
        return false;
    }
    return true;
}

bool restoreChangedFile(UpdateOperation &operation, const QString &file,
    const char *removeFailedText, const char *renameFailedText)
{
    const QString key = QStringLiteral("backupOfFile");
    const QString backup = operation.value(key).toString();
    // Checked before the changed file is deleted: otherwise the deletion would leave neither the
    // changed file nor the earlier one.
    if (backupIsMissing(operation, key)) {
        operation.setError(UpdateOperation::UserDefinedError, QCoreApplication::translate(
            "UpdateOperation", "Cannot find backup file for %1.").arg(file));
        return false;
    }
    if (!operation.deleteFileNowOrLater(file)) {
        operation.setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate("UpdateOperation", removeFailedText).arg(file));
        return false;
    }
    // An empty name here means that no key was recorded, since a recorded empty name already
    // failed the check above.
    if (backup.isEmpty())
        return true; // the file did not exist before

    QString reason;
    if (!renameOverLinkSafe(operation, backup, file, &reason)) {
        operation.setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate("UpdateOperation", renameFailedText)
                .arg(file, reason));
        return false;
    }
    return true;
}

QString linkSafeRoot(const UpdateOperation &operation, const QString &path,
    const QString &fallback)
{
    // Read from the pool thread that runs the step: the store is locked.
    if (const auto *core = operation.value(QStringLiteral("installer"))
            .value<Varnix::PackageManagerCore *>()) {
        QString target = core->value(QStringLiteral("TargetDir"));
        // Done by hand because fromNativeSeparators converts backslashes on Windows only. A target
        // of C:\App becomes C:/App and can be compared with the converted path.
        target.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!target.isEmpty() && Varnix::isPathWithin(QDir::fromNativeSeparators(path), target))
            return QDir::cleanPath(target);
    }
    return fallback;
}

bool removeEntryLinkSafe(const UpdateOperation &operation, const QString &path,
    QString *reason)
{
    const QString root = linkSafeRoot(operation, path);
    if (root.isEmpty()) {
        // exists follows links and is false for a dangling one, so the link itself is tested too
        // and still gets removed.
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return true;
        QFile file(path);
        const bool removed = isRealFolder(path) ? QDir().rmdir(path) : file.remove();
        if (!removed && reason)
            *reason = file.errorString();
        return removed;
    }
    int errorNumber = 0;
    // An entry that is already gone gives ENOENT, which counts as success as in the plain branch
    // above.
    if (Varnix::Platform::removeEntryBelow(root, path, &errorNumber) || errorNumber == ENOENT)
        return true;
    if (reason)
        *reason = errnoText(errorNumber);
    return false;
}

bool renameOverLinkSafe(const UpdateOperation &operation, const QString &from,
    const QString &to, QString *reason)
{
    // The new name alone decides whether the link-safe rename is used; the old name is then handed
    // over with the same root.
    const QString root = linkSafeRoot(operation, to);
    if (root.isEmpty())
        return renameOver(from, to, reason);
    int errorNumber = 0;
    if (Varnix::Platform::renameBelow(root, from, to, &errorNumber))
        return true;
    if (reason)
        *reason = errnoText(errorNumber);
    return false;
}

bool linkOnTheWay(const UpdateOperation &operation, const QString &path)
{
    const QString root = linkSafeRoot(operation, path);
    // Without a root, that is outside the target or with no core stored, the answer is false and
    // no link is looked for.
    return !root.isEmpty() && Varnix::Platform::entryKindBelow(root, path)
        == Varnix::Platform::EntryKind::Unreachable;
}

void removeStoredValue(QDomDocument &document, const QString &key)
{
    QDomElement values = document.documentElement().firstChildElement(QStringLiteral("values"));
    for (QDomElement e = values.firstChildElement(QStringLiteral("value")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("value"))) {
        // Stops at the first match, so a second value of the same name would stay. Leaving the
        // loop also matters because the removed element has no next sibling to go on with.
        if (e.attribute(QStringLiteral("name")) == key) {
            values.removeChild(e);
            break;
        }
    }
    // Removing the last value takes the empty container with it. A document without a values
    // element gives a null element, which skips the loop and this step.
    if (!values.isNull() && values.firstChildElement().isNull())
        document.documentElement().removeChild(values);
}

} // namespace Internal

} // namespace RzUpdater
