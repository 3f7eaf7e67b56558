#ifndef RZUPDATERTASK_H
#define RZUPDATERTASK_H

#include <QtCore/QObject>

#include <memory>

namespace RzUpdater {

class TaskPrivate;

// A named unit of work with run, stop, pause and resume requests, each
// checked against the task's state and capabilities. Requests that do not fit
// the state only log; refused ones report an error but leave the task alive.
class Task : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Task)

public:
    enum Capability { Pausable = 0x1, Stoppable = 0x2 };

    Task(const QString &name, int capabilities, QObject *parent = nullptr);
    ~Task() override;

    QString name() const;
    int capabilities() const;
    int errorCode() const;
    QString errorString() const;
    bool isStarted() const; // also while paused
    bool isPaused() const;
    bool isStopped() const;
    bool isFinished() const;
    int currentProgressValue() const;
    QString currentProgressText() const;
    // True by default: the task deletes itself after finishing, stopping or
    // reporting an error of its own.
    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

signals:
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &progressText);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

public slots:
    void run();
    void stop();
    void pause();
    void resume();

protected:
    virtual void doRun() = 0;
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

    // Nothing happens when the percent equals the current one.
    void reportProgress(int percent, const QString &text);
    void reportError(int code, const QString &text);
    void reportError(const QString &text); // code 5
    void reportDone();

private:
    std::unique_ptr<TaskPrivate> d;
};

} // namespace RzUpdater

#endif // RZUPDATERTASK_H
