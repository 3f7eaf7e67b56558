#include "operations/deleteoperation.h"

#include "operations/fileoperationutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace RzUpdater {

namespace {

const QString BackupKey = QStringLiteral("backupOfExistingFile");


} // namespace

DeleteOperation::DeleteOperation()
{
    setName(QStringLiteral("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    deleteFileNowOrLater(value(BackupKey).toString());
}

void DeleteOperation::backup()
{
    if (!Internal::checkArgumentCount(*this, 1))
        return;
    const QString fileName = arguments().first();
    QString backup;
    QString reason;
    const bool copied = copyToNewBackup(fileName, &backup, &reason);
    setValue(BackupKey, backup);
    if (!copied)
        setError(UserDefinedError, tr("Cannot create backup of %1: %2").arg(fileName, reason));
}

bool DeleteOperation::performOperation()
{
    if (!Internal::checkArgumentCount(*this, 1))
        return false;
    const QString fileName = arguments().first();
    // A file that could not be copied aside (a directory, say) is kept; the
    // backup's message stays.
    if (Internal::backupIsMissing(*this, BackupKey) && QFile::exists(fileName)) {
        setError(UserDefinedError);
        return false;
    }
    // The backup is in place: a failure from here on carries its reason and
    // a code that makes the engine undo, which then only drops the backup.
    QString reason;
    if (!deleteFileNowOrLater(fileName, &reason)) {
        setError(UserDefinedError, tr("Cannot remove file %1: %2").arg(fileName, reason));
        return false;
    }
    return true;
}

bool DeleteOperation::undoOperation()
{
    if (!Internal::checkArgumentCount(*this, 1))
        return false;
    if (!hasValue(BackupKey))
        return true;

    const QString fileName = arguments().first();
    const QString backup = value(BackupKey).toString();
    // Perform could not remove the file: it is still there as it was.
    if (QFileInfo::exists(fileName) && haveSameContents(fileName, backup))
        return deleteFileNowOrLater(backup);
    if (Internal::linkOnTheWay(*this, fileName)) {
        setError(UserDefinedError, tr("Cannot restore backup file for %1: %2")
            .arg(fileName, errnoText(ELOOP)));
        return false;
    }
    QFile backupFile(backup);
    const bool restored = backupFile.copy(fileName) && deleteFileNowOrLater(backup);
    if (!restored) {
        setError(UserDefinedError, tr("Cannot restore backup file for %1: %2")
            .arg(fileName, backupFile.errorString()));
    }
    return restored;
}

bool DeleteOperation::testOperation()
{
    return true;
}

UpdateOperation *DeleteOperation::clone() const
{
    return new DeleteOperation;
}

QDomDocument DeleteOperation::toXml() const
{
    // The backup copy goes with this object; a later run must not find it.
    QDomDocument document = UpdateOperation::toXml();
    Internal::removeStoredValue(document, BackupKey);
    return document;
}

} // namespace RzUpdater
