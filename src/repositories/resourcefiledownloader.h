#ifndef RZUPDATER_RESOURCEFILEDOWNLOADER_H
#define RZUPDATER_RESOURCEFILEDOWNLOADER_H

#include "repositories/devicefiledownloader.h"

namespace RzUpdater {

// Reads a resource URL's file in place: nothing is copied, the downloaded
// file is the resource path itself.
class ResourceFileDownloader : public DeviceFileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(ResourceFileDownloader)

public:
    explicit ResourceFileDownloader(QObject *parent = nullptr);
    ~ResourceFileDownloader() override;

    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    ResourceFileDownloader *clone(QObject *parent = nullptr) const override;

protected:
    QString sourcePath() const override;
    QString sourceError(const QFile &source, bool opening) const override;
};

} // namespace RzUpdater

#endif // RZUPDATER_RESOURCEFILEDOWNLOADER_H
