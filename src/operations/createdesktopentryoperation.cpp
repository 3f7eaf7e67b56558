/*
 * Writes a desktop entry file and can later put back what was there before. backup copies an
 * existing entry to a temporary file, performOperation replaces the entry, and undoOperation
 * deletes it and renames the copy back. The three find the same path through absoluteFileName,
 * which stores the chosen folder in the operation's values on first use. The backup path and the
 * list of created folders travel to undo in the same values, so backup has to run before perform.
 */
#include "operations/createdesktopentryoperation.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "operations/fileoperationutils.h"
#include "operations/writablefolder.h"
#include "platform/savefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>

namespace Varnix {

namespace {

const QString Directory = QStringLiteral("directory");
// Path of the copy; its absence tells undo that backup stored no earlier entry.
const QString BackupOfExistingEntry = QStringLiteral("backupOfExistingDesktopEntry");
const QString CreatedDirectories = QStringLiteral("createddirectories");


bool entryExists(const QString &path)
{
    // exists() follows links and is false for a dangling one, hence the second test.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

CreateDesktopEntryOperation::CreateDesktopEntryOperation()
{
    setName(QStringLiteral("CreateDesktopEntry"));
}

QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QString name = arguments().value(0);
    if (!QFileInfo(name).isRelative())
        return name;
    // Once a call has stored the folder, later ones stop here, even if the environment has changed
    // since.
    if (hasValue(Directory))
        return QDir(value(Directory).toString()).absoluteFilePath(name);

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // System-wide places come before the user's own, and each gets applications appended:
    // /usr/share gives the candidate /usr/share/applications.
    const QStringList dataDirectories = splitPathList(environment.value(QStringLiteral("XDG_DATA_DIRS")))
        + QStringList(QStringLiteral("/usr/share"))
        + splitPathList(environment.value(QStringLiteral("XDG_DATA_HOME")))
        + QStringList(QDir::home().absoluteFilePath(QStringLiteral(".local/share")));
    QStringList folders;
    for (const QString &directory : dataDirectories)
        folders << QDir(directory).absoluteFilePath(QStringLiteral("applications"));

    QStringList created;
    const QString folder = firstWritableFolder(folders, name, &created);
    setValue(Directory, folder);
    if (!created.isEmpty())
        setValue(CreatedDirectories, created);
    return QDir(folder).absoluteFilePath(name);
}

void CreateDesktopEntryOperation::backup()
{
    if (arguments().isEmpty())
        return;
    const QString path = absoluteFileName();
    if (!QFileInfo::exists(path))
        return;

    // Created exclusively and kept, so the name cannot be taken meanwhile.
    QFile backupFile;
    try {
        openTemporaryFile(backupFile, path);
    } catch (const Varnix::Error &error) {
        setErrorString(error.message());
        return;
    }
    backupFile.close();
    setValue(BackupOfExistingEntry, backupFile.fileName());
    QString reason;
    if (!RzUpdater::copyOver(path, backupFile.fileName(), &reason)) {
        backupFile.remove();
        setErrorString(tr("Could not backup file %1: %2").arg(path, reason));
    }
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString path = absoluteFileName();
    // A link at the path is replaced, never written through.
    if (entryExists(path) && !QFile::remove(path)) {
        setError(UserDefinedError, tr("Failed to overwrite %1").arg(path));
        return false;
    }

    QByteArray text("[Desktop Entry]\n");
    // The argument A=1\nB=2 yields the header, A=1 and B=2, each ended by a newline; a trailing
    // newline in the argument adds one blank line.
    const QStringList lines = arguments().at(1).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        text += line.toUtf8() + '\n';

    if (!writeFileAtomically(path, text)) {
        setError(UserDefinedError, tr("Could not write Desktop Entry at %1").arg(path));
        return false;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return true;
}

// Reports success on every path; what could not be deleted or restored is only logged.
bool CreateDesktopEntryOperation::undoOperation()
{
    if (arguments().isEmpty())
        return true;
    const QString path = absoluteFileName();

    QFile file(path);
    // Stops here if the entry stays, since QFile::rename does not replace an existing file and the
    // restore below would fail.
    if (entryExists(path) && !file.remove()) {
        qWarning() << "Could not delete file" << path << file.errorString();
        return true;
    }
    // Only a folder that held no entry before can have been made for this one.
    if (!hasValue(BackupOfExistingEntry)) {
        // The entry has to be gone by now, or its folder would not be empty. The list is then
        // cleared, so a repeated undo does not try the same folders.
        RzUpdater::removeCreatedFolders(value(CreatedDirectories).toStringList());
        clearValue(CreatedDirectories);
        return true;
    }

    QFile backupFile(value(BackupOfExistingEntry).toString());
    if (!backupFile.exists()) {
        qWarning() << "Could not restore original desktop entry at" << path << ": Backup file"
                   << backupFile.fileName() << "does not exist anymore.";
        return true;
    }
    // Moves rather than copies, so a successful restore leaves no backup file behind.
    if (!backupFile.rename(path))
        qWarning() << "Could not restore the file" << path << ":" << backupFile.errorString();
    return true;
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

Operation *CreateDesktopEntryOperation::clone() const
{
    return new CreateDesktopEntryOperation;
}

} // namespace Varnix
