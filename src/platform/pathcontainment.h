#ifndef VARNIX_PATHCONTAINMENT_H
#define VARNIX_PATHCONTAINMENT_H

#include <QtCore/QString>

namespace Varnix {

// How the two paths of a containment check are read.
enum class PathLinks {
    AsWritten, // the cleaned texts, links not looked at
    Resolved   // the existing leading part of each path with its links resolved
};

// Whether path is directory or lies below it, compared by whole components of
// the cleaned paths: /opt/app2 is not within /opt/app. An empty text on
// either side is within nothing and contains nothing. With Resolved, a path
// that reaches into directory through a link counts as within it, so that a
// copy cannot be steered into its own source.
bool isPathWithin(const QString &path, const QString &directory,
    PathLinks links = PathLinks::AsWritten);

// The same, but directory itself does not count.
bool isPathStrictlyWithin(const QString &path, const QString &directory,
    PathLinks links = PathLinks::AsWritten);

// The absolute, cleaned path with the links of its longest existing leading
// part resolved; the parts that do not exist yet are appended as written.
QString resolvedPath(const QString &path);

} // namespace Varnix

#endif // VARNIX_PATHCONTAINMENT_H
