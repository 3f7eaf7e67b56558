/*
 * Forwards each process call to the elevated server if connectToServer() succeeds, and otherwise
 * to a QProcess held here. Forwarded calls take the lock exclusively, so one request at a time
 * uses the connection. Signals come by two routes: the local process's are connected straight
 * through, while a remote one's are fetched by processSignals(), on a timer, and emitted from the
 * records. Long waits and large transfers are cut into pieces, and cancel() combines the public
 * calls to end a process.
 */
#include "remote/qprocesswrapper.h"

#include "foundation/errors.h"
#include "foundation/utils.h"

#include <QtCore/QDebug>

#include <QtCore/QElapsedTimer>
#include <QtCore/QReadWriteLock>
#include <QtCore/QThread>
#include <QtCore/QTimer>

namespace Varnix {

namespace {
constexpr int PollInterval = 250;
// A remote wait is cut into slices, so that a cancel from another thread
// gets the connection between two of them.
constexpr int WaitSlice = 100;
// Milliseconds that cancel() gives the process to end before it calls kill().
constexpr int CancelWait = 10000;
}

// Both halves exist in every wrapper: the QProcess is built even if all calls go to the server,
// and the timer runs even if none do.
class QProcessWrapperPrivate
{
public:
    QTimer timer;
    QProcess process;
    QReadWriteLock lock; // not recursive; exclusive for forwarded calls, shared for the poll
};

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(QLatin1String(Protocol::Type::Process), parent)
    , d(new QProcessWrapperPrivate)
{
    // Registered so that these types can be passed as signal arguments through queued connections.
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
    qRegisterMetaType<QProcess::ProcessState>();

    d->timer.start(PollInterval);
    // The timer needs an event loop in this object's thread; without one, remote signals appear
    // only when processSignals() is called directly.
    connect(&d->timer, &QTimer::timeout, this, &QProcessWrapper::processSignals);

    QProcess *process = &d->process;
    connect(process, &QProcess::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(process, &QProcess::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(process, &QProcess::readChannelFinished, this, &QProcessWrapper::readChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(process, &QProcess::readyReadStandardOutput, this,
        &QProcessWrapper::readyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
        &QProcessWrapper::readyReadStandardError);
    // One finish is emitted through both overloads, the one with the exit code alone first, in the
    // same order as processSignals() uses for a remote process.
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [this](int exitCode, QProcess::ExitStatus exitStatus) {
            emit finished(exitCode);
            emit finished(exitCode, exitStatus);
        });
    connect(process, &QProcess::readyRead, this, &QProcessWrapper::readyRead);
    connect(process, &QProcess::started, this, &QProcessWrapper::started);
    connect(process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);
}

QProcessWrapper::~QProcessWrapper()
{
    d->timer.stop();
    d.reset();
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *processId)
{
    // This wrapper only carries the request and lives no longer than the call, so its signals are
    // fetched by hand below instead of by the timer. The process id is optional and is written
    // only if the caller gave a pointer.
    QProcessWrapper wrapper;
    if (wrapper.connectToServer()) {
        const auto reply = wrapper.callRemoteMethodPair<bool, qint64>(
            QLatin1String(Protocol::Process::startDetached), program, arguments, workingDirectory);
        if (processId)
            *processId = reply.second;
        wrapper.processSignals();
        return reply.first;
    }
    return launchDetachedProcess(program, arguments, workingDirectory, processId);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QString());
}

// The first argument is the call for the local QProcess, the second the protocol's text for it,
// and the rest are the values to send; ## drops the comma if there are none. The values are
// evaluated with the lock held, so they must not call a forwarding method of this wrapper: the
// lock is not recursive and the thread would block itself.
#define VNX_FORWARD_VOID(call, command, ...) \
    if (connectToServer()) { \
        QWriteLocker locker(&d->lock); \
        sendCommand(QLatin1String(command), ##__VA_ARGS__); \
    } else { \
        d->process.call; \
    }

// Both branches return, so this must be the last thing in a method. The type given is the one that
// travels, such as qint32 for exitCode(), and it must convert implicitly to the method's own
// result.
#define VNX_FORWARD_RESULT(type, call, command, ...) \
    if (connectToServer()) { \
        QWriteLocker locker(&d->lock); \
        return callRemoteMethod<type>(QLatin1String(command), ##__VA_ARGS__); \
    } \
    return d->process.call;

void QProcessWrapper::closeWriteChannel()
{
    VNX_FORWARD_VOID(closeWriteChannel(), Protocol::Process::closeWriteChannel)
}

void QProcessWrapper::kill()
{
    VNX_FORWARD_VOID(kill(), Protocol::Process::kill)
}

void QProcessWrapper::terminate()
{
    VNX_FORWARD_VOID(terminate(), Protocol::Process::terminate)
}

void QProcessWrapper::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    // Enums and flags travel as qint32, which has the same width for both peers.
    VNX_FORWARD_VOID(setProcessChannelMode(mode), Protocol::Process::setProcessChannelMode, qint32(mode))
}

void QProcessWrapper::setWorkingDirectory(const QString &directory)
{
    VNX_FORWARD_VOID(setWorkingDirectory(directory), Protocol::Process::setWorkingDirectory, directory)
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    VNX_FORWARD_VOID(setEnvironment(environment), Protocol::Process::setEnvironment, environment)
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
    QIODevice::OpenMode mode)
{
    VNX_FORWARD_VOID(start(program, arguments, mode), Protocol::Process::start3, program, arguments,
        qint32(mode))
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    // Unlike waitForFinished(), this is a single request that keeps the lock for the whole wait,
    // so other threads' forwarded calls queue behind it and polls are skipped.
    VNX_FORWARD_RESULT(bool, waitForStarted(msecs), Protocol::Process::waitForStarted, qint32(msecs))
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    // The remote wait repeats short requests until the process finishes, is found not running, or
    // the time is up. A negative msecs sets no limit, and an exception from a request leaves
    // through the locker, which frees the lock.
    if (!connectToServer())
        return d->process.waitForFinished(msecs);

    QElapsedTimer stopwatch;
    stopwatch.start();
    for (;;) {
        {
            QWriteLocker locker(&d->lock);
            qint64 slice = WaitSlice;
            // Cuts the last slice to the time left: with msecs 250 and 200 ms gone, 50 remains.
            // Past the deadline the bound gives 0 and not a negative value, which would mean
            // waiting without limit.
            if (msecs >= 0)
                slice = qBound<qint64>(0, msecs - stopwatch.elapsed(), slice);
            // Asked before the wait: a process that ends after this answer
            // is reported by the wait, or by the next slice's.
            const auto before = QProcess::ProcessState(
                callRemoteMethod<qint32>(QLatin1String(Protocol::Process::state)));
            if (callRemoteMethod<bool>(QLatin1String(Protocol::Process::waitForFinished), qint32(slice)))
                return true;
            // Not running and no finish left to report: nothing to wait for.
            if (before == QProcess::NotRunning)
                return false;
            // Tested after the request, so msecs of 0 still asks the server once.
            if (msecs >= 0 && stopwatch.elapsed() >= msecs)
                return false;
        }
        // The locker's block has ended, so here another thread can take the lock for its kill() or
        // terminate().
        QThread::yieldCurrentThread();
    }
}

QProcess::ProcessState QProcessWrapper::state()
{
    // Written out because the macro's plain return cannot turn the qint32 reply into an enum;
    // exitStatus() does the same.
    if (connectToServer()) {
        QWriteLocker locker(&d->lock);
        return QProcess::ProcessState(callRemoteMethod<qint32>(QLatin1String(Protocol::Process::state)));
    }
    return d->process.state();
}

int QProcessWrapper::exitCode()
{
    VNX_FORWARD_RESULT(qint32, exitCode(), Protocol::Process::exitCode)
}

QProcess::ExitStatus QProcessWrapper::exitStatus()
{
    if (connectToServer()) {
        QWriteLocker locker(&d->lock);
        return QProcess::ExitStatus(
            callRemoteMethod<qint32>(QLatin1String(Protocol::Process::exitStatus)));
    }
    return d->process.exitStatus();
}

QString QProcessWrapper::errorString()
{
    VNX_FORWARD_RESULT(QString, errorString(), Protocol::Process::errorString)
}

QByteArray QProcessWrapper::readAll()
{
    // The lock is left to readAllRemotely(); taking it here as well would block this thread for
    // good.
    if (connectToServer())
        return readAllRemotely(QLatin1String(Protocol::Process::readAll));
    return d->process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    if (connectToServer())
        return readAllRemotely(QLatin1String(Protocol::Process::readAllStandardOutput));
    return d->process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    if (connectToServer())
        return readAllRemotely(QLatin1String(Protocol::Process::readAllStandardError));
    return d->process.readAllStandardError();
}

QByteArray QProcessWrapper::readAllRemotely(const QString &command)
{
    // The server hands over a bounded piece per request; a full piece means
    // more may be waiting.
    QWriteLocker locker(&d->lock);
    QByteArray all;
    for (;;) {
        // With 40 MiB waiting, the pieces are 16, 16 and 8 MiB, and the short one ends the loop.
        // Exactly 32 MiB takes a third, empty piece. The lock is kept throughout, so another
        // thread's read cannot take a piece from the middle.
        const QByteArray piece = callRemoteMethod<QByteArray>(command);
        all += piece;
        if (piece.size() < Protocol::MaxTransferLength)
            return all;
    }
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    if (!connectToServer())
        return d->process.write(data);
    // The server takes bounded packets; larger data goes in pieces.
    qint64 total = 0;
    // 40 MiB goes out as 16, 16 and 8 MiB. The lock is taken anew for each piece, so other calls,
    // even another write, can come between them. Empty data sends no request and gives 0.
    for (qint64 offset = 0; offset < data.size(); offset += Protocol::MaxTransferLength) {
        const QByteArray piece = data.mid(int(offset), int(Protocol::MaxTransferLength));
        QWriteLocker locker(&d->lock);
        const qint64 written = callRemoteMethod<qint64>(QLatin1String(Protocol::Process::write), piece);
        // After an earlier piece was accepted, a failure is reported as the count so far, so the
        // caller knows where to resume; only a failure on the first piece gives the negative
        // result.
        if (written < 0)
            return total > 0 ? total : written;
        total += written;
        // A piece taken in part ends the write, since sending the next one would leave a gap in
        // the data.
        if (written < piece.size())
            break;
    }
    return total;
}

#undef VNX_FORWARD_VOID
#undef VNX_FORWARD_RESULT

void QProcessWrapper::cancel()
{
    // Each call here takes the lock for itself, so it must not be held around them. A process that
    // is still starting gets no terminate(), only the wait. The wait also gives false when nothing
    // is running, so kill() is reached then too.
    if (state() == QProcess::Running)
        terminate();
    if (!waitForFinished(CancelWait))
        kill();
}

void QProcessWrapper::processSignals()
{
    if (!isConnectedToServer())
        return;
    // Never waits for the lock: a forwarded call may hold it for long, and waiting would stall the
    // event loop. The next tick tries again.
    if (!d->lock.tryLockForRead())
        return;
    QVariantList records;
    try {
        records = callRemoteMethod<QVariantList>(QLatin1String(Protocol::GetQProcessSignals));
    } catch (const Error &error) {
        // The poll runs from a timer, where an exception would end the
        // program; the next forwarded call reports the broken connection.
        d->lock.unlock();
        qWarning().noquote() << error.message();
        return;
    }
    // Released before emitting, so that a slot may call back into this wrapper.
    d->lock.unlock();

    // The list is flat: each name is followed by its own values, as in started, finished, 0, 0.
    // Each branch must take off exactly the values that belong to its signal, or the next value
    // would be read as a name. A value missing at the end counts as 0.
    while (!records.isEmpty()) {
        const QString name = records.takeFirst().toString();
        if (name == QLatin1String(Protocol::ProcessSignal::bytesWritten)) {
            emit bytesWritten(records.isEmpty() ? 0 : records.takeFirst().toLongLong());
        } else if (name == QLatin1String(Protocol::ProcessSignal::aboutToClose)) {
            emit aboutToClose();
        } else if (name == QLatin1String(Protocol::ProcessSignal::readChannelFinished)) {
            emit readChannelFinished();
        } else if (name == QLatin1String(Protocol::ProcessSignal::error)) {
            emit error(QProcess::ProcessError(records.isEmpty() ? 0 : records.takeFirst().toInt()));
        } else if (name == QLatin1String(Protocol::ProcessSignal::readyReadStandardOutput)) {
            emit readyReadStandardOutput();
        } else if (name == QLatin1String(Protocol::ProcessSignal::readyReadStandardError)) {
            emit readyReadStandardError();
        } else if (name == QLatin1String(Protocol::ProcessSignal::started)) {
            emit started();
        } else if (name == QLatin1String(Protocol::ProcessSignal::readyRead)) {
            emit readyRead();
        } else if (name == QLatin1String(Protocol::ProcessSignal::stateChanged)) {
            emit stateChanged(
                QProcess::ProcessState(records.isEmpty() ? 0 : records.takeFirst().toInt()));
        } else if (name == QLatin1String(Protocol::ProcessSignal::finished)) {
            // The exit code comes before the exit status in the record, so the two must be taken
            // in this order.
            const int code = records.isEmpty() ? 0 : records.takeFirst().toInt();
            const int status = records.isEmpty() ? 0 : records.takeFirst().toInt();
            emit finished(code);
            emit finished(code, QProcess::ExitStatus(status));
        }
    }
}

} // namespace Varnix
