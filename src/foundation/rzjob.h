#ifndef RZJOB_H
#define RZJOB_H

#include <QtCore/QObject>

#include <memory>

class RzJobPrivate;

// Base of asynchronous work on the event loop of the job's thread. A job is
// started through the event loop, reports progress, can be cancelled and
// waited for, and finishes exactly once per start with an error code and text.
class RzJob : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RzJob)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

public:
    enum Capability { Cancelable = 0x1 };
    enum JobError { NoError = 0, Canceled = 1 }; // larger codes belong to subclasses

    explicit RzJob(QObject *parent = nullptr);
    ~RzJob() override;

    int error() const;
    QString errorString() const;
    int capabilities() const;
    // Milliseconds that waitForFinished waits before cancelling; negative: no limit.
    int timeout() const;
    void setTimeout(int milliseconds);
    // True by default: the job schedules its own deletion when it finishes.
    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);
    quint64 totalAmount() const;
    quint64 processedAmount() const;
    bool isFinished() const;

    // Runs a nested event loop until the job finishes. With a timeout, the
    // job is cancelled after each interval without a finish.
    void waitForFinished();

signals:
    void started(RzJob *job);
    void finished(RzJob *job);
    void infoMessage(RzJob *job, const QString &message);
    void progress(RzJob *job, quint64 processed, quint64 total);

public slots:
    // Queues the start; doStart runs once control is back in the event loop.
    void start();
    void cancel();

protected:
    virtual void doStart() = 0;
    virtual void doCancel() = 0;

    void setError(int error);
    void setErrorString(const QString &errorString);
    void setCapabilities(int capabilities);
    void setProcessedAmount(quint64 amount);

    // Each finishes the job; a job that has already finished stays as it was.
    void emitFinished();
    void emitFinishedWithError(int error, const QString &errorString);

private slots:
    void onFinished();
    void delayedStart();

private:
    std::unique_ptr<RzJobPrivate> d;
};

#endif // RZJOB_H
