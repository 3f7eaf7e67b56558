#ifndef VARNIX_PLAINFILENAME_H
#define VARNIX_PLAINFILENAME_H

#include <QtCore/QString>

namespace Varnix {

// Whether a name that comes from a component or a repository may be used as
// one file name inside a folder of ours: not empty, not "." or "..", no
// separator of either platform, no NUL or other control character.
bool isPlainFileName(const QString &name);

// The name made printable for an error message: control characters appear as
// \xNN, so that a hostile name cannot garble the text it is shown in.
QString printableFileName(const QString &name);

} // namespace Varnix

#endif // VARNIX_PLAINFILENAME_H
