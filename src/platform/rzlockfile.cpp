/*
 * Keeps the locked state and error text around the system half, so that a repeated lock() or
 * unlock() succeeds without another system call.
 */
#include "platform/rzlockfile.h"
#include "platform/rzlockfile_p.h"

#include <QtCore/QDebug>

RzLockFile::RzLockFile(const QString &fileName)
    : d(std::make_unique<RzLockFilePrivate>(fileName))
{
}

RzLockFile::~RzLockFile()
{
    if (!unlock())
        qWarning().noquote() << d->errorString;
}

bool RzLockFile::lock()
{
    if (d->locked)
        return true;
    d->errorString.clear();
    d->locked = d->lock_sys();
    return d->locked;
}

bool RzLockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked)
        return true;
    // A failed release leaves locked set, so unlock() can be tried again.
    d->locked = !d->unlock_sys();
    return !d->locked;
}

QString RzLockFile::errorString() const
{
    return d->errorString;
}
