#include "remote/remoteclient.h"
#include "remote/remoteclient_p.h"

#include "remote/adminauthorization.h"
#include "platform/elevation.h"
#include "foundation/errors.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalSocket>

namespace Varnix {

namespace {

constexpr int KeepAliveInterval = 5000;
constexpr int RetryPause = 50;

// A directory only this user can enter, for the socket of one run.
std::unique_ptr<SocketDirectory> makeSocketDirectory(const QString &socketFileName)
{
    // A runtime folder this user cannot write (another user's, left in the
    // environment by su) gives way to the temporary folder, as a missing one does.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        if (std::unique_ptr<SocketDirectory> directory = SocketDirectory::create(runtime, socketFileName))
            return directory;
    }
    return SocketDirectory::create(QDir::tempPath(), socketFileName);
}

} // namespace

void KeepAliveObject::start()
{
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);
    connect(m_timer, &QTimer::timeout, this, [this]() {
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            m_socket->connectToServer(RemoteClient::instance().socketName(), QIODevice::ReadWrite);
    });
    connect(m_socket, &QLocalSocket::connected, m_socket, &QLocalSocket::close);
    m_timer->setInterval(KeepAliveInterval);
    m_timer->start();
}

RemoteClientPrivate::RemoteClientPrivate(RemoteClient *client)
    : RemoteObject(QLatin1String("RemoteClientPrivate"))
    , q(client)
{
    keepAliveThread.setObjectName(QLatin1String("KeepAlive"));
}

RemoteClientPrivate::~RemoteClientPrivate()
{
    stopKeepAlive();
    maybeStopServer();
    // Reaps the elevator when its server has ended by now; never waits for it.
    Elevation::hasExited(elevatorId);
}

void RemoteClientPrivate::stopKeepAlive()
{
    keepAliveThread.quit();
    keepAliveThread.wait();
}

void RemoteClientPrivate::maybeStartServer()
{
    if (mode == Protocol::Debug)
        serverStarted = true;
    if (serverStarted)
        return;

    QMutexLocker locker(&mutex);
    if (serverStarted || socketName.isEmpty())
        return;

    // The key reaches the server on its standard input only.
    const QByteArray input = key.toUtf8() + '\n';
    if (startAs == Protocol::Administrator) {
        qint64 elevator = -1;
        bool started = AdminAuthorization::execute(nullptr, serverCommand, serverArguments, input,
            &elevator);
        if (started)
            started = waitForServer(elevator);
        if (!started) {
            const QString title =
                QCoreApplication::translate("RemoteClient", "Could not get authorization.");
            const QString text = QCoreApplication::translate("RemoteClient", "Could not get "
                "authorization that is needed for continuing the installation.\n Either abort "
                "the installation or use the fallback solution by running\n\n%1\n\nas root "
                "and then clicking OK.")
                .arg(serverCommand + QLatin1Char(' ') + serverArguments.join(QLatin1Char(' ')));
            const RemoteClient::AuthorizationPrompt &prompt = q->m_prompt;
            // True (Ok): the user says the server was started by hand.
            if (!prompt || prompt(QLatin1String("AuthorizationError"), title, text))
                waitForServer(-1);
        }
        if (!Elevation::hasExited(elevator))
            elevatorId = elevator;
    } else if (Elevation::startDetachedWithInput(serverCommand, serverArguments,
                   QFileInfo(QCoreApplication::applicationFilePath()).absolutePath(), input)) {
        waitForServer(-1);
    }
}

bool RemoteClientPrivate::waitForServer(qint64 elevator)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    while (!serverStarted && stopwatch.elapsed() < startTimeout) {
        serverStarted = authorize();
        if (serverStarted)
            break;
        // An elevator that ended before its server answered was refused or failed.
        if (elevator > 0 && Elevation::hasExited(elevator))
            return false;
        QThread::msleep(RetryPause);
    }
    return serverStarted;
}

void RemoteClientPrivate::maybeStopServer()
{
    if (mode == Protocol::Debug)
        serverStarted = false;
    if (!serverStarted)
        return;

    QMutexLocker locker(&mutex);
    if (!serverStarted || !authorize())
        return;
    try {
        if (callRemoteMethod<bool>(QLatin1String(Protocol::Shutdown))) {
            serverStarted = false;
            dropConnection();
        }
    } catch (const Error &) {
        // The connection broke before the answer; the watchdog ends the server.
    }
}

RemoteClient::RemoteClient()
    : d(new RemoteClientPrivate(this))
{
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    static RemoteClient client;
    return client;
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
    Protocol::StartAs startAs)
{
    QString name = socketName;
    std::unique_ptr<SocketDirectory> directory;
    if (mode == Protocol::Production) {
        // Whatever name the caller chose, the socket goes into a directory
        // only this user can enter.
        QString fileName = QFileInfo(socketName).fileName();
        if (fileName.isEmpty())
            fileName = Protocol::generateSocketName();
        directory = makeSocketDirectory(fileName);
        if (directory) {
            name = directory->socketPath();
        } else {
            qWarning("Cannot create a private directory for the elevated server's socket.");
            name.clear();
        }
    }
    {
        // Remote objects on other threads may be reading these.
        QWriteLocker locker(&m_lock);
        d->socketName = name;
        d->key = key.isEmpty() && mode != Protocol::Production
            ? Protocol::defaultAuthorizationKey() : key;
        d->mode = mode;
    }
    if (mode != Protocol::Production)
        return;

    d->socketDirectory = std::move(directory);
    d->startAs = startAs;
    d->serverCommand = QCoreApplication::applicationFilePath();
    d->serverArguments = QStringList { QLatin1String("--startserver"),
        QString::fromLatin1("%1,%2,%3").arg(QLatin1String("PRODUCTION"), d->socketName,
            Protocol::keyFromStandardInput()) };

    auto *keepAlive = new KeepAliveObject;
    keepAlive->moveToThread(&d->keepAliveThread);
    QObject::connect(&d->keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
    QObject::connect(&d->keepAliveThread, &QThread::finished, keepAlive, &QObject::deleteLater);
    d->keepAliveThread.start(QThread::currentThread()->priority());
}

void RemoteClient::shutdown()
{
    d->stopKeepAlive();
    d->maybeStopServer();
    std::unique_ptr<RemoteClientPrivate> previous(new RemoteClientPrivate(this));
    {
        QWriteLocker locker(&m_lock);
        d.swap(previous);
    }
    // Removes the socket folder, whether or not the server has removed its socket yet.
    previous.reset();
}

QString RemoteClient::socketName() const
{
    QReadLocker locker(&m_lock);
    return d->socketName;
}

QString RemoteClient::authorizationKey() const
{
    QReadLocker locker(&m_lock);
    return d->key;
}

bool RemoteClient::isActive() const
{
    QReadLocker locker(&m_lock);
    return d->active;
}

void RemoteClient::setActive(bool active)
{
    // Remote objects start forwarding only once the server answers, so that
    // starting it never loops back into a connection attempt.
    if (!active) {
        d->active = false;
        return;
    }
    d->maybeStartServer();
    d->active = bool(d->serverStarted);
}

bool RemoteClient::isServerRunning() const
{
    QReadLocker locker(&m_lock);
    return d->mode == Protocol::Production && d->serverStarted;
}

void RemoteClient::setServerCommand(const QString &program)
{
    d->serverCommand = program;
}

void RemoteClient::setStartTimeout(int msecs)
{
    d->startTimeout = msecs;
}

void RemoteClient::setAuthorizationPrompt(const AuthorizationPrompt &prompt)
{
    m_prompt = prompt;
}

} // namespace Varnix
