#include "foundation/rzjob.h"

#include <QtCore/QDebug>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

class RzJobPrivate
{
public:
    int error = RzJob::NoError;
    QString errorString;
    int capabilities = 0;
    bool autoDelete = true;
    quint64 totalAmount = 100;
    quint64 processedAmount = 0;
    int timeout = -1;
    // Set when the job finishes, cleared by start: guards against a second
    // finish (a cancel after the end, a doCancel that finished the job itself)
    // and keeps a job cancelled before its queued start from starting.
    bool finished = false;
    bool startQueued = false; // one queued start serves any number of start calls
    QTimer timer; // repeating; runs only while someone waits with a timeout
};

RzJob::RzJob(QObject *parent)
    : QObject(parent)
    , d(new RzJobPrivate)
{
    static const int registered = qRegisterMetaType<RzJob *>("RzJob*");
    Q_UNUSED(registered)
    connect(&d->timer, &QTimer::timeout, this, &RzJob::cancel);
    connect(this, &RzJob::finished, this, &RzJob::onFinished);
}

RzJob::~RzJob() = default;

int RzJob::error() const
{
    return d->error;
}

void RzJob::setError(int error)
{
    d->error = error;
}

QString RzJob::errorString() const
{
    return d->errorString;
}

void RzJob::setErrorString(const QString &errorString)
{
    d->errorString = errorString;
}

int RzJob::capabilities() const
{
    return d->capabilities;
}

void RzJob::setCapabilities(int capabilities)
{
    d->capabilities = capabilities;
}

int RzJob::timeout() const
{
    return d->timeout;
}

void RzJob::setTimeout(int milliseconds)
{
    d->timeout = milliseconds;
}

bool RzJob::autoDelete() const
{
    return d->autoDelete;
}

void RzJob::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

quint64 RzJob::totalAmount() const
{
    return d->totalAmount;
}

quint64 RzJob::processedAmount() const
{
    return d->processedAmount;
}

void RzJob::setProcessedAmount(quint64 amount)
{
    if (d->processedAmount == amount)
        return;
    d->processedAmount = amount;
    emit progress(this, d->processedAmount, d->totalAmount);
}

bool RzJob::isFinished() const
{
    return d->finished;
}

void RzJob::start()
{
    // A new run begins without the outcome of the previous one.
    d->finished = false;
    d->error = NoError;
    d->errorString.clear();
    if (d->startQueued)
        return;
    d->startQueued = true;
    QMetaObject::invokeMethod(this, &RzJob::delayedStart, Qt::QueuedConnection);
}

void RzJob::delayedStart()
{
    d->startQueued = false;
    if (d->finished)
        return; // cancelled before the event loop got here
    doStart();
    emit started(this);
}

void RzJob::cancel()
{
    if (!(d->capabilities & Cancelable)) {
        qDebug().noquote() << "The current job cannot be canceled, missing \"Cancelable\" capability.";
        return;
    }
    if (d->finished)
        return;
    doCancel();
    if (d->finished)
        return; // doCancel finished the job with its own outcome
    if (d->error == NoError) {
        d->error = Canceled;
        d->errorString = tr("Canceled");
    }
    emitFinished();
}

void RzJob::emitFinished()
{
    if (d->finished)
        return;
    d->finished = true;
    emit finished(this);
}

void RzJob::emitFinishedWithError(int error, const QString &errorString)
{
    if (d->finished)
        return;
    d->error = error;
    d->errorString = errorString;
    emitFinished();
}

void RzJob::onFinished()
{
    d->timer.stop();
    if (d->autoDelete)
        deleteLater();
}

void RzJob::waitForFinished()
{
    if (d->finished)
        return;
    QEventLoop loop;
    connect(this, &RzJob::finished, &loop, &QEventLoop::quit);
    if (d->timeout < 0) {
        d->timer.stop();
    } else {
        d->timer.setInterval(d->timeout);
        d->timer.start();
    }
    loop.exec();
}
