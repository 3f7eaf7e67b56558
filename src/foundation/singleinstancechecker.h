#ifndef SINGLEINSTANCECHECKER_H
#define SINGLEINSTANCECHECKER_H

#include <QtCore/QFlags>
#include <QtCore/QString>

#include <memory>

class SingleInstanceCheckerPrivate;

// Tells whether another instance of this program works already: by a lock
// file, and by the list of running processes.
class SingleInstanceChecker
{
public:
    enum Condition {
        LockFileCondition = 1,   // another instance holds the lock file
        ProcessListCondition = 2 // more than one running process has this image
    };
    Q_DECLARE_FLAGS(Conditions, Condition)

    explicit SingleInstanceChecker(const QString &lockFilePath);
    // Releases the lock taken by isRunning().
    ~SingleInstanceChecker();

    // With ProcessListCondition answers by the process list alone; else with
    // LockFileCondition by trying the lock, which is then held until the
    // checker goes.
    bool isRunning(Conditions conditions);

private:
    Q_DISABLE_COPY(SingleInstanceChecker)
    std::unique_ptr<SingleInstanceCheckerPrivate> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleInstanceChecker::Conditions)

#endif // SINGLEINSTANCECHECKER_H
