#ifndef VARNIX_METAARCHIVESTASK_H
#define VARNIX_METAARCHIVESTASK_H

#include "repositories/abstracttask.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace Varnix {

// One meta archive to unpack into its repository's folder.
struct MetaArchive
{
    QString archive; // the 7z file
    QString folder;  // unpacked below it
    // An archive of a local repository is read where it lies, its checksum
    // tested, and kept under this name too (linked, else copied); empty: a
    // downloaded file, whose download did all that.
    QString keptAs;
    QByteArray checksum; // expected lower-case hex SHA-1 of a local one; empty: untested
    QString source;      // the URL it was listed under, for messages
};

// Unpacks many meta archives on the pool, several at once, and reports the
// share done as progress (0 to 100). The first failure stops it: a local
// archive that cannot be read, copied or whose checksum differs reaches the
// waiting side as a TaskException, one that cannot be unpacked as an
// UnzipArchiveException. A cancel lets the archives being unpacked finish
// and starts no other.
class MetaArchivesTask : public AbstractTask<void>
{
    Q_OBJECT
    Q_DISABLE_COPY(MetaArchivesTask)

public:
    explicit MetaArchivesTask(const QVector<MetaArchive> &archives);
    ~MetaArchivesTask() override;

    void doTask(QFutureInterface<void> &fi) override;

private:
    QVector<MetaArchive> m_archives;
};

} // namespace Varnix

#endif // VARNIX_METAARCHIVESTASK_H
