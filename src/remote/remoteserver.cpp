/*
 * Accepts local connections in a server thread and gives each a serving thread once it has
 * presented the key. RemoteServer::start moves a LocalServer into its thread; that object checks
 * the peer's user id and wraps the descriptor in a PendingConnection, whose authorized signal
 * leads to a RemoteServerConnection. The current holder of a descriptor has to close it or hand it
 * on. Names, key and limits must be set before start, which copies them into the LocalServer. A
 * shutdown request or the production watchdog ends in RemoteServer's deletion.
 * parseServerArguments turns the start-up option into the values for init.
 */
#include "remote/remoteserver.h"
#include "remote/remoteserver_p.h"

#include "platform/localpeer.h"
#include "platform/sysutils.h"

#include <QtCore/QBuffer>
#include <QtCore/QDebug>
#include <QtCore/QFileInfo>
#include <QtCore/QIODevice>
#include <QtCore/QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace Varnix {

namespace {

// Milliseconds; the default that setWatchdogInterval replaces.
constexpr int WatchdogInterval = 30000;
// Bytes; a longer key line is cut there.
constexpr qint64 MaxKeyLineLength = 1024;
// Milliseconds that the listening notifier stays off after a failed accept.
constexpr int AcceptRetryInterval = 250;
// Bounds one turn of the server thread's loop while connections keep coming.
constexpr int MaxAcceptsPerTurn = 64;
// Bytes of the little-endian size at the start of a packet.
constexpr qint64 SizeFieldLength = 4;
// What a connection's thread opens for its event loop, with a margin.
constexpr int ThreadDescriptors = 2;

// The user on whose behalf the server runs: the owner of the private
// directory that the client made for the socket, or this process's user for a
// plain socket name (a server started by hand).
qint64 invokingUid(const QString &socketName)
{
    // For "/tmp/a/s" the owner of "/tmp/a" counts; "vnx_srv" has no slash and gives the current
    // user.
    if (!socketName.contains(QLatin1Char('/')))
        return LocalPeer::currentUid();
    return LocalPeer::directoryOwner(QFileInfo(socketName).absolutePath());
}

} // namespace

LocalServer::LocalServer(const QString &socketName, const QString &key, qint64 allowedUid,
    const PendingLimits &limits)
    : m_key(key)
    , m_allowedUid(allowedUid)
    , m_limits(limits)
{
    QString error;
    // On failure m_notifier and m_acceptRetry stay null, which shutdown allows for.
    if (!m_listener.listen(socketName, &error)) {
        qWarning().noquote() << "Cannot listen on" << socketName << ":" << error;
        return;
    }
    // The notifier and the timer are children, so moveToThread takes them along into the server
    // thread.
    m_notifier = new QSocketNotifier(m_listener.descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalServer::acceptConnections);
    m_acceptRetry = new QTimer(this);
    m_acceptRetry->setSingleShot(true);
    m_acceptRetry->setInterval(AcceptRetryInterval);
    connect(m_acceptRetry, &QTimer::timeout, this, [this]() {
        // shutdown deletes m_notifier, so it must not be touched after that.
        if (!m_shutDown)
            m_notifier->setEnabled(true);
    });
}

LocalServer::~LocalServer()
{
    shutdown();
}

bool LocalServer::isListening() const
{
    return m_listener.isListening();
}

void LocalServer::acceptConnections()
{
    // Connections left over after the last round keep the listening descriptor readable, so the
    // notifier fires again on the next turn.
    for (int turn = 0; turn < MaxAcceptsPerTurn && !m_shutDown; ++turn) {
        int error = 0;
        const qintptr descriptor = m_listener.accept(&error);
        if (descriptor >= 0) {
            m_acceptFailing = false;
            incomingConnection(quintptr(descriptor));
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        // Mostly no descriptor is left. The connection waits in the queue;
        // listening pauses instead of spinning, and the socket stays.
        if (!m_acceptFailing) {
            qWarning().noquote() << QString::fromLatin1("Cannot accept a connection: %1. "
                "Trying again every %2 ms.").arg(RzUpdater::errnoText(error))
                .arg(AcceptRetryInterval);
        }
        m_acceptFailing = true;
        m_notifier->setEnabled(false);
        m_acceptRetry->start();
        return;
    }
}

// Takes over the descriptor: each refusal closes it, and otherwise the PendingConnection owns it.
void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    if (m_shutDown) {
        ::close(int(socketDescriptor));
        return;
    }
    const qint64 peer = LocalPeer::peerUid(qintptr(socketDescriptor));
    // The separate test for a negative id refuses a peer without a known user even if m_allowedUid
    // were negative too.
    if (peer < 0 || peer != m_allowedUid) {
        qWarning().noquote() << "Refused a connection of user id" << peer;
        ::close(int(socketDescriptor));
        return;
    }
    // With the default of 32, a connection that arrives while 32 are waiting is closed unread.
    if (m_pending >= m_limits.maxPending) {
        qDebug("Closed a connection: %d others are waiting for authorization.", m_pending);
        ::close(int(socketDescriptor));
        return;
    }
    auto *pending = new PendingConnection(qintptr(socketDescriptor), m_key,
        m_limits.authorizationTimeout, this);
    ++m_pending;
    // Counting on destruction covers a timeout, a bad packet, a wrong key and a success alike. As
    // end defers the deletion, the place becomes free on a later turn of the loop.
    connect(pending, &QObject::destroyed, this, [this]() { --m_pending; });
    connect(pending, &PendingConnection::authorized, this, &LocalServer::startConnection);
    // Restarts the watchdog already now, before the connection has presented its key.
    emit newIncomingConnection();
}

// Called directly from handlePacket, which has given up the descriptor by then, so the refusals
// here have to close it.
void LocalServer::startConnection(qintptr socketDescriptor)
{
    // A thread without a descriptor for its event loop would end the whole
    // process; refusing the connection leaves the server running.
    if (m_shutDown || !m_listener.haveSpareDescriptors(ThreadDescriptors)) {
        if (!m_shutDown)
            qWarning("Closed an authorized connection: no descriptor is left for its thread.");
        ::close(int(socketDescriptor));
        return;
    }
    auto *connection = new RemoteServerConnection(socketDescriptor, m_key, this);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    // The signal comes from the connection's thread and is queued to the server thread; a direct
    // call would make shutdown wait for the very thread it runs in.
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connection->start(QThread::currentThread()->priority());
}

// Runs when a client asks for it and again from the destructor. The teardown is done once; the
// loop over the threads may repeat, as wait returns at once for a finished thread.
void LocalServer::shutdown()
{
    if (!m_shutDown) {
        // Set first, so that accepting and handing over add no connection during the teardown.
        m_shutDown = true;
        if (m_acceptRetry)
            m_acceptRetry->stop();
        // Deleted before the listener closes, so that it does not watch a closed descriptor.
        delete m_notifier;
        m_notifier = nullptr;
        m_listener.close();
        // Done while this object is still whole, because their destroyed signal counts m_pending
        // down.
        qDeleteAll(findChildren<PendingConnection *>(QString(), Qt::FindDirectChildrenOnly));
    }
    const QList<QThread *> threads = findChildren<QThread *>();
    for (QThread *thread : threads) {
        // A connection ends at its next turn; one busy in a command finishes it first.
        thread->requestInterruption();
        // Ends an idle wait of the connection's run at once, so it sees the interruption request
        // without waiting for its timer.
        thread->quit();
        thread->wait();
    }
    emit shutdownRequested();
}

PendingConnection::PendingConnection(qintptr socketDescriptor, const QString &key, int timeout,
    QObject *parent)
    : QObject(parent)
    , m_descriptor(socketDescriptor)
    , m_key(key)
{
    m_notifier = new QSocketNotifier(socketDescriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PendingConnection::readPacket);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this]() {
        qDebug("Closed a connection that did not authorize in time.");
        end();
    });
    // Started once for the whole first packet; bytes that trickle in do not extend it.
    m_deadline->start(timeout);
}

PendingConnection::~PendingConnection()
{
    // A child would be deleted only after this body, when the descriptor it watches is already
    // closed.
    delete m_notifier;
    if (m_descriptor >= 0)
        ::close(int(m_descriptor));
}

// Deletion is deferred because the callers are slots of this object's own notifier and timer; both
// are silenced so that neither fires again in the meantime.
void PendingConnection::end()
{
    m_notifier->setEnabled(false);
    m_deadline->stop();
    deleteLater();
}

void PendingConnection::readPacket()
{
    for (;;) {
        // The size field comes first, then the body: a size of 20 makes wanted 24 minus the bytes
        // already here, and 0 ends the loop. recv is never asked for more, which leaves later
        // packets in the socket.
        qint64 wanted = SizeFieldLength - m_received.size();
        if (wanted <= 0) {
            const qint32 size = qFromLittleEndian<qint32>(m_received.constData());
            // Checked before the body is read, so m_received cannot outgrow the limit plus the
            // size field.
            if (size < 1 || size > Protocol::MaxUnauthorizedPacketSize) {
                qDebug("Dropped a connection that sent a malformed packet.");
                end();
                return;
            }
            wanted = SizeFieldLength + size - m_received.size();
        }
        if (wanted == 0)
            break;
        char chunk[Protocol::MaxUnauthorizedPacketSize];
        const ssize_t count = ::recv(int(m_descriptor), chunk,
            size_t(qMin<qint64>(wanted, qint64(sizeof(chunk)))), 0);
        if (count > 0) {
            m_received.append(chunk, int(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // m_received keeps the part so far, and the notifier brings control back here for the
        // rest.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        end(); // the client went away
        return;
    }
    handlePacket();
}

void PendingConnection::handlePacket()
{
    QBuffer device(&m_received);
    device.open(QIODevice::ReadOnly);
    QByteArray command;
    QByteArray data;
    if (receivePacket(&device, &command, &data, Protocol::MaxUnauthorizedPacketSize)
        != PacketStatus::Received) {
        qDebug("Dropped a connection that sent a malformed packet.");
        end();
        return;
    }
    if (command != Protocol::Authorize) {
        qDebug().noquote() << "Unknown command:" << QString::fromLatin1(command);
        end();
        return;
    }

    QDataStream stream(data);
    prepareStream(stream);
    QString presented;
    stream >> presented;
    const bool accepted = Protocol::keysEqual(presented, m_key);
    // The answer is sent before the socket is closed, so a client with the
    // wrong key reads a definite false. It fits into an empty socket buffer.
    QByteArray reply;
    QBuffer replyDevice(&reply);
    replyDevice.open(QIODevice::WriteOnly);
    sendPacket(&replyDevice, QByteArray(Protocol::Reply), encodeValues(accepted));
    // A short or failed send counts as a failure even with the right key. MSG_NOSIGNAL makes a
    // vanished peer an error return instead of a SIGPIPE that would end the process.
    const bool sent = ::send(int(m_descriptor), reply.constData(), size_t(reply.size()),
                          MSG_NOSIGNAL) == reply.size();
    if (accepted && sent) {
        const qintptr descriptor = m_descriptor;
        // Keeps the destructor from closing a descriptor that now belongs to the receiver of the
        // signal.
        m_descriptor = -1;
        // Comes before the signal, so the notifier no longer watches the socket when the
        // connection's thread starts to read it.
        end();
        emit authorized(descriptor);
        return;
    }
    end();
}

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , d(new RemoteServerPrivate)
{
    d->q = this;
    d->watchdog.setInterval(WatchdogInterval);
    d->watchdog.setSingleShot(true);
    // Value types of the upper layers that travel inside settings values
    // (repositories) are registered by the start-up before the server runs.
    qRegisterMetaType<QProcess::ProcessState>();
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
}

RemoteServer::~RemoteServer()
{
    // LocalServer's destructor emits shutdownRequested again, and that must not reach an object
    // being destroyed.
    if (d->localServer)
        QObject::disconnect(d->localServer, nullptr, this, nullptr);
    // The end of the thread also deletes the LocalServer, through the connection made in start;
    // the wait keeps the QThread member from being destroyed while it runs.
    d->serverThread.quit();
    d->serverThread.wait();
}

void RemoteServer::init(const QString &socketName, const QString &key, Protocol::Mode mode)
{
    d->socketName = socketName;
    d->key = key;
    d->mode = mode;
}

void RemoteServer::setWatchdogInterval(int msecs)
{
    d->watchdog.setInterval(msecs);
}

void RemoteServer::setAuthorizationTimeout(int msecs)
{
    d->limits.authorizationTimeout = msecs;
}

void RemoteServer::setMaxPendingConnections(int count)
{
    d->limits.maxPending = count;
}

void RemoteServer::start()
{
    if (d->localServer)
        return;
    if (d->mode == Protocol::Production
        && (d->key.isEmpty() || Protocol::keysEqual(d->key, Protocol::defaultAuthorizationKey()))) {
        // The built-in key is known to everybody; it serves only debugging.
        qWarning("Refusing to serve in production mode without a key of its own.");
        // A refusal ends like a shutdown or a watchdog timeout, in the deletion of this object.
        deleteLater();
        return;
    }

    // Has no parent, since an object with a parent cannot be moved to another thread. The
    // constructor already listens, so early clients wait in the queue until the thread runs.
    d->localServer = new LocalServer(d->socketName, d->key, invokingUid(d->socketName),
        d->limits);
    d->localServer->moveToThread(&d->serverThread);
    connect(&d->serverThread, &QThread::finished, d->localServer, &QObject::deleteLater);
    // Queued across the threads, so the watchdog is touched only in this object's thread.
    connect(d->localServer, &LocalServer::newIncomingConnection, this,
        &RemoteServer::restartWatchdog);
    connect(d->localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->serverThread.start(QThread::currentThread()->priority());

    // In debug mode the timer is not started, so an idle server stays.
    if (d->mode == Protocol::Production) {
        connect(&d->watchdog, &QTimer::timeout, this, &QObject::deleteLater);
        d->watchdog.start();
    }
}

// Starting the running timer begins the interval anew. New connections prolong it; commands on
// existing ones do not.
void RemoteServer::restartWatchdog()
{
    if (d->mode == Protocol::Production)
        d->watchdog.start();
}

// Sets accepted only at the very end, so each earlier return is a refusal. "DEBUG" alone gives the
// socket vnx_srv and the default key; "PRODUCTION,/tmp/a/s,-" takes the key from the input.
ServerArguments parseServerArguments(const QString &value, QIODevice *standardInput)
{
    ServerArguments result;
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString mode = parts.value(0);
    result.socketName = parts.value(1);
    result.key = parts.value(2);

    if (mode.compare(QLatin1String("DEBUG"), Qt::CaseInsensitive) == 0) {
        result.mode = Protocol::Debug;
        if (result.socketName.isEmpty())
            result.socketName = QLatin1String("vnx_srv");
        if (result.key.isEmpty())
            result.key = Protocol::defaultAuthorizationKey();
    } else if (mode.compare(QLatin1String("PRODUCTION"), Qt::CaseInsensitive) == 0) {
        result.mode = Protocol::Production;
        // A production key never travels on the command line, where every
        // user of the machine could read it.
        if (result.socketName.isEmpty() || result.key != Protocol::keyFromStandardInput())
            return result;
    } else {
        return result;
    }

    if (result.key == Protocol::keyFromStandardInput()) {
        result.key.clear();
        // Without an input, or with a blank line, the key stays empty and the request is refused.
        if (standardInput)
            result.key = QString::fromUtf8(standardInput->readLine(MaxKeyLineLength)).trimmed();
        if (result.key.isEmpty())
            return result;
    }
    // Catches the default key when it came in through the input; start repeats the test for values
    // given to init directly.
    if (result.mode == Protocol::Production
        && Protocol::keysEqual(result.key, Protocol::defaultAuthorizationKey())) {
        return result;
    }
    result.accepted = true;
    return result;
}

} // namespace Varnix
