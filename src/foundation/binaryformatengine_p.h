#ifndef VARNIX_BINARYFORMATENGINE_P_H
#define VARNIX_BINARYFORMATENGINE_P_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace Varnix {

// The collection and resource names of an installer:// path: its first two
// "/"-sections after the scheme, trailing "/" ignored, as UTF-8 bytes.
struct InstallerPath
{
    explicit InstallerPath(const QString &path);

    QByteArray collection;
    QByteArray resource;
};

} // namespace Varnix

#endif // VARNIX_BINARYFORMATENGINE_P_H
