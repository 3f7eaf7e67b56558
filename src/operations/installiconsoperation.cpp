/*
 * Moves every file below a source folder to the same relative place in an icon folder, and can put
 * it all back. performOperation walks the source tree and stores each step in the operation's
 * values as it happens: moved files, backups of replaced icons, created folders. undoOperation
 * works from these stored lists alone, so it copes with a half-done run as well as with a finished
 * one. fail() joins the two by undoing at once what an unsuccessful perform had done so far.
 */
#include "operations/installiconsoperation.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "operations/fileoperationutils.h"
#include "core/packagemanagercore.h"
#include "operations/writablefolder.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>

#include <cerrno>

namespace Varnix {

namespace {

// A flat list of pairs: source, target, source, target and so on. Undo walks it in steps of two.
const QString Files = QStringLiteral("files");
// Flat pairs as well, but with the target first and its backup second.
const QString BackupFiles = QStringLiteral("backupfiles");
const QString CreatedDirectories = QStringLiteral("createddirectories");
const QString Directory = QStringLiteral("directory");
const QString CreatedRootDirectories = QStringLiteral("createdrootdirectories");

// Without an installer value the pointer is null, and the run counts as not stopped.
bool runStopped(const QVariant &installer)
{
    const PackageManagerCore *core = installer.value<PackageManagerCore *>();
    return core && (core->status() == PackageManagerCore::Canceled
        || core->status() == PackageManagerCore::Failure);
}

// "foo-bar.png" with the prefix "acme" becomes "acme-bar.png": the prefix
// takes the place of the base name up to its first "-".
QString withVendorPrefix(const QString &target, const QString &vendorPrefix)
{
    const QFileInfo info(target);
    const QString baseName = info.baseName();
    // Only the part before the first dot is searched for the dash: "foo-bar.svg.png" gives the
    // base name "foo-bar", dash 3 and "acme-bar.svg.png". Without a dash the whole base name gives
    // way, so "foo.png" becomes "acme.png".
    const int dash = baseName.indexOf(QLatin1Char('-'));
    const QString suffix = info.completeSuffix();
    QString name = vendorPrefix + (dash < 0 ? QString() : baseName.mid(dash));
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return info.path() + QLatin1Char('/') + name;
}

} // namespace

InstallIconsOperation::InstallIconsOperation()
    : QObject(nullptr)
{
    setName(QStringLiteral("InstallIcons"));
}

InstallIconsOperation::~InstallIconsOperation() = default;

QString InstallIconsOperation::targetDirectory()
{
    // A value that is already set wins over the search, and no created root folders are recorded
    // then.
    if (hasValue(Directory))
        return value(Directory).toString();

    // The candidates are listed with the system-wide data folders first and the folders in the
    // user's home last.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList folders;
    for (const QString &directory : splitPathList(environment.value(QStringLiteral("XDG_DATA_DIRS"))))
        folders << QDir(directory).absoluteFilePath(QStringLiteral("icons"));
    folders << QStringLiteral("/usr/share/pixmaps")
            << QDir::home().absoluteFilePath(QStringLiteral(".local/share/icons"))
            << QDir::home().absoluteFilePath(QStringLiteral(".icons"));

    QStringList created;
    const QString folder = firstWritableFolder(folders, QStringLiteral("tmpfile"), &created);
    // Stored so that later calls return the same folder, even if the environment or the write
    // permissions have changed by then.
    setValue(Directory, folder);
    if (!created.isEmpty())
        setValue(CreatedRootDirectories, created);
    return folder;
}

// Nothing can be saved up front: the targets become known only during the walk, so
// performOperation backs up each file just before replacing it.
void InstallIconsOperation::backup()
{
}

bool InstallIconsOperation::fail(int code, const QString &text)
{
    // The error is set before the undo, which reports its own problems only in the log and so
    // leaves this code and text in place.
    setError(code, text);
    undoOperation();
    // Undone already: a later undo of this operation by the engine must not
    // move the restored originals away again.
    clearValue(Files);
    clearValue(BackupFiles);
    clearValue(CreatedDirectories);
    clearValue(CreatedRootDirectories);
    return false;
}

bool InstallIconsOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.size() != 1 && args.size() != 2) {
        setError(InvalidArguments, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
            .arg(name()).arg(args.size()).arg(tr("1 or 2"), tr(" (Sourcepath, [Vendorprefix])")));
        return false;
    }
    const QString sourceDirectory = args.at(0);
    if (sourceDirectory.isEmpty()) {
        setError(InvalidArguments, tr("Invalid Argument: source folder must not be empty."));
        return false;
    }
    // An absent second argument gives an empty string here, which means that file names stay as
    // they are.
    const QString vendorPrefix = args.value(1);

    const QDir source(sourceDirectory);
    const QDir destination(targetDirectory());
    QStringList files;
    QStringList backupFiles;
    QStringList createdDirectories;

    // A folder has to be delivered before its contents, because the file copy below does not
    // create missing folders.
    QDirIterator it(source.path(), QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        // Stopping is not treated as an error. The lists stored so far stay in the values, so an
        // undo can still move those files back.
        if (runStopped(value(QStringLiteral("installer"))))
            return true;

        // With the source "/src" and the destination "/usr/share/icons", the entry
        // "/src/48x48/foo.png" goes to "/usr/share/icons/48x48/foo.png".
        QString target = destination.absoluteFilePath(source.relativeFilePath(entry));
        emit outputTextChanged(target);

        if (!it.fileInfo().isDir()) {
            if (!vendorPrefix.isEmpty())
                target = withVendorPrefix(target, vendorPrefix);

            if (QFile::exists(target)) {
                // Created exclusively and kept, so the name cannot be taken meanwhile.
                QFile backupFile;
                try {
                    openTemporaryFile(backupFile, target);
                } catch (const Varnix::Error &error) {
                    return fail(UserDefinedError, error.message());
                }
                backupFile.close();
                const QString backupName = backupFile.fileName();
                QString reason;
                if (!RzUpdater::copyOver(target, backupName, &reason)) {
                    // This backup is not in the list yet, so the undo inside fail() would not know
                    // of it; it has to be removed here.
                    backupFile.remove();
                    return fail(UserDefinedError, tr("Could not backup file %1: %2")
                        .arg(target, reason));
                }
                // Recorded before the original is deleted: if the deletion fails, undo already
                // knows the backup and cleans it up.
                backupFiles << target << backupName;
                setValue(BackupFiles, backupFiles);

                QString error;
                if (!deleteFileNowOrLater(target, &error))
                    return fail(UserDefinedError, tr("Failed to overwrite %1: %2").arg(target, error));
            }

            // QFile::copy refuses to overwrite, which is why an existing target had to be deleted
            // first.
            QFile icon(entry);
            if (!icon.copy(target))
                return fail(UserDefinedError, tr("Failed to copy file %1: %2").arg(target, icon.errorString()));
            // A source file that cannot be deleted does not fail the operation; the pair is
            // recorded either way.
            deleteFileNowOrLater(entry);
            files << entry << target;
            setValue(Files, files);
        } else if (!QDir(target).exists()) {
            // Cleared so that the message below does not report an error left over from an earlier
            // call.
            errno = 0;
            if (!QDir().mkpath(target)) {
                return fail(UserDefinedError, tr("Could not create folder at %1: %2")
                    .arg(target, qt_error_string()));
            }
            // Only folders made here are removed again.
            createdDirectories.prepend(target);
            // The newest folder stands first: after making "a" and then "a/b" the list is "a/b",
            // "a", the order in which undo can remove them with rmdir.
            setValue(CreatedDirectories, createdDirectories);
        }
    }

    try {
        removeDirectoryTree(sourceDirectory, true);
    } catch (const Varnix::Error &) {
        // What is left of the source tree is of no further use.
    }
    return true;
}

// The order of the steps matters: the installed icons leave first, which frees their paths for the
// backups, and the folders come last because rmdir takes only empty ones. Problems are collected
// and logged, and the result is true even then.
bool InstallIconsOperation::undoOperation()
{
    QStringList problems;

    const QStringList files = value(Files).toStringList();
    // The test on i + 1 skips a last entry that has no partner, so a list of odd length is never
    // read past its end.
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString &sourcePath = files.at(i);
        const QString &targetPath = files.at(i + 1);
        // Perform removes the source tree at its end, so the folders have to be made again before
        // files can return.
        QDir().mkpath(QFileInfo(sourcePath).absolutePath());
        QFile target(targetPath);
        if (target.exists() && (!target.copy(sourcePath) || !target.remove())) {
            problems << QString::fromLatin1("Could not move file from '%1' to '%2', error: %3)")
                .arg(targetPath, sourcePath, target.errorString());
        }
    }

    const QStringList backupFiles = value(BackupFiles).toStringList();
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        const QString &targetPath = backupFiles.at(i);
        const QString &backupPath = backupFiles.at(i + 1);
        // The target may still be there if perform stopped before deleting it; it must go, since
        // the copy does not overwrite.
        if (QFile::exists(targetPath))
            deleteFileNowOrLater(targetPath);
        if (!QFile::copy(backupPath, targetPath))
            problems << QString::fromLatin1("Could not restore the backup '%1' to '%2'").arg(backupPath, targetPath);
        if (!deleteFileNowOrLater(backupPath))
            problems << QString::fromLatin1("Could not remove the backup '%1'").arg(backupPath);
    }

    const QStringList createdDirectories = value(CreatedDirectories).toStringList();
    for (const QString &directory : createdDirectories) {
        removeSystemThumbnailFile(directory);
        // A folder in which something else has put files is not empty, so it stays and is only
        // logged.
        if (QDir(directory).exists() && !QDir().rmdir(directory))
            problems << QString::fromLatin1("Could not remove directory '%1'").arg(directory);
    }
    // The icon folder itself, when it was made for this run; others may have
    // put icons there since, so it goes only while empty.
    RzUpdater::removeCreatedFolders(value(CreatedRootDirectories).toStringList());

    if (!problems.isEmpty()) {
        qWarning().noquote() << QString::fromLatin1("Undo of operation '%1' with arguments '%2' had "
            "some problems.").arg(name(), arguments().join(QLatin1String(", ")));
        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
    }
    return true;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

Operation *InstallIconsOperation::clone() const
{
    // The new object has just the name set by the constructor; arguments and stored values are not
    // carried over.
    return new InstallIconsOperation;
}

} // namespace Varnix
