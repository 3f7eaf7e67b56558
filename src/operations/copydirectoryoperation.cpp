#include "operations/copydirectoryoperation.h"

#include "operations/fileoperationutils.h"
#include "platform/pathcontainment.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>

namespace Varnix {

using RzUpdater::makePath;
using RzUpdater::removeCreatedFolders;

namespace {

const QString FilesKey = QStringLiteral("files");
const QString CreatedDirectoriesKey = QStringLiteral("createddirectories");

// The directory that receives the copy of the source directory: the target
// itself when written with a trailing slash, otherwise the target's parent.
QString targetBaseOf(const QString &target)
{
    const QString absolute = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    if (target.endsWith(QLatin1Char('/')) || target.endsWith(QLatin1Char('\\')))
        return absolute;
    return QFileInfo(absolute).absolutePath();
}

bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

CopyDirectoryOperation::CopyDirectoryOperation()
{
    setName(QStringLiteral("CopyDirectory"));
}

void CopyDirectoryOperation::backup()
{
}

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(2, 3, QStringLiteral(" (<source> <target> [forceOverwrite])")))
        return false;

    const QStringList args = arguments();
    bool overwrite = false;
    if (args.size() == 3) {
        if (args.at(2) != QLatin1String("forceOverwrite")) {
            setError(InvalidArguments, tr("Invalid argument in %0: Third argument needs to be "
                "forceOverwrite, if specified").arg(name()));
            return false;
        }
        overwrite = true;
    }

    const QString source = QDir::cleanPath(QFileInfo(args.at(0)).absoluteFilePath());
    const QString sourceBase = QFileInfo(source).absolutePath();
    const QString targetBase = targetBaseOf(args.at(1));
    // A copy that lands on or inside its own source would overwrite the source
    // with itself or keep finding the files it has just made; a link in the
    // target's path may lead there as well.
    const QString copyRoot = QDir(targetBase).filePath(QFileInfo(source).fileName());
    if (!QFileInfo(args.at(0)).isDir() || !QFileInfo(args.at(1)).isDir()
        || isPathWithin(copyRoot, source, PathLinks::Resolved)) {
        setError(InvalidArguments, tr("Invalid arguments in %0: Directories are invalid: %1 %2")
            .arg(name(), args.at(0), args.at(1)));
        return false;
    }

    QStringList files; // newest first, for undo
    QStringList createdDirectories; // outermost first
    const auto storeFiles = qScopeGuard([this, &files, &createdDirectories] {
        setValue(FilesKey, files);
        setValue(CreatedDirectoriesKey, createdDirectories);
    });

    // The entries below the source land in a directory of the source's name;
    // undo removes it again once it is empty.
    if (!makePath(copyRoot, &createdDirectories)) {
        setError(UserDefinedError, tr("Could not create %0").arg(copyRoot));
        return false;
    }

    // System entries are listed so that dangling links are copied as links;
    // pipes, sockets and devices are skipped below.
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const QString entryPath = entry.absoluteFilePath();
        const QString destination = QDir(targetBase).filePath(QDir(sourceBase).relativeFilePath(entryPath));

        if (entry.isDir() && !entry.isSymLink()) {
            // Code 128, not 1: files copied so far must be undone.
            if (!makePath(destination, &createdDirectories)) {
                setError(UserDefinedError, tr("Could not create %0").arg(destination));
                return false;
            }
            continue;
        }
        if (!entry.isSymLink() && !entry.isFile())
            continue;

        if (overwrite && existsOrIsLink(destination)) {
            // Only files and links are replaced; a directory in the way is not
            // swept away with them.
            const QFileInfo existing(destination);
            if ((existing.isDir() && !existing.isSymLink()) || !deleteFileNowOrLater(destination)) {
                setError(UserDefinedError, tr("Failed to overwrite %1").arg(destination));
                return false;
            }
        }

        bool copied = false;
        QString errorText;
        if (entry.isSymLink()) {
            QString linkTarget = entry.symLinkTarget();
            if (isPathStrictlyWithin(linkTarget, sourceBase))
                linkTarget = QDir(targetBase).filePath(QDir(sourceBase).relativeFilePath(linkTarget));
            QFile link(linkTarget);
            copied = link.link(destination);
            errorText = link.errorString();
        } else {
            QFile file(entryPath);
            copied = file.copy(destination);
            errorText = file.errorString();
        }
        // A destination that could not be made is not ours: never list it for
        // undo to remove.
        if (!copied) {
            setError(UserDefinedError, tr("Could not copy %0 to %1, error was: %3")
                .arg(entryPath, destination, errorText));
            return false;
        }
        files.prepend(destination);
        emit outputTextChanged(destination);
    }
    return true;
}

bool CopyDirectoryOperation::undoOperation()
{
    // Directories are removed while they are empty, but never the target base
    // or anything above it: those existed before the copy.
    const QStringList args = arguments();
    const QString targetBase = args.size() >= 2 ? targetBaseOf(args.at(1)) : QString();

    const QStringList files = value(FilesKey).toStringList();
    for (const QString &path : files) {
        // A file that is gone already counts as removed, so that an undo that
        // stopped half way can be repeated.
        if (!RzUpdater::Internal::removeEntryLinkSafe(*this, path)) {
            setError(InvalidArguments, tr("Could not remove %0").arg(path));
            return false;
        }
        QString directory = QFileInfo(path).absolutePath();
        while (targetBase.isEmpty() || isPathStrictlyWithin(directory, targetBase)) {
            if (!RzUpdater::isRealFolder(directory) || !RzUpdater::Internal::removeEntryLinkSafe(*this, directory))
                break;
            const QString parent = QFileInfo(directory).absolutePath();
            if (parent == directory)
                break;
            directory = parent;
        }
        emit outputTextChanged(path);
    }
    setValue(FilesKey, QStringList());
    // Folders that held no file of the copy (empty ones of the source, or
    // those made before a copy that failed) are known only from this list.
    removeCreatedFolders(value(CreatedDirectoriesKey).toStringList());
    setValue(CreatedDirectoriesKey, QStringList());
    return true;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

Operation *CopyDirectoryOperation::clone() const
{
    return new CopyDirectoryOperation;
}

} // namespace Varnix
