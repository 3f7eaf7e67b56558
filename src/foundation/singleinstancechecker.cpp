#include "foundation/singleinstancechecker.h"

#include "platform/processinfo.h"
#include "platform/rzlockfile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>

#include <algorithm>

class SingleInstanceCheckerPrivate
{
public:
    explicit SingleInstanceCheckerPrivate(const QString &path) : lockFile(path) {}
    RzLockFile lockFile;
};

SingleInstanceChecker::SingleInstanceChecker(const QString &lockFilePath)
    : d(std::make_unique<SingleInstanceCheckerPrivate>(lockFilePath))
{
}

SingleInstanceChecker::~SingleInstanceChecker()
{
    if (!d->lockFile.unlock())
        qWarning().noquote() << d->lockFile.errorString();
}

bool SingleInstanceChecker::isRunning(Conditions conditions)
{
    if (conditions.testFlag(ProcessListCondition)) {
        const QList<RzUpdater::ProcessInfo> processes = RzUpdater::listRunningProcesses();
        // Our own image as the process list names it, so that both sides of
        // the comparison are read the same way.
        const quint32 self = quint32(QCoreApplication::applicationPid());
        const auto own = std::find_if(processes.cbegin(), processes.cend(),
            [self](const RzUpdater::ProcessInfo &process) { return process.id == self; });
        const QString image = own != processes.cend() ? own->name
                                                      : QCoreApplication::applicationFilePath();
        // Another installation of the same program under another path is no
        // second instance of this one.
        const auto count = std::count_if(processes.cbegin(), processes.cend(),
            [&image](const RzUpdater::ProcessInfo &process) { return process.name == image; });
        return count > 1;
    }
    if (conditions.testFlag(LockFileCondition)) {
        if (d->lockFile.lock())
            return false;
        qWarning().noquote() << d->lockFile.errorString();
        return true;
    }
    return false;
}
