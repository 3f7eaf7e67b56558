// "lock <file>": takes the lock file and prints "locked" or the error text.
// "check <file>": asks the single-instance checker and prints its answers.
// Either way it then holds on until its standard input closes.
#include "platform/rzlockfile.h"
#include "foundation/singleinstancechecker.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <cstdio>
#include <iostream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString file = QFile::decodeName(argv[2]);

    RzLockFile lockFile(file);
    SingleInstanceChecker checker(file);
    if (mode == QLatin1String("lock")) {
        if (lockFile.lock())
            std::printf("locked\n");
        else
            std::printf("failed: %s\n", qPrintable(lockFile.errorString()));
    } else {
        const bool lock = checker.isRunning(SingleInstanceChecker::LockFileCondition);
        const bool list = checker.isRunning(SingleInstanceChecker::ProcessListCondition);
        std::printf("lock=%d list=%d\n", int(lock), int(list));
    }
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
