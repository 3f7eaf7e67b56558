#ifndef RZLOCKFILE_P_H
#define RZLOCKFILE_P_H

#include <QtCore/QCoreApplication>
#include <QtCore/QString>

class RzLockFilePrivate
{
    Q_DECLARE_TR_FUNCTIONS(RzLockFile)

public:
    explicit RzLockFilePrivate(const QString &name) : fileName(name) {}

    // The system halves; each sets errorString where it fails.
    bool lock_sys();
    bool unlock_sys();

    QString errorString;
    QString fileName;
    int handle = -1; // open while locked
    bool locked = false;
};

#endif // RZLOCKFILE_P_H
