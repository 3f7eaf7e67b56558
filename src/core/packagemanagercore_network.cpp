// What changes when the person changes the network settings.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "config/packagemanagerproxyfactory.h"
#include "repositories/filedownloaderfactory.h"

#include <QtCore/QTemporaryFile>

namespace Varnix {

// The running fetch is cancelled before the flags are cleared, so the next one starts over under
// the new settings.
void PackageManagerCore::networkSettingsChanged()
{
    cancelMetaInfoJob();
    d->m_remotePackagesCached = false;
    d->m_metadataFetched = false;
    d->m_updateSourcesAdded = false;

    if (isUpdater() || isPackageManager()) {
        bool rightsGained = false;
        QTemporaryFile probe(d->targetDir() + QLatin1String("/XXXXXX"));
        // The probe deletes itself at the end of the block. If it opens, rightsGained stays false,
        // and rights held from elsewhere are not dropped below.
        if (!probe.open() || !probe.isWritable())
            rightsGained = gainAdminRights();
        writeMaintenanceConfigFiles();
        if (rightsGained)
            dropAdminRights();
    }

    RzUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
}

void PackageManagerCore::cancelMetaInfoJob()
{
    d->m_metadataJob.cancel();
}

} // namespace Varnix
