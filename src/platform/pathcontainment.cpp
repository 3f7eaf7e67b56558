/*
 * Decides whether one path lies within another by comparing cleaned texts. Both checks turn away
 * empty texts, bring the two sides into the same form and then look for the directory as a prefix.
 * With Resolved that form comes from resolvedPath, which climbs to the nearest existing part.
 */
#include "platform/pathcontainment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace Varnix {

namespace {

bool isWithinCleaned(const QString &cleanPath, const QString &cleanDirectory)
{
    if (cleanPath == cleanDirectory)
        return true;
    // The root already ends in a slash; a second one would keep /usr from being found in it.
    const QString prefix = cleanDirectory.endsWith(QLatin1Char('/'))
        ? cleanDirectory : cleanDirectory + QLatin1Char('/');
    return cleanPath.startsWith(prefix);
}

QString cleaned(const QString &path, PathLinks links)
{
    return links == PathLinks::Resolved ? resolvedPath(path) : QDir::cleanPath(path);
}

} // namespace

QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing; // innermost last
    // With /data linked to /srv and no x in there, /data/x/y collects y, then x, then finds /srv
    // and gives /srv/x/y.
    for (;;) {
        // A dangling link has no canonical form: it counts as not existing.
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            missing.prepend(canonical);
            return QDir::cleanPath(missing.join(QLatin1Char('/')));
        }
        const QFileInfo info(existing);
        const QString parent = info.absolutePath();
        if (parent == existing)
            break;
        missing.prepend(info.fileName());
        existing = parent;
    }
    missing.prepend(existing);
    return QDir::cleanPath(missing.join(QLatin1Char('/')));
}

bool isPathWithin(const QString &path, const QString &directory, PathLinks links)
{
    // Taken as written, an empty directory would become the prefix "/" and hold every absolute
    // path.
    if (path.isEmpty() || directory.isEmpty())
        return false;
    return isWithinCleaned(cleaned(path, links), cleaned(directory, links));
}

bool isPathStrictlyWithin(const QString &path, const QString &directory, PathLinks links)
{
    if (path.isEmpty() || directory.isEmpty())
        return false;
    const QString cleanPath = cleaned(path, links);
    const QString cleanDirectory = cleaned(directory, links);
    return cleanPath != cleanDirectory && isWithinCleaned(cleanPath, cleanDirectory);
}

} // namespace Varnix
