/*
 * Declares the downloader for file URLs, which fills in the steps of DeviceFileDownloader's copy
 * and keeps its target behind d.
 */
#ifndef RZUPDATER_LOCALFILEDOWNLOADER_H
#define RZUPDATER_LOCALFILEDOWNLOADER_H

#include "repositories/devicefiledownloader.h"

namespace RzUpdater {

class LocalFileDownloaderPrivate;

// Copies a file URL's file, 32 KiB per pass of the event loop.
class LocalFileDownloader : public DeviceFileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalFileDownloader)

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    ~LocalFileDownloader() override;

    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    LocalFileDownloader *clone(QObject *parent = nullptr) const override;

protected:
    QString sourcePath() const override;
    QString sourceError(const QFile &source, bool opening) const override;
    // This step and the next two set error only when they return false, and write to it unchecked,
    // so it must not be null.
    bool openTarget(QString *error) override;
    bool storeBlock(const char *data, qint64 size, QString *error) override;
    bool finishTarget(QString *error) override;
    // True keeps the file that was written, false discards it.
    void releaseTarget(bool completed) override;

private:
    QString writeError() const;

    std::unique_ptr<LocalFileDownloaderPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_LOCALFILEDOWNLOADER_H
