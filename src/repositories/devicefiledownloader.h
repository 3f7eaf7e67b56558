#ifndef RZUPDATER_DEVICEFILEDOWNLOADER_H
#define RZUPDATER_DEVICEFILEDOWNLOADER_H

#include "repositories/filedownloader.h"

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace RzUpdater {

class DeviceFileDownloaderPrivate;

// Reads a file that is already at hand, 32 KiB per pass of the event loop,
// so that a large one never stalls it. Subclasses name the file, word its
// errors and, where the bytes are copied, handle the target.
class DeviceFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(DeviceFileDownloader)

public:
    ~DeviceFileDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;

public Q_SLOTS:
    void cancelDownload() override;
    void doDownload() override;

protected:
    explicit DeviceFileDownloader(QObject *parent = nullptr);

    virtual QString sourcePath() const = 0;
    // Why the source could not be opened (opening) or read further.
    virtual QString sourceError(const QFile &source, bool opening) const = 0;

    // The target's part; each hook that fails sets *error and ends the
    // download. By default there is no target.
    virtual bool openTarget(QString *error);
    virtual bool storeBlock(const char *data, qint64 size, QString *error);
    virtual bool finishTarget(QString *error); // after the last block
    virtual void releaseTarget(bool completed);

    void timerEvent(QTimerEvent *event) override;
    void onError() override;
    void onSuccess() override;

private:
    void stopCopy();
    void fail(const QString &error);

    std::unique_ptr<DeviceFileDownloaderPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATER_DEVICEFILEDOWNLOADER_H
