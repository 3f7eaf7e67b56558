#ifndef VARNIX_UNZIPTASK_H
#define VARNIX_UNZIPTASK_H

#include "repositories/abstracttask.h"

#include <QtCore/QString>

namespace Varnix {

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
