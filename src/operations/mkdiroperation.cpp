/*
 * Creates a folder together with its missing parents and takes them away again on undo. backup
 * must run before performOperation, because it records the topmost folder of the path that does
 * not exist yet, which can no longer be told afterwards. undoOperation starts from that record, or
 * from the argument itself in some cases, and checks what stands there before removing anything.
 */
#include "operations/mkdiroperation.h"

#include "operations/fileoperationutils.h"
#include "platform/linksafe.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace RzUpdater {

namespace {

const QString CreatedDirKey = QStringLiteral("createddir");


// Backup, perform and undo must agree on the directory: a relative argument
// is taken from the root, as the creation itself does.
QString resolvedPath(const QString &argument)
{
    QString path = argument;
    // Both kinds of separator are accepted: on a system with the root "/", "opt\app" becomes
    // "/opt/app".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(QDir::root().absoluteFilePath(path));
}

} // namespace

MkdirOperation::MkdirOperation()
{
    setName(QStringLiteral("Mkdir"));
}

void MkdirOperation::backup()
{
    if (!Internal::checkArgumentCount(*this, 1))
        return;

    const QString path = resolvedPath(arguments().first());
    const QStringList components = path.split(QLatin1Char('/'));
    // The root stands for "nothing was missing"; undo recognises it and removes nothing.
    QString created = QDir::rootPath();
    for (int n = 1; n < components.size(); ++n) {
        // "/opt/a/b" splits into "", "opt", "a" and "b", so n = 1 tests "/opt" and n = 2 tests
        // "/opt/a". If only "/opt" exists, "/opt/a" is recorded and the search ends.
        const QString candidate = components.mid(0, n + 1).join(QLatin1Char('/'));
        if (!QFileInfo(candidate).isDir()) {
            created = candidate;
            break;
        }
    }
    setValue(CreatedDirKey, QFileInfo(created).absoluteFilePath());
}

bool MkdirOperation::performOperation()
{
    if (!Internal::checkArgumentCount(*this, 1))
        return false;

    const QString argument = arguments().first();
    // mkpath also succeeds when the folder already exists, so repeating the operation is no error.
    if (!QDir::root().mkpath(resolvedPath(argument))) {
        setError(UserDefinedError, tr("Could not create folder %1: Unknown error.").arg(argument));
        return false;
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    QString directory = value(CreatedDirKey).toString();
    const bool force = value(QStringLiteral("forceremoval")).toBool();
    const bool argumentItself = value(QStringLiteral("uninstall-only")).toBool();
    // With "uninstall-only", or without a record from backup, only the folder named by the
    // argument is meant: for "/opt/a/b" that is "b", while the record might name "/opt/a".
    if (directory.isEmpty() || argumentItself) {
        if (!Internal::checkArgumentCount(*this, 1))
            return false;
        directory = resolvedPath(arguments().first());
    }

    const QFileInfo info(directory);
    if (info.absoluteFilePath() == QDir::rootPath())
        return true;

    // What stands there now is taken as it stands: a link in the folder's
    // place, or on the way to it, is never followed, and goes (as the link)
    // only with everything else.
    const QString root = Internal::linkSafeRoot(*this, directory);
    switch (Varnix::Platform::entryKindBelow(root, directory)) {
    case Varnix::Platform::EntryKind::Folder:
        break;
    case Varnix::Platform::EntryKind::Missing:
        return true;
    case Varnix::Platform::EntryKind::Unreachable:
        qDebug().noquote() << "Folder left alone, a link stands on the way to it:"
                           << QDir::toNativeSeparators(directory);
        return true;
    // Something other than a folder now has this name; it is left alone unless "forceremoval" is
    // set.
    default:
        if (!force)
            return true;
        break;
    }

    int error = 0;
    if (!Varnix::Platform::removeTreeBelow(root, directory, force, &error)) {
        setError(UserDefinedError, tr("Cannot remove directory %1: %2")
            .arg(QDir::toNativeSeparators(directory), errnoText(error)));
        return false;
    }
    return true;
}

bool MkdirOperation::testOperation()
{
    return true;
}

UpdateOperation *MkdirOperation::clone() const
{
    return new MkdirOperation;
}

} // namespace RzUpdater
