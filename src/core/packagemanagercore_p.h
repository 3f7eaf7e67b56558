#ifndef VARNIX_PACKAGEMANAGERCORE_P_H
#define VARNIX_PACKAGEMANAGERCORE_P_H

#include "foundation/binarycontent.h"
#include "core/packagemanagercore.h"
#include "config/packagemanagercoredata.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QMutex>

#include <memory>

namespace Varnix {

class PackageManagerProxyFactory;

class PackageManagerCorePrivate
{
public:
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker,
        const QHash<QString, QString> &params);

    PackageManagerCore *q;
    qint64 m_magicMarker;
    PackageManagerCoreData m_data;

    // Read from pool threads while the main thread changes it.
    QAtomicInt m_status = PackageManagerCore::Unfinished;
    mutable QMutex m_errorMutex;
    QString m_error;

    std::unique_ptr<PackageManagerProxyFactory> m_proxyFactory;
};

} // namespace Varnix

#endif // VARNIX_PACKAGEMANAGERCORE_P_H
