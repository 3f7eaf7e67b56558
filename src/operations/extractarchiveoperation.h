#ifndef VARNIX_EXTRACTARCHIVEOPERATION_H
#define VARNIX_EXTRACTARCHIVEOPERATION_H

#include "operations/rollbackbackups.h"
#include "operations/updateoperation.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QThread>

namespace Varnix {

// An entry moved aside and the name it was moved to. The backup's device
// and inode, taken right after the move, tell whether that name still holds
// it: a later step may have put something else there.
// Both are reached from root without following a link (see linksafe.h).
struct KeptBackup
{
    QString root;
    QString path;
    QString backup;
    quint64 device = 0;
    quint64 inode = 0;

    bool backupIsOurs() const;
};

// Unpacks one archive (a file or an installer:// path) into a directory on a
// pool thread. Below the installation's target (or, outside it, below the
// directory) a link is only ever moved or removed as the link: nothing is
// reached through one. Every path it creates is kept in the value "files" (newest
// first) for undo. Files it overwrites are moved aside and put back when it
// fails or is undone; the run that performed it drops those backups once it
// has committed, and an object that goes drops what is left. An undo that a
// run may still take back moves the extracted entries aside in the same way
// instead of deleting them.
class ExtractArchiveOperation : public QObject, public Operation, public RollbackBackups
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)

public:
    ExtractArchiveOperation();
    ~ExtractArchiveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

signals:
    void outputTextChanged(const QString &progress);
    void progressChanged(double);

public slots:
    void fileFinished(const QString &progress);

public:
    // The run has committed: undo now means uninstalling, which does not
    // bring back what the extraction replaced. What a kept undo moved aside
    // goes too.
    void dropRollbackBackups() override;
    // A rollback could not undo this operation: forgets the backups without
    // touching them, so that they stay on disk, as they would for a run that
    // was killed.
    void releaseRollbackBackups() override;
    // The next undo moves the entries aside instead of deleting them, so
    // that restoreUndone() can put them back until the run commits.
    void keepUndoneUntilCommit() override;
    // Puts back, as they were, the entries a kept undo moved aside, and ends
    // the keeping. False with an error set when one could not be; its
    // backup then stays on disk.
    bool restoreUndone() override;

    class Callback;
    class Runnable;
    class Receiver;

private:
    // Puts overwritten entries back, newest backup first, and lists the
    // paths restored; false with an error set when one could not be (with
    // missingFails, also when a backup is gone or was replaced). A backup
    // that cannot be restored stays on disk.
    bool restoreBackups(const QList<KeptBackup> &backups, QStringList *restored,
        bool missingFails = false);
    // The last step of undo: restores the backups kept since perform.
    bool undoBackups();
    // Puts the paths perform collected at the front of "files", newest first.
    void storeCreatedFiles();
    // The folder from which every path of this operation is reached.
    QString linkSafeRoot() const;

    // Overwritten paths and their backups, in the order they were moved aside.
    QList<KeptBackup> m_backups;
    bool m_keepUndone = false;
    // Extracted paths and their backups of a kept undo, in the order moved aside;
    // children come before the folder that holds them.
    QList<KeptBackup> m_undone;
    // The paths among them that were folders: their backups hold the rest.
    QSet<QString> m_undoneFolders;
    // While perform runs, the paths it creates, oldest first: they reach
    // "files" in one step at its end, as a list rebuilt per path would cost
    // the square of their number.
    QStringList m_created;
    bool m_collecting = false;
};

// Removes the paths an extraction created, newest first, off the caller's
// thread; or, given movedAside, moves them aside and lists them in it. A
// folder is moved only while it holds nothing but what was moved aside in
// it, since a removal would leave it, too.
class WorkerThread : public QThread
{
    Q_OBJECT

public:
    WorkerThread(ExtractArchiveOperation *op, const QString &root, const QStringList &files,
        QList<KeptBackup> *movedAside = nullptr, QObject *parent = nullptr);

    void run() override;
    // Why entries could not be moved aside; they stayed where they were.
    QStringList failures() const { return m_failures; }

signals:
    void currentFileChanged(const QString &filename);
    void progressChanged(double);

private:
    void keepAside(const QString &file);

    QString m_root;
    QStringList m_files;
    ExtractArchiveOperation *m_op; // not owned
    QList<KeptBackup> *m_movedAside; // not owned
    QSet<QString> m_backups; // of this run, cleaned
    QStringList m_failures;
};

} // namespace Varnix

#endif // VARNIX_EXTRACTARCHIVEOPERATION_H
