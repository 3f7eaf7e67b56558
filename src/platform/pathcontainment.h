#ifndef VARNIX_PATHCONTAINMENT_H
#define VARNIX_PATHCONTAINMENT_H

#include <QtCore/QString>

namespace Varnix {

// Whether path is directory or lies below it, compared by whole components of
// the cleaned paths: /opt/app2 is not within /opt/app. An empty text on
// either side is within nothing and contains nothing.
bool isPathWithin(const QString &path, const QString &directory);

// The same, but directory itself does not count.
bool isPathStrictlyWithin(const QString &path, const QString &directory);

} // namespace Varnix

#endif // VARNIX_PATHCONTAINMENT_H
