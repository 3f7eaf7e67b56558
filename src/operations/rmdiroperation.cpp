/*
 * Removes an empty directory and makes it again on undo. Perform stores whether the removal
 * worked, and undo acts only on that record, so undoing a failed or never performed removal
 * succeeds without touching the disk.
 */
#include "operations/rmdiroperation.h"

#include "operations/fileoperationutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cerrno>

namespace RzUpdater {

namespace {

const QString RemovedKey = QStringLiteral("removed");


} // namespace

RmdirOperation::RmdirOperation()
{
    setName(QStringLiteral("Rmdir"));
    // Gives undo a defined answer before perform has run.
    setValue(RemovedKey, false);
}

void RmdirOperation::backup()
{
}

bool RmdirOperation::performOperation()
{
    if (!Internal::checkArgumentCount(*this, 1))
        return false;

    const QString directory = arguments().first();
    if (!QDir(directory).exists()) {
        setError(UserDefinedError, tr("Could not remove folder %1: The folder does not exist.")
            .arg(directory));
        return false;
    }

    // Cleared first and copied right after the call, since later calls may change errno before the
    // message is built.
    errno = 0;
    const bool removed = QDir().rmdir(directory);
    const int error = errno;
    setValue(RemovedKey, removed);
    if (!removed) {
        setError(UserDefinedError, tr("Could not remove folder %1: %2")
            .arg(directory, errnoText(error)));
    }
    return removed;
}

bool RmdirOperation::undoOperation()
{
    if (!value(RemovedKey).toBool())
        return true;
    if (!Internal::checkArgumentCount(*this, 1))
        return false;

    // cleanPath drops a trailing slash, which would leave fileName() empty: /a/b/ becomes /a/b,
    // split into /a and b. mkdir makes one level only, so the parent must exist.
    const QFileInfo info(QDir::cleanPath(arguments().first()));
    errno = 0;
    const bool created = QDir(info.path()).mkdir(info.fileName());
    const int error = errno;
    if (!created) {
        setError(UserDefinedError, tr("Cannot recreate directory %1: %2")
            .arg(info.fileName(), errnoText(error)));
    }
    return created;
}

bool RmdirOperation::testOperation()
{
    return true;
}

UpdateOperation *RmdirOperation::clone() const
{
    return new RmdirOperation;
}

} // namespace RzUpdater
