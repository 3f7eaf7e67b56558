#include "remote/remoteserver.h"
#include "remote/remoteserver_p.h"

#include "platform/localpeer.h"
#include "config/repository.h"

#include <QtCore/QDebug>
#include <QtCore/QFileInfo>
#include <QtCore/QIODevice>

#include <unistd.h>

namespace Varnix {

namespace {

constexpr int WatchdogInterval = 30000;
constexpr qint64 MaxKeyLineLength = 1024;

// The user on whose behalf the server runs: the owner of the private
// directory that the client made for the socket, or this process's user for a
// plain socket name (a server started by hand).
qint64 invokingUid(const QString &socketName)
{
    if (!socketName.contains(QLatin1Char('/')))
        return LocalPeer::currentUid();
    return LocalPeer::directoryOwner(QFileInfo(socketName).absolutePath());
}

} // namespace

LocalServer::LocalServer(const QString &socketName, const QString &key, qint64 allowedUid)
    : m_key(key)
    , m_allowedUid(allowedUid)
{
    // The server may run as another user than its client; the socket's
    // directory and the peer check keep everybody else out.
    setSocketOptions(QLocalServer::WorldAccessOption);
    if (!listen(socketName))
        qWarning().noquote() << "Cannot listen on" << socketName << ":" << errorString();
}

LocalServer::~LocalServer()
{
    shutdown();
}

void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    if (m_shutDown) {
        ::close(int(socketDescriptor));
        return;
    }
    const qint64 peer = LocalPeer::peerUid(qintptr(socketDescriptor));
    if (peer < 0 || peer != m_allowedUid) {
        qWarning().noquote() << "Refused a connection of user id" << peer;
        ::close(int(socketDescriptor));
        return;
    }
    auto *connection = new RemoteServerConnection(qintptr(socketDescriptor), m_key, this);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connection->start(QThread::currentThread()->priority());
    emit newIncomingConnection();
}

void LocalServer::shutdown()
{
    if (!m_shutDown) {
        m_shutDown = true;
        close();
    }
    const QList<QThread *> threads = findChildren<QThread *>();
    for (QThread *thread : threads) {
        // A connection ends at its next turn; one busy in a command finishes it first.
        thread->requestInterruption();
        thread->quit();
        thread->wait();
    }
    emit shutdownRequested();
}

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , d(new RemoteServerPrivate)
{
    d->q = this;
    d->watchdog.setInterval(WatchdogInterval);
    d->watchdog.setSingleShot(true);
    // Repositories travel inside variants of settings values.
    Repository::registerMetaType();
    qRegisterMetaType<QProcess::ProcessState>();
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
}

RemoteServer::~RemoteServer()
{
    if (d->localServer)
        QObject::disconnect(d->localServer, nullptr, this, nullptr);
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

void RemoteServer::start()
{
    if (d->localServer)
        return;
    if (d->mode == Protocol::Production
        && (d->key.isEmpty() || Protocol::keysEqual(d->key, Protocol::defaultAuthorizationKey()))) {
        // The built-in key is known to everybody; it serves only debugging.
        qWarning("Refusing to serve in production mode without a key of its own.");
        deleteLater();
        return;
    }

    d->localServer = new LocalServer(d->socketName, d->key, invokingUid(d->socketName));
    d->localServer->moveToThread(&d->serverThread);
    connect(&d->serverThread, &QThread::finished, d->localServer, &QObject::deleteLater);
    connect(d->localServer, &LocalServer::newIncomingConnection, this,
        &RemoteServer::restartWatchdog);
    connect(d->localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->serverThread.start(QThread::currentThread()->priority());

    if (d->mode == Protocol::Production) {
        connect(&d->watchdog, &QTimer::timeout, this, &QObject::deleteLater);
        d->watchdog.start();
    }
}

void RemoteServer::restartWatchdog()
{
    if (d->mode == Protocol::Production)
        d->watchdog.start();
}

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
        if (standardInput)
            result.key = QString::fromUtf8(standardInput->readLine(MaxKeyLineLength)).trimmed();
        if (result.key.isEmpty())
            return result;
    }
    if (result.mode == Protocol::Production
        && Protocol::keysEqual(result.key, Protocol::defaultAuthorizationKey())) {
        return result;
    }
    result.accepted = true;
    return result;
}

} // namespace Varnix
