/*
 * Passes each change to one process-wide observer, when set, in the thread that calls notify().
 */
#include "platform/shellnotifier.h"

#include <QtCore/QMutex>

namespace Varnix {
namespace ShellNotifier {

namespace {
QMutex s_mutex;
Observer s_observer;
} // namespace

void notify(Change change, const QString &path)
{
    // Called through a copy, outside the mutex, so an observer may itself call setObserver().
    Observer observer;
    {
        QMutexLocker locker(&s_mutex);
        observer = s_observer;
    }
    if (observer)
        observer(change, path);
}

void setObserver(const Observer &observer)
{
    QMutexLocker locker(&s_mutex);
    s_observer = observer;
}

} // namespace ShellNotifier
} // namespace Varnix
