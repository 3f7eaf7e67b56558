#include "operations/moveoperation.h"

#include "operations/fileoperationutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

namespace RzUpdater {

namespace {

const QString BackupKey = QStringLiteral("backupOfExistingDestination");


} // namespace

MoveOperation::MoveOperation()
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    deleteFileNowOrLater(value(BackupKey).toString());
}

void MoveOperation::backup()
{
    // With one argument the destination is the source: never move it aside
    // for a perform that then refuses.
    if (!Internal::checkArgumentCount(*this, 2))
        return;
    Internal::moveAsideForBackup(*this, arguments().last(), BackupKey);
}

bool MoveOperation::performOperation()
{
    if (!Internal::checkArgumentCount(*this, 2))
        return false;

    const QString source = arguments().first();
    const QString destination = arguments().last();
    if (!Internal::copyOverDestination(*this, BackupKey, source, destination))
        return false;
    // The copy is in place: a failure from here on must be undone, so it
    // carries a code that makes the engine undo it.
    QString reason;
    if (!deleteFileNowOrLater(source, &reason)) {
        setError(UserDefinedError, tr("Could not remove source file %1: %2").arg(source, reason));
        return false;
    }
    return true;
}

bool MoveOperation::undoOperation()
{
    if (!Internal::checkArgumentCount(*this, 2))
        return false;

    const QString source = arguments().first();
    const QString destination = arguments().last();
    // A perform that stopped before the copy left no destination to move back;
    // the old destination must still be restored.
    if (Internal::linkOnTheWay(*this, destination)) {
        setError(UserDefinedError, tr("Cannot remove file %1.").arg(destination));
        return false;
    }
    QFile file(destination);
    if (file.exists()) {
        // A perform that could not remove the source left it whole: the
        // destination is only our copy of it. A destination that backup could
        // not put aside is still the original and stays.
        const bool onlyCopy = QFile::exists(source)
            && !Internal::backupIsMissing(*this, BackupKey)
            && haveSameContents(source, destination);
        if (!onlyCopy && !file.copy(source)) {
            setError(UserDefinedError, tr("Cannot copy %1 to %2: %3")
                .arg(destination, source, file.errorString()));
            return false;
        }
        if (!deleteFileNowOrLater(destination)) {
            setError(UserDefinedError, tr("Cannot remove file %1.").arg(destination));
            return false;
        }
    }
    return Internal::restoreBackup(*this, BackupKey, destination,
        QT_TRANSLATE_NOOP("UpdateOperation", "Cannot restore backup file for %1: %2"));
}

bool MoveOperation::testOperation()
{
    return true;
}

UpdateOperation *MoveOperation::clone() const
{
    return new MoveOperation;
}

} // namespace RzUpdater
