#ifndef VARNIX_EXTRACTARCHIVEOPERATION_H
#define VARNIX_EXTRACTARCHIVEOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>
#include <QtCore/QThread>

namespace Varnix {

// Unpacks one archive (a file or an installer:// path) into a directory on a
// pool thread. Every path it creates is kept in the value "files" (newest
// first) for undo; files it overwrites are moved aside while it runs and put
// back when it fails.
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

public:
    class Callback;
    class Runnable;
    class Receiver;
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
