#include "operations/createlinkoperation.h"

#include "platform/link.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace Varnix {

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
    const Link link = Link::create(linkPath, targetPath);

    // Only a link that now points at the target counts: an entry that was
    // already there would otherwise pass for a link that was never made.
    const QString target = QDir::cleanPath(QFileInfo(targetPath).absoluteFilePath());
    if (link.targetPath() == target)
        return true;

    setError(UserDefinedError, tr("Could not create link from %1 to %2.").arg(linkPath, targetPath));
    return false;
}

bool CreateLinkOperation::undoOperation()
{
    // A perform that failed on its arguments made nothing.
    if (arguments().size() < 2)
        return true;

    Link link(arguments().at(0));
    if (!link.exists())
        return true;
    if (link.remove())
        return !link.exists();

    setError(UserDefinedError, tr("Could not remove link from %1 to %2.")
        .arg(arguments().at(0), arguments().at(1)));
    return false;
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
