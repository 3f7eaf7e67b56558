#ifndef VARNIX_UNZIPTASK_H
#define VARNIX_UNZIPTASK_H

#include "repositories/abstracttask.h"

#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Varnix {

// Extracts the opened 7z archive into a folder; a failure throws an
// UnzipArchiveException that names the archive.
void unzipArchive(QFile *archive, const QString &targetDirectory);

// Extracts one 7z archive into a folder on a pool thread; a failure reaches
// the waiting side as an UnzipArchiveException.
class UnzipArchiveTask : public AbstractTask<void>
{
    Q_OBJECT
    Q_DISABLE_COPY(UnzipArchiveTask)

public:
    UnzipArchiveTask(const QString &archive, const QString &target);
    ~UnzipArchiveTask() override;

    void doTask(QFutureInterface<void> &fi) override;

private:
    QString m_archive;
    QString m_targetDirectory;
};

} // namespace Varnix

#endif // VARNIX_UNZIPTASK_H
