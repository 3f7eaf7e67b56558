#include "platform/deferredrename.h"

#include "platform/sysutils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace Varnix {
namespace Platform {

namespace {

bool failed(int errorNumber, QString *errorString)
{
    if (errorString)
        *errorString = RzUpdater::errnoText(errorNumber);
    return false;
}

} // namespace

// rename(2) swaps the directory entry: a running executable or an open file
// keeps its old inode, so nothing needs to wait.
bool replaceFileWhenFree(const QString &newFile, const QString &target, QString *errorString)
{
    int errorNumber = 0;
    if (!renameReplacing(newFile, target, &errorNumber))
        return failed(errorNumber, errorString);
    return true;
}

bool removeFileWhenFree(const QString &file, QString *errorString)
{
    int errorNumber = 0;
    if (!removeFile(file, &errorNumber) && errorNumber != ENOENT)
        return failed(errorNumber, errorString);
    return true;
}

bool startAfterProcessEnded(qint64 pid, const QString &program, const QStringList &arguments,
    int timeoutSeconds, qint64 *waiterId)
{
    // The script is constant; the process id, the bound and the command
    // arrive as positional parameters and are never part of its text.
    static const QString waiter = QStringLiteral(
        "pid=$1; n=$2; shift 2; "
        "while [ \"$n\" -gt 0 ] && kill -0 \"$pid\" 2>/dev/null; do sleep 1; n=$((n-1)); done; "
        "kill -0 \"$pid\" 2>/dev/null && exit 1; "
        "exec \"$@\"");
    QStringList shellArguments = { QStringLiteral("-c"), waiter, QStringLiteral("vnx-restart"),
        QString::number(pid), QString::number(qMax(0, timeoutSeconds)), program };
    shellArguments += arguments;
    return startDetached(QStringLiteral("/bin/sh"), shellArguments, QDir::rootPath(), waiterId);
}

} // namespace Platform
} // namespace Varnix
