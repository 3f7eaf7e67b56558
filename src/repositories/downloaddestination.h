#ifndef RZUPDATER_DOWNLOADDESTINATION_H
#define RZUPDATER_DOWNLOADDESTINATION_H

#include <QtCore/QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace RzUpdater {

// The local file a downloader writes: a temporary file unless a name was
// set. A failed download gives it up, a completed one keeps it under its
// final name.
class DownloadDestination
{
    Q_DISABLE_COPY(DownloadDestination)

public:
    DownloadDestination();
    ~DownloadDestination();

    // The name set, or that of the file kept; empty after a failure.
    QString fileName() const;
    void setFileName(const QString &name);

    // Creates (or truncates) the file; on failure file() tells its name
    // and the reason.
    bool open();
    QFile *file() const; // the file being written, or null

    // Writes all of data; false when the file takes less.
    bool write(const char *data, qint64 size);
    // Hands buffered bytes to the disk, where a full disk shows at the end.
    bool flush();

    // Closes the file, which must be open, and keeps it.
    void keep();
    // Lets go of the file (a temporary one is removed) and forgets the name.
    void discard();
    // Closes the file; with removeKept, the named or kept file goes too.
    void close(bool removeKept);

private:
    std::unique_ptr<QFile> m_file; // a QTemporaryFile unless a name was set
    QString m_fileName;
};

} // namespace RzUpdater

#endif // RZUPDATER_DOWNLOADDESTINATION_H
