#include "operations/copyoperation.h"

#include "operations/fileoperationutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>

namespace RzUpdater {

namespace {

const QString BackupKey = QStringLiteral("backupOfExistingDestination");


} // namespace

CopyOperation::CopyOperation()
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation()
{
    deleteFileNowOrLater(value(BackupKey).toString());
}

QString CopyOperation::sourcePath() const
{
    return arguments().value(0);
}

QString CopyOperation::destinationPath() const
{
    const QString destination = arguments().isEmpty() ? QString() : arguments().last();
    if (!QFileInfo(destination).isDir())
        return destination;
    QString directory = QDir::fromNativeSeparators(destination);
    if (directory.endsWith(QLatin1Char('/')) && !QDir(directory).isRoot())
        directory.chop(1);
    if (!directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    return directory + QFileInfo(sourcePath()).fileName();
}

void CopyOperation::backup()
{
    // With a wrong count the "destination" may be the source itself; moving
    // it aside for a perform that then refuses would lose it.
    if (!Internal::checkArgumentCount(*this, 2))
        return;
    Internal::moveAsideForBackup(*this, destinationPath(), BackupKey);
}

bool CopyOperation::performOperation()
{
    if (!Internal::checkArgumentCount(*this, 2))
        return false;

    const QString source = sourcePath();
    const QString destination = destinationPath();
    if (!QFile::exists(source)) {
        setError(UserDefinedError, tr("Could not copy a non-existent file: %1").arg(source));
        return false;
    }

    return Internal::copyOverDestination(*this, BackupKey, source, destination);
}

bool CopyOperation::undoOperation()
{
    if (!Internal::checkArgumentCount(*this, 2))
        return false;

    const QString destination = destinationPath();
    // The destination was never moved aside (or was restored already), so it
    // is not our copy: leave it.
    if (Internal::backupIsMissing(*this, BackupKey)) {
        setError(UserDefinedError, tr("Could not restore backup file into %1: %2")
            .arg(destination, errnoText(ENOENT)));
        return false;
    }

    QString reason;
    if (!Internal::removeEntryLinkSafe(*this, destination, &reason)) {
        setError(UserDefinedError, tr("Could not delete file %1: %2")
            .arg(destination, reason));
        return false;
    }
    return Internal::restoreBackup(*this, BackupKey, destination,
        QT_TRANSLATE_NOOP("UpdateOperation", "Could not restore backup file into %1: %2"));
}

bool CopyOperation::testOperation()
{
    return true;
}

UpdateOperation *CopyOperation::clone() const
{
    return new CopyOperation;
}

QDomDocument CopyOperation::toXml() const
{
    // The backup file goes with this object; a later run must not find it.
    QDomDocument document = UpdateOperation::toXml();
    Internal::removeStoredValue(document, BackupKey);
    return document;
}

} // namespace RzUpdater
