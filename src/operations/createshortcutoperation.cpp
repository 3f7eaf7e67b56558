/*
 * Creates a shell link file for a program and can remove it together with the folders it leaves
 * empty. The arguments are split first into positional and keyword ones, the same way in backup,
 * perform and undo. backup notes which folders above the link are missing, so it has to run before
 * performOperation, which makes them, clears the link's path and writes the link. undoOperation
 * deletes the link, then the noted folders, then emptied start-menu folders above it.
 */
#include "operations/createshortcutoperation.h"

#include "foundation/fileutils.h"
#include "platform/knownfolders.h"
#include "platform/pathcontainment.h"
#include "remote/qsettingswrapper.h"
#include "platform/shelllink.h"
#include "platform/shellnotifier.h"
#include "platform/sysutils.h"
#include "foundation/utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>

namespace Varnix {

namespace {

// Folders that were missing before perform, deepest first.
const QString CreatedDirectories = QStringLiteral("createddirs");


// Null when no element starts with prefix; otherwise the rest of the first
// such element, which leaves the list.
QString takeKeywordArgument(const QString &prefix, QStringList *list)
{
    for (int i = 0; i < list->size(); ++i) {
        if (list->at(i).startsWith(prefix)) {
            // Later elements with the same prefix stay in the list and count as positional ones.
            QString value = list->takeAt(i).mid(prefix.size());
            // An iconPath= with nothing after it must differ from no iconPath at all, and
            // createShellLink tells them apart by null.
            if (value.isNull())
                value = QLatin1String("");
            return value;
        }
    }
    return QString();
}

QString parentDirectoryPath(const QString &path)
{
    // /a/b gives /a, and /a gives an empty path, which ends the loop in backup.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

// With app.exe, app.lnk and iconId=2, positional keeps the first two and iconId is 2. Keywords may
// stand anywhere, so the positions are counted after they are taken out.
struct Arguments
{
    explicit Arguments(const QStringList &all) : positional(all)
    {
        iconId = takeKeywordArgument(QStringLiteral("iconId="), &positional);
        iconPath = takeKeywordArgument(QStringLiteral("iconPath="), &positional);
        workingDirectory = takeKeywordArgument(QStringLiteral("workingDirectory="), &positional);
    }

    QStringList positional;
    QString iconId;
    QString iconPath;
    QString workingDirectory;
};

// A start-menu folder as the shell-folder settings name it, else the
// system's default place, with forward slashes.
QString startMenuPrograms(const QString &key, const QString &name, bool expand,
    const QString &fallback)
{
    QSettingsWrapper settings(key, QSettings::NativeFormat);
    QString folder = settings.value(name).toString();
    if (folder.isEmpty())
        return fallback;
    if (expand)
        folder = expandPercentEnvironmentVariables(folder);
    return QDir::fromNativeSeparators(folder);
}

QString userStartMenuPrograms()
{
    // Values under User Shell Folders can hold variables such as %USERPROFILE%, so this lookup
    // expands them.
    return startMenuPrograms(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows"
        "\\CurrentVersion\\Explorer\\User Shell Folders"), QStringLiteral("Programs"), true,
        KnownFolders::userPrograms());
}

QString allUsersStartMenuPrograms()
{
    return startMenuPrograms(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows"
        "\\CurrentVersion\\Explorer\\Shell Folders"), QStringLiteral("Common Programs"), false,
        KnownFolders::allUsersPrograms());
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool createShellLink(const QString &target, const QString &link, QString workingDirectory,
    const QString &linkArguments, const QString &iconPath, const QString &iconId, QString *error)
{
    // The caller has to clear the link's path first, because QFile::link fails on an existing
    // entry.
    if (!QFile::link(target, link)) {
        *error = qt_error_string();
        return false;
    }
    // What the toolkit made is a symbolic link to the program: it goes before
    // the link file is written, which must never land in the program.
    if (QFileInfo(link).isSymLink() && !QFile::remove(link)) {
        *error = qt_error_string();
        return false;
    }

    if (workingDirectory.isEmpty())
        workingDirectory = QFileInfo(target).absolutePath();

    ShellLink shellLink;
    shellLink.setTargetPath(QDir::toNativeSeparators(target));
    shellLink.setWorkingDirectory(QDir::toNativeSeparators(workingDirectory));
    // A null string means the argument was not given, and the link's field is then left unset.
    if (!linkArguments.isNull())
        shellLink.setArguments(linkArguments);
    // A missing or non-numeric iconId gives index 0.
    if (!iconPath.isNull())
        shellLink.setIconLocation(iconPath, iconId.toInt());
    if (!shellLink.save(link, error))
        return false;

    // Both menus are notified, since the link may lie in either.
    ShellNotifier::notify(ShellNotifier::Change::StartMenu, userStartMenuPrograms());
    ShellNotifier::notify(ShellNotifier::Change::StartMenu, allUsersStartMenuPrograms());
    return true;
}

} // namespace

CreateShortcutOperation::CreateShortcutOperation()
{
    setName(QStringLiteral("CreateShortcut"));
}

void CreateShortcutOperation::backup()
{
    const Arguments args(arguments());
    QStringList created;
    if (args.positional.size() >= 2) {
        QString folder = QFileInfo(args.positional.at(1)).absolutePath();
        // For a link /m/a/b/app.lnk with only /m present, this collects /m/a/b and then /m/a.
        while (!folder.isEmpty() && !QDir(folder).exists() && folder != QDir::rootPath()) {
            created.append(folder);
            folder = parentDirectoryPath(folder);
        }
    }
    // Stored even when empty, which replaces the list of an earlier run.
    setValue(CreatedDirectories, created);
}

bool CreateShortcutOperation::performOperation()
{
    const Arguments args(arguments());
    if (args.positional.size() != 2 && args.positional.size() != 3) {
        setError(InvalidArguments);
        setErrorString(tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
            .arg(name()).arg(arguments().size()).arg(tr("2 or 3"),
                tr(" (optional: 'workingDirectory=...', 'iconPath=...', 'iconId=...')")));
        return false;
    }

    const QString target = args.positional.at(0);
    const QString link = args.positional.at(1);
    const QString linkArguments = args.positional.value(2, QString());

    const QString folder = QFileInfo(link).absolutePath();
    // Cleared so that an old value is not taken for the reason of a failed mkpath, and copied
    // below before other calls can change it.
    errno = 0;
    if (!QDir(folder).exists() && !QDir::root().mkpath(folder)) {
        const int error = errno;
        setError(UserDefinedError);
        setErrorString(tr("Could not create folder %1: %2.").arg(QDir::toNativeSeparators(folder),
            RzUpdater::errnoText(error)));
        return false;
    }

    if (entryExists(link)) {
        QString error;
        if (!deleteFileNowOrLater(link, &error)) {
            setError(UserDefinedError);
            setErrorString(tr("Failed to overwrite %1: %2").arg(QDir::toNativeSeparators(link), error));
            return false;
        }
    }

    QString error;
    if (!createShellLink(target, link, args.workingDirectory, linkArguments, args.iconPath,
            args.iconId, &error)) {
        setError(UserDefinedError);
        setErrorString(tr("Could not create link %1: %2").arg(QDir::toNativeSeparators(link), error));
        return false;
    }
    return true;
}

// Returns true on each path: a link or folder that cannot be removed does not fail the undo.
bool CreateShortcutOperation::undoOperation()
{
    const Arguments args(arguments());
    if (args.positional.size() < 2)
        return true;

    const QString link = args.positional.at(1);
    if (!deleteFileNowOrLater(link))
        qDebug() << "Cannot delete:" << link;

    const QStringList created = value(CreatedDirectories).toStringList();
    for (const QString &directory : created) {
        removeSystemThumbnailFile(directory);
        // Deepest first, so a parent is tried once its child is gone. The first failure ends the
        // loop, since a folder that stays keeps those above it from being empty.
        if (!QDir().rmdir(directory))
            break;
    }

    // Emptied folders of the start menu go too, up to but never including
    // the start menu's own folder.
    QString folder = QFileInfo(link).absolutePath();
    QString programs = userStartMenuPrograms();
    // A link in neither menu fails the loop's test as well, so no further folder is removed.
    if (!isPathStrictlyWithin(folder, programs))
        programs = allUsersStartMenuPrograms();
    while (isPathStrictlyWithin(folder, programs)) {
        removeSystemThumbnailFile(folder);
        if (!QDir().rmdir(folder))
            break;
        folder = parentDirectoryPath(folder);
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

Operation *CreateShortcutOperation::clone() const
{
    // Only the name is set; arguments and the folder list are not carried over.
    return new CreateShortcutOperation;
}

} // namespace Varnix
