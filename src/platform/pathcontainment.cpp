#include "platform/pathcontainment.h"

#include <QtCore/QDir>

namespace Varnix {

bool isPathWithin(const QString &path, const QString &directory)
{
    if (path.isEmpty() || directory.isEmpty())
        return false;
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanDirectory = QDir::cleanPath(directory);
    if (cleanPath == cleanDirectory)
        return true;
    const QString prefix = cleanDirectory.endsWith(QLatin1Char('/'))
        ? cleanDirectory : cleanDirectory + QLatin1Char('/');
    return cleanPath.startsWith(prefix);
}

bool isPathStrictlyWithin(const QString &path, const QString &directory)
{
    return isPathWithin(path, directory) && QDir::cleanPath(path) != QDir::cleanPath(directory);
}

} // namespace Varnix
