#include "operations/fileoperationutils.h"

#include "foundation/fileutils.h"
#include "operations/updateoperation.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <QtXml/QDomDocument>

#include <cerrno>
#include <cstring>

namespace RzUpdater {

namespace {

// strerror_r comes in two flavours; both end up here.
[[maybe_unused]] const char *errorMessage(int result, const char *buffer)
{
    return result == 0 ? buffer : nullptr;
}

[[maybe_unused]] const char *errorMessage(const char *result, const char *)
{
    return result;
}

} // namespace

QString localBackupFileName(const QString &path)
{
    QTemporaryFile file(path);
    if (!file.open())
        return QString();
    const QString name = file.fileName();
    file.close();
    file.remove();
    return name;
}

QString errnoText(int errorNumber)
{
    char buffer[128] = {};
    const char *message = errorMessage(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
    return message ? QString::fromLocal8Bit(message) : QString();
}

bool removeDirectory(const QString &path, QString *errorString, bool force)
{
    // System entries (dangling links, sockets, pipes) are listed too: on this
    // platform they are ordinary entries of the directory, and leaving them
    // out would only make the directory's own removal fail.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden
        | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            removeDirectory(entry.filePath(), errorString, force);
        } else if (force) {
            // Links are unlinked, never followed.
            if (!QFile::remove(entry.filePath()))
                return false;
        }
    }

    Varnix::removeSystemThumbnailFile(path);

    errno = 0;
    const bool removed = QDir().rmdir(path);
    const int error = errno;
    if (!removed && error != 0 && errorString)
        *errorString = errnoText(error);
    return removed;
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
        operation.clearValue(key);
        return;
    }
    const QString backup = localBackupFileName(destination);
    operation.setValue(key, backup);
    if (backup.isEmpty() || !file.rename(backup)) {
        operation.setError(UpdateOperation::UserDefinedError, QCoreApplication::translate(
            "UpdateOperation", "Could not backup file %1.").arg(destination));
    }
}

void copyAsideForBackup(UpdateOperation &operation, const QString &file)
{
    const QString key = QStringLiteral("backupOfFile");
    QFile original(file);
    if (!original.exists())
        return;
    const QString backup = localBackupFileName(file);
    operation.setValue(key, backup);
    if (!original.copy(backup)) {
        operation.setError(UpdateOperation::UserDefinedError, QCoreApplication::translate(
            "UpdateOperation", "Cannot backup file %1: %2").arg(file, original.errorString()));
    }
}

bool restoreChangedFile(UpdateOperation &operation, const QString &file,
    const char *removeFailedText, const char *renameFailedText)
{
    const QString key = QStringLiteral("backupOfFile");
    const QString backup = operation.value(key).toString();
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
    if (backup.isEmpty())
        return true; // the file did not exist before

    QFile backupFile(backup);
    if (!backupFile.rename(file)) {
        operation.setError(UpdateOperation::UserDefinedError,
            QCoreApplication::translate("UpdateOperation", renameFailedText)
                .arg(file, backupFile.errorString()));
        return false;
    }
    return true;
}

void removeStoredValue(QDomDocument &document, const QString &key)
{
    QDomElement values = document.documentElement().firstChildElement(QStringLiteral("values"));
    for (QDomElement e = values.firstChildElement(QStringLiteral("value")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("value"))) {
        if (e.attribute(QStringLiteral("name")) == key) {
            values.removeChild(e);
            break;
        }
    }
    if (!values.isNull() && values.firstChildElement().isNull())
        document.documentElement().removeChild(values);
}

} // namespace Internal

} // namespace RzUpdater
