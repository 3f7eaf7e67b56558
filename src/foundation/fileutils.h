#ifndef VARNIX_FILEUTILS_H
#define VARNIX_FILEUTILS_H

#include <QtCore/QString>

namespace Varnix {

// "%1 %2": the size with the given number of decimals and a binary unit.
QString formatByteSize(quint64 size, int precision = 2);

} // namespace Varnix

#endif // VARNIX_FILEUTILS_H
