#ifndef RZUPDATER_LOCALFILEDOWNLOADER_H
#define RZUPDATER_LOCALFILEDOWNLOADER_H

#include "repositories/filedownloader.h"

namespace RzUpdater {

class LocalFileDownloaderPrivate;

// Copies a file URL's file, 32 KiB per pass of the event loop.
class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalFileDownloader)

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    ~LocalFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    LocalFileDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;
    void doDownload() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private:
    std::unique_ptr<LocalFileDownloaderPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_LOCALFILEDOWNLOADER_H
