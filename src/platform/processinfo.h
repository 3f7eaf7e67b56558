#ifndef RZUPDATER_PROCESSINFO_H
#define RZUPDATER_PROCESSINFO_H

#include <QtCore/QList>
#include <QtCore/QString>

namespace RzUpdater {

// One running process: its id and the full path of its executable image.
struct ProcessInfo
{
    quint32 id = 0;
    QString name;
};

// Every running process whose image could be read, in ascending id order.
// procRoot is where the process table is read from; tests point it at a tree
// of their own.
QList<ProcessInfo> listRunningProcesses(const QString &procRoot = QStringLiteral("/proc"));

// Whether a process of that image answers to name: the image path itself (in
// either separator form), its file name, or its absolute path. Paths compare
// case-sensitively here.
bool processImageMatches(const QString &imagePath, const QString &name);

enum class CloseResult {
    Closed,      // ended within the time after it was asked to
    Terminated,  // had to be killed, and is gone
    Failed       // could not be asked or killed, or is still running
};

// Asks the process to end, waits up to msecs (-1: without limit), then kills
// it. A process whose id now belongs to another image is left alone and
// counts as closed: the one that was meant has ended.
CloseResult closeOrTerminateProcess(const ProcessInfo &process, int msecs);

} // namespace RzUpdater

#endif // RZUPDATER_PROCESSINFO_H
