#include "operations/appendfileoperation.h"

#include "operations/fileoperationutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTextStream>

namespace RzUpdater {

namespace {


// A file that cannot be opened in place (typically one in use) is moved
// aside and copied back, and the copy is opened instead.
bool openThroughCopy(UpdateOperation &operation, QFile &file, QIODevice::OpenMode mode)
{
    const QString fileName = file.fileName();
    const QString aside = localBackupFileName(fileName);
    if (aside.isEmpty())
        return false;
    if (!renameOver(fileName, aside)) {
        QFile::remove(aside);
        return false;
    }
    if (!QFile::copy(aside, fileName)) {
        renameOver(aside, fileName);
        return false;
    }
    const bool opened = file.open(mode);
    operation.deleteFileNowOrLater(aside);
    return opened;
}

} // namespace

AppendFileOperation::AppendFileOperation()
{
    setName(QStringLiteral("AppendFile"));
}

void AppendFileOperation::backup()
{
    if (!checkArgumentCount(2))
        return;
    Internal::copyAsideForBackup(*this, arguments().first());
}

bool AppendFileOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString fileName = arguments().first();
    // Backup could not copy the file: undo could not restore it. Its message
    // stays.
    if (Internal::backupIsMissing(*this, QStringLiteral("backupOfFile"))
        && QFile::exists(fileName)) {
        setError(UserDefinedError);
        return false;
    }

    QFile file(fileName);
    if (!file.open(QIODevice::Append) && !openThroughCopy(*this, file, QIODevice::Append)) {
        setError(UserDefinedError, tr("Could not open file '%1' for writing: %2")
            .arg(fileName, file.errorString()));
        return false;
    }

    QTextStream stream(&file);
    stream << arguments().last();
    stream.flush();
    // A short write (a full disk) must reach the engine, which then restores
    // the backup.
    if (stream.status() != QTextStream::Ok || !file.flush()) {
        setError(UserDefinedError, tr("Could not write to file %1: %2")
            .arg(fileName, file.errorString()));
        return false;
    }
    file.close();
    return true;
}

bool AppendFileOperation::undoOperation()
{
    if (!checkArgumentCount(2))
        return false;
    return Internal::restoreChangedFile(*this, arguments().first(),
        QT_TRANSLATE_NOOP("UpdateOperation", "Could not restore backup file for %1."),
        QT_TRANSLATE_NOOP("UpdateOperation", "Could not restore backup file for %1: %2"));
}

bool AppendFileOperation::testOperation()
{
    return true;
}

UpdateOperation *AppendFileOperation::clone() const
{
    return new AppendFileOperation;
}

} // namespace RzUpdater
