#ifndef VARNIX_DOWNLOADARCHIVESJOB_H
#define VARNIX_DOWNLOADARCHIVESJOB_H

#include "foundation/rzjob.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <memory>

namespace Varnix {

// What the archive download job needs of the core and its components. The
// core implements it; tests use doubles.
class DownloadArchivesJobCore
{
public:
    struct Component
    {
        QString displayName;
        QString username;     // the component's values "username" and "password"
        QString password;
        QString localTempPath; // the folder its repository's metadata went to
        // What the repository states for all its archives together (its
        // CompressedSize); negative: not stated.
        qint64 compressedSize = -1;
    };

    virtual ~DownloadArchivesJobCore();

    // Whether the repositories ask for .sha1 checks.
    virtual bool testChecksum() const = 0;
    virtual QString value(const QString &key) const = 0;
    // False when the core has no component of that name.
    virtual bool findComponent(const QString &name, Component *component) const = 0;
};

class DownloadArchivesJobPrivate;

// Downloads the components' archives one after another, each checked
// against its .sha1 when the repositories ask for it, and registers each
// file under its installer:// name. Any archive that cannot be had ends the
// job with DownloadError (or Canceled): never with success.
class DownloadArchivesJob : public RzJob
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    enum Error { DownloadError = 150278 };

    // The core is not owned and must outlive the job.
    explicit DownloadArchivesJob(DownloadArchivesJobCore *core, QObject *parent = nullptr);
    ~DownloadArchivesJob() override;

    // Pairs of target name ("installer://<component>/<archive>") and URL.
    void setArchivesToDownload(const QList<QPair<QString, QString>> &archives);

signals:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
    void downloadStatusChanged(const QString &status);

private slots:
    void registerFile();
    void downloadCanceled();
    void downloadFailed(const QString &error);
    void finishWithError(const QString &error);
    void fetchNextArchive();
    void fetchNextArchiveHash();
    void finishedHashDownload();
    void emitDownloadProgress(double progress);

protected:
    void doStart() override;
    void doCancel() override;
    void timerEvent(QTimerEvent *event) override;

private:
    friend class DownloadArchivesJobPrivate;
    std::unique_ptr<DownloadArchivesJobPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_DOWNLOADARCHIVESJOB_H
