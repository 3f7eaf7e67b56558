/*
 * Matches an image path against a name, trying plain text comparisons before QFileInfo is needed;
 * an empty text on either side matches nothing.
 */
#include "platform/processinfo.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace RzUpdater {

bool processImageMatches(const QString &imagePath, const QString &name)
{
    if (imagePath.isEmpty() || name.isEmpty())
        return false;
    if (imagePath == name || imagePath == QDir::toNativeSeparators(name))
        return true;
    const QFileInfo image(imagePath);
    return image.fileName() == name || image.absoluteFilePath() == name;
}

} // namespace RzUpdater
