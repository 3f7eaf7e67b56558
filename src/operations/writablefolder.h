#ifndef VARNIX_WRITABLEFOLDER_H
#define VARNIX_WRITABLEFOLDER_H

#include <QtCore/QStringList>

namespace Varnix {

// The first of the folders (empty texts skipped) that exists or can be made
// and in which a file named probeName can be opened for writing; a probe
// file that was not there before is removed again. When none will do, the
// last one tried. The chosen folder is created if it is missing; every
// folder made on the way is appended to created (outermost first), so that
// an undo can remove the ones that were not there before.
QString firstWritableFolder(const QStringList &folders, const QString &probeName,
    QStringList *created = nullptr);

// The entries of a colon-separated list of paths, empty ones dropped.
QStringList splitPathList(const QString &value);

} // namespace Varnix

#endif // VARNIX_WRITABLEFOLDER_H
