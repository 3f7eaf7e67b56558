#ifndef VARNIX_EXTRACTARCHIVEOPERATION_H
#define VARNIX_EXTRACTARCHIVEOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QThread>

namespace Varnix {

// Unpacks one archive (a file or an installer:// path) into a directory on a
// pool thread. Every path it creates is kept in the value "files" (newest
// first) for undo. Files it overwrites are moved aside and put back when it
// fails or is undone; the run that performed it drops those backups once it
// has committed, and an object that goes drops what is left.
class ExtractArchiveOperation : public QObject, public Operation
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
    // The run has committed: undo now means uninstalling, which does not
    // bring back what the extraction replaced.
    void dropRollbackBackups();

public:
    class Callback;
    class Runnable;
    class Receiver;

private:
    // Puts overwritten entries back, newest backup first, and lists the
    // paths restored; false with an error set when one could not be. A
    // backup that cannot be restored stays on disk.
    bool restoreBackups(const QList<QPair<QString, QString>> &backups, QStringList *restored);
    // The last step of undo: restores the backups kept since perform.
    bool undoBackups();

    // (overwritten path, its backup), in the order they were moved aside.
    QList<QPair<QString, QString>> m_backups;
};

// Removes the paths an extraction created, newest first, off the caller's
// thread.
class WorkerThread : public QThread
{
    Q_OBJECT

public:
    WorkerThread(ExtractArchiveOperation *op, const QStringList &files, QObject *parent = nullptr);

    void run() override;

signals:
    void currentFileChanged(const QString &filename);
    void progressChanged(double);

private:
    QStringList m_files;
    ExtractArchiveOperation *m_op; // not owned
};

} // namespace Varnix

#endif // VARNIX_EXTRACTARCHIVEOPERATION_H
