#ifndef RZLOCKFILE_H
#define RZLOCKFILE_H

#include <QtCore/QString>

#include <memory>

class RzLockFilePrivate;

// An exclusive lock file that holds its holder's process id. Nothing is
// touched before lock(); the lock goes with the process however it ends.
class RzLockFile
{
public:
    explicit RzLockFile(const QString &fileName);
    // Releases a lock still held.
    ~RzLockFile();

    // True when locked, also when it already was; false with errorString().
    bool lock();
    // Releases the lock and removes the file; true when not locked.
    bool unlock();
    QString errorString() const;

private:
    Q_DISABLE_COPY(RzLockFile)
    std::unique_ptr<RzLockFilePrivate> d;
};

#endif // RZLOCKFILE_H
