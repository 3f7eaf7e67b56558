#ifndef VARNIX_EXTRACTARCHIVEOPERATION_P_H
#define VARNIX_EXTRACTARCHIVEOPERATION_P_H

#include "operations/extractarchiveoperation.h"
#include "archive/lib7z.h"
#include "core/packagemanagercore.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QRunnable>
#include <QtCore/QSet>

namespace Varnix {

// Backs files up before they are overwritten, reports paths and progress,
// and turns the core's cancel or failure into a stop of the extraction.
class ExtractArchiveOperation::Callback : public QObject, public Lib7z::ExtractCallback
{
    Q_OBJECT

public:
    using BackupFiles = QList<KeptBackup>;

    BackupFiles backupFiles() const { return m_backupFiles; }
    // Whether backup holds an item this extraction wrote itself (an archive
    // that names one path twice): nothing a rollback needs.
    bool isOwnBackup(const QString &backup) const { return m_ownBackups.contains(backup); }
    // Folders that were there before the extraction (absolute, cleaned).
    void setExistingFolders(const QSet<QString> &folders);
    // What an extraction elsewhere (the elevated server's) moved aside.
    void addBackups(const BackupFiles &backups, const QSet<QString> &own);
    Lib7z::HRESULT state() const { return m_state.loadAcquire(); }
    // The folder from which the files to back up are reached.
    void setRoot(const QString &root) { m_root = root; }
    QString root() const { return m_root; }

    bool prepareTarget(const QString &filename) override;
    void reportCreatedPath(const QString &path) override;
    Lib7z::HRESULT reportProgress(quint64 completed, quint64 total) override;
    QString trustedRoot() const override { return m_root; }

signals:
    void currentFileChanged(const QString &filename);
    void progressChanged(double progress);

public slots:
    void statusChanged(Varnix::PackageManagerCore::Status status);

private:
    // Written from the perform thread, read on the extraction thread.
    QAtomicInt m_state = Lib7z::S_OK;
    BackupFiles m_backupFiles;
    QSet<QString> m_ownBackups;
    QSet<QString> m_existingFolders;
    QSet<QString> m_reportedPaths; // cleaned; on the extraction thread only
    QString m_root;
};

class ExtractArchiveOperation::Runnable : public QObject, public QRunnable
{
    Q_OBJECT

public:
    Runnable(const QString &archivePath, const QString &targetDirectory, Callback *callback)
        : m_archivePath(archivePath), m_targetDirectory(targetDirectory), m_callback(callback) {}

    // While the remote client is active, the elevated server extracts.
    void run() override;
    // Extracts archive, which stands for the archive path, here.
    void extract(QIODevice *archive);
    QString openFailure(const QString &reason) const;

signals:
    void finished(bool success, const QString &errorString);

private:
    QString m_archivePath;
    QString m_targetDirectory;
    Callback *m_callback; // not owned
};

// Every folder at or below directory as it is now, links not followed.
QSet<QString> foldersBelow(const QString &directory);

class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT

public:
    bool success() const { return m_success; }
    QString errorString() const { return m_errorString; }

public slots:
    void runnableFinished(bool ok, const QString &msg)
    {
        m_success = ok;
        m_errorString = msg;
        emit finished();
    }

signals:
    void finished();

private:
    bool m_success = false;
    QString m_errorString;
};

} // namespace Varnix

#endif // VARNIX_EXTRACTARCHIVEOPERATION_P_H
