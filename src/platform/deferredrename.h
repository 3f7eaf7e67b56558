#ifndef VARNIX_DEFERREDRENAME_H
#define VARNIX_DEFERREDRENAME_H

#include <QtCore/QString>
#include <QtCore/QStringList>

// Replacing and removing files that the running program still uses: its own
// executable and the data file it reads. Where the system allows that while
// the files are in use, it happens at once; elsewhere a process started here
// finishes it after this one has ended.
namespace Varnix {
namespace Platform {

// Puts newFile in the place of target, replacing what is there without
// deleting it first. False with the reason when that cannot be done.
bool replaceFileWhenFree(const QString &newFile, const QString &target,
    QString *errorString = nullptr);

// Removes a file that a running program may still use. False with the
// reason when it cannot be removed.
bool removeFileWhenFree(const QString &file, QString *errorString = nullptr);

// Starts program with arguments, detached, once the process pid has ended.
// The waiting process gets every path as an argument and gives up after
// timeoutSeconds, starting nothing. Returns whether it started; its process
// id goes to waiterId when asked.
bool startAfterProcessEnded(qint64 pid, const QString &program, const QStringList &arguments,
    int timeoutSeconds, qint64 *waiterId = nullptr);

} // namespace Platform
} // namespace Varnix

#endif // VARNIX_DEFERREDRENAME_H
