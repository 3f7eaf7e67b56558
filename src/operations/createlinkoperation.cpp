#include "operations/createlinkoperation.h"

#include "operations/fileoperationutils.h"
#include "platform/link.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace Varnix {

namespace {

const QString CreatedDirectoriesKey = QStringLiteral("createddirectories");

} // namespace

CreateLinkOperation::CreateLinkOperation()
{
    setName(QStringLiteral("CreateLink"));
}

void CreateLinkOperation::backup()
{
}

bool CreateLinkOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString linkPath = arguments().at(0);
    const QString targetPath = arguments().at(1);
    // The link's folders are made here, not by the link itself, so that undo
    // knows which of them were not there before.
    QStringList createdDirectories;
    const QString parent = QFileInfo(QDir::cleanPath(QFileInfo(linkPath).absoluteFilePath()))
        .absolutePath();
    RzUpdater::makePath(parent, &createdDirectories);
    const Link link = Link::create(linkPath, targetPath);

    // Only a link that now points at the target counts: an entry that was
    // already there would otherwise pass for a link that was never made.
    const QString target = QDir::cleanPath(QFileInfo(targetPath).absoluteFilePath());
    if (link.targetPath() == target) {
        if (!createdDirectories.isEmpty())
            setValue(CreatedDirectoriesKey, createdDirectories);
        return true;
    }

    RzUpdater::removeCreatedFolders(createdDirectories);
    setError(UserDefinedError, tr("Could not create link from %1 to %2.").arg(linkPath, targetPath));
    return false;
}

bool CreateLinkOperation::undoOperation()
{
    // A perform that failed on its arguments made nothing.
    if (arguments().size() < 2)
        return true;

    Link link(arguments().at(0));
    if (link.exists() && (!link.remove() || link.exists())) {
        setError(UserDefinedError, tr("Could not remove link from %1 to %2.")
            .arg(arguments().at(0), arguments().at(1)));
        return false;
    }
    RzUpdater::removeCreatedFolders(value(CreatedDirectoriesKey).toStringList());
    clearValue(CreatedDirectoriesKey);
    return true;
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

Operation *CreateLinkOperation::clone() const
{
    return new CreateLinkOperation;
}

} // namespace Varnix
