/*
 * Puts state and capability checks in front of a subclass's doRun, doStop, doPause and doResume.
 * The public slots read and update the flags in TaskPrivate, call the matching hook and emit the
 * signal; the subclass answers through reportProgress, reportError and reportDone. A task runs
 * once: after a stop or a finish, run() only logs. With autoDelete on, the ending paths use
 * deleteLater(), so the object outlives the call that ended it.
 */
#include "foundation/rzupdatertask.h"

#include <QtCore/QDebug>

namespace RzUpdater {

// The started flag stays true during a pause, and stop() and reportDone() clear it. At most one of
// finished and stopped is set once the task is over.
class TaskPrivate
{
public:
    QString name;
    int capabilities = 0;
    int error = 0;
    QString errorString;
    bool started = false;
    bool finished = false;
    bool paused = false;
    bool stopped = false;
    int progressPercent = 0;
    QString progressText;
    bool autoDelete = true;
};

// Codes for errorCode() and the error signal, where 0 means no error. SubclassError is used when a
// subclass reports only a text.
enum TaskError { PauseError = 2, ResumeError = 3, StopError = 4, SubclassError = 5 };

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , d(new TaskPrivate)
{
    d->name = name;
    d->capabilities = capabilities;
}

Task::~Task() = default;

QString Task::name() const { return d->name; }
int Task::capabilities() const { return d->capabilities; }
int Task::errorCode() const { return d->error; }
QString Task::errorString() const { return d->errorString; }
bool Task::isStarted() const { return d->started; }
bool Task::isPaused() const { return d->paused; }
bool Task::isStopped() const { return d->stopped; }
bool Task::isFinished() const { return d->finished; }
int Task::currentProgressValue() const { return d->progressPercent; }
QString Task::currentProgressText() const { return d->progressText; }
bool Task::autoDelete() const { return d->autoDelete; }
void Task::setAutoDelete(bool autoDelete) { d->autoDelete = autoDelete; }

void Task::run()
{
    if (d->started) {
        qDebug().noquote() << "Trying to start an already started task";
        return;
    }
    // An ended task has started cleared again, so the check above lets it through and this one
    // keeps it from running twice.
    if (d->finished || d->stopped) {
        qDebug().noquote() << "Trying to start a finished or canceled task";
        return;
    }
    d->stopped = false;
    d->started = true;
    emit started();
    reportProgress(0, tr("%1 started").arg(d->name));
    // Comes last because doRun() may report done before it returns, and the flags must already say
    // started by then.
    doRun();
}

// A refused request is reported like an error, but the task goes on, so it
// must not be scheduled for deletion under its running work.
static void refuse(Task *task, TaskPrivate *d, int code, const QString &text)
{
    d->error = code;
    d->errorString = text;
    emit task->error(code, text);
}

void Task::stop()
{
    // Checked before the state, so a task without this capability reports StopError even when it
    // was never started.
    if (!(d->capabilities & Stoppable)) {
        refuse(this, d.get(), StopError, tr("%1 cannot be stopped").arg(d->name));
        return;
    }
    if (!d->started) {
        qDebug().noquote() << "Trying to stop an unstarted task";
        return;
    }
    if (d->finished || d->stopped) {
        qDebug().noquote() << "Trying to stop a finished or canceled task";
        return;
    }
    // The hook's answer becomes the flag. After a false the task still counts as started, so a
    // later stop() can try again.
    d->stopped = doStop();
    if (!d->stopped) {
        refuse(this, d.get(), StopError, tr("Cannot stop task %1").arg(d->name));
        return;
    }
    d->started = false;
    d->paused = false; // a stopped task is over, not waiting to be resumed
    emit stopped();
    if (d->autoDelete)
        deleteLater();
}

void Task::pause()
{
    if (!(d->capabilities & Pausable)) {
        refuse(this, d.get(), PauseError, tr("%1 cannot be paused").arg(d->name));
        return;
    }
    if (!d->started) {
        qDebug().noquote() << "Trying to pause an unstarted task";
        return;
    }
    if (d->finished || d->stopped) {
        qDebug().noquote() << "Trying to pause a finished or canceled task";
        return;
    }
    d->paused = doPause();
    if (!d->paused) {
        refuse(this, d.get(), PauseError, tr("Cannot pause task %1").arg(d->name));
        return;
    }
    d->stopped = false;
    emit paused();
}

void Task::resume()
{
    // No capability check is needed here, since paused becomes true only in pause(), which has
    // made that check.
    if (!d->paused) {
        qDebug().noquote() << "Trying to resume an unpaused task";
        return;
    }
    // A failed resume leaves paused set, so the request can be repeated.
    if (!doResume()) {
        refuse(this, d.get(), ResumeError, tr("Cannot resume task %1").arg(d->name));
        return;
    }
    d->started = true;
    d->finished = false;
    d->paused = false;
    d->stopped = false;
    emit resumed();
}

void Task::reportProgress(int percent, const QString &text)
{
    if (d->progressPercent == percent)
        return;
    d->progressPercent = percent;
    d->progressText = text;
    emit progressValue(percent);
    emit progressText(text);
}

void Task::reportError(int code, const QString &text)
{
    d->error = code;
    d->errorString = text;
    emit error(code, text);
    if (d->autoDelete)
        deleteLater();
}

void Task::reportError(const QString &text)
{
    reportError(SubclassError, text);
}

void Task::reportDone()
{
    // Goes out before the flags change, so a directly connected receiver of the 100 percent still
    // sees isFinished() as false.
    reportProgress(100, tr("%1 done").arg(d->name));
    d->finished = true;
    d->started = false;
    d->paused = false;
    d->stopped = false;
    // Drops what an earlier refused request left behind: a refused pause stores code 2, and a task
    // that ends well must show 0.
    d->error = 0;
    d->errorString.clear();
    emit finished();
    if (d->autoDelete)
        deleteLater();
}

} // namespace RzUpdater
