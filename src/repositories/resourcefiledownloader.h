#ifndef RZUPDATER_RESOURCEFILEDOWNLOADER_H
#define RZUPDATER_RESOURCEFILEDOWNLOADER_H

#include "repositories/filedownloader.h"

namespace RzUpdater {

class ResourceFileDownloaderPrivate;

// Reads a resource URL's file in place: nothing is copied, the downloaded
// file is the resource path itself.
class ResourceFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(ResourceFileDownloader)

public:
    explicit ResourceFileDownloader(QObject *parent = nullptr);
    ~ResourceFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    ResourceFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;
    void doDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private:
    std::unique_ptr<ResourceFileDownloaderPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_RESOURCEFILEDOWNLOADER_H
