/*
 * Moves a file, replacing an existing target. Perform first renames such a target aside, then
 * moves the source, and finally either discards the renamed file or moves it back if the move
 * failed. Undo only reverses the move; a replaced target does not return.
 */
#include "operations/simplemovefileoperation.h"

#include "operations/fileoperationutils.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Varnix {

SimpleMoveFileOperation::SimpleMoveFileOperation()
{
    setName(QStringLiteral("SimpleMoveFile"));
}

void SimpleMoveFileOperation::backup()
{
}

bool SimpleMoveFileOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString source = arguments().at(0);
    const QString target = arguments().at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(UserDefinedError, tr("None of the arguments can be empty: source '%1', target '%2'.")
            .arg(source, target));
        return false;
    }

    // The replaced target is not kept, but it is only dropped once the move
    // has worked: a move that fails (a missing source, say) leaves it alone.
    QString aside;
    const QFileInfo targetInfo(target);
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well. A link to a directory may be replaced, but a real directory leaves aside empty and is
    // refused below.
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        // A directory is no file to replace.
        if (!targetInfo.isDir() || targetInfo.isSymLink())
            aside = RzUpdater::localBackupFileName(target);
        if (aside.isEmpty() || !RzUpdater::renameOver(target, aside)) {
            if (!aside.isEmpty())
                QFile::remove(aside);
            setError(UserDefinedError, tr("Cannot move source '%1' to target '%2', because target "
                "exists and is not removable.").arg(source, target));
            return false;
        }
    }

    QFile file(source);
    // QFile::rename does not overwrite, which is why the target had to be out of the way first.
    if (!file.rename(target)) {
        if (!aside.isEmpty())
            QFile::rename(aside, target);
        setError(UserDefinedError, tr("Cannot move source '%1' to target '%2': %3")
            .arg(source, target, file.errorString()));
        return false;
    }
    deleteFileNowOrLater(aside);

    emit outputTextChanged(tr("Move '%1' to '%2'.").arg(source, target));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    // With fewer than two arguments perform fails before moving anything, so there is nothing to
    // reverse.
    if (arguments().size() < 2)
        return true;
    const QString source = arguments().at(0);
    const QString target = arguments().at(1);
    if (!source.isEmpty() && !target.isEmpty())
        QFile::rename(target, source);
    emit outputTextChanged(tr("Move '%1' to '%2'.").arg(target, source));
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

Operation *SimpleMoveFileOperation::clone() const
{
    return new SimpleMoveFileOperation;
}

} // namespace Varnix
