#include "remote/remoteserver_p.h"

#include "remote/protocol.h"
#include "remote/settingshandle.h"
#include "foundation/utils.h"

#include <QtCore/QDataStream>
#include <QtCore/QDebug>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtCore/private/qfsfileengine_p.h>
#include <QtNetwork/QLocalSocket>

#include <memory>

namespace Varnix {

namespace {

constexpr int IdleWait = 250;

// A client waits for its reply without limit; when the reply cannot go out
// (it does not fit into a packet), ending the connection is the answer it can see.
void sendReply(QLocalSocket *socket, const QByteArray &data)
{
    if (!sendPacket(socket, QByteArray(Protocol::Reply), data)) {
        qWarning("Dropped a connection whose reply could not be sent.");
        socket->abort();
    }
}

template <typename T>
void sendData(QLocalSocket *socket, const T &value)
{
    sendReply(socket, encodeValues(value));
}

template <typename T1, typename T2>
void sendData(QLocalSocket *socket, const T1 &first, const T2 &second)
{
    sendReply(socket, encodeValues(first, second));
}

template <typename T>
T take(QDataStream &stream)
{
    T value {};
    stream >> value;
    return value;
}

qint64 clampedLength(qint64 requested)
{
    return qBound<qint64>(0, requested, Protocol::MaxTransferLength);
}

// Like the process's own readAllStandardOutput and readAllStandardError, but
// no more than one reply may carry; the client asks again for the rest.
QByteArray readBounded(QProcess &process, QProcess::ProcessChannel channel)
{
    const QProcess::ProcessChannel previous = process.readChannel();
    process.setReadChannel(channel);
    const QByteArray bytes = process.read(Protocol::MaxTransferLength);
    process.setReadChannel(previous);
    return bytes;
}

// Everything one connection holds; created, used and deleted in its thread.
struct ConnectionState
{
    QString registryRoot;
    std::unique_ptr<SettingsHandle> settings;
    std::unique_ptr<QProcess> process;
    QProcessSignalReceiver *receiver = nullptr; // child of process
    std::unique_ptr<QFSFileEngine> engine;
};

void handleQSettings(QLocalSocket *socket, const QString &command, QDataStream &data,
    ConnectionState &state)
{
    if (!state.settings)
        return;
    SettingsHandle &handle = *state.settings;
    QSettings &settings = handle.settings();

    if (command == QLatin1String("QSettings::allKeys")) {
        sendData(socket, settings.allKeys());
    } else if (command == QLatin1String("QSettings::applicationName")) {
        sendData(socket, settings.applicationName());
    } else if (command == QLatin1String("QSettings::beginGroup")) {
        handle.beginGroup(take<QString>(data));
    } else if (command == QLatin1String("QSettings::beginReadArray")) {
        sendData(socket, qint32(settings.beginReadArray(take<QString>(data))));
    } else if (command == QLatin1String("QSettings::beginWriteArray")) {
        const QString prefix = take<QString>(data);
        settings.beginWriteArray(prefix, take<qint32>(data));
    } else if (command == QLatin1String("QSettings::childGroups")) {
        sendData(socket, settings.childGroups());
    } else if (command == QLatin1String("QSettings::childKeys")) {
        sendData(socket, settings.childKeys());
    } else if (command == QLatin1String("QSettings::clear")) {
        handle.clear();
    } else if (command == QLatin1String("QSettings::contains")) {
        sendData(socket, settings.contains(take<QString>(data)));
    } else if (command == QLatin1String("QSettings::endArray")) {
        settings.endArray();
    } else if (command == QLatin1String("QSettings::endGroup")) {
        handle.endGroup();
    } else if (command == QLatin1String("QSettings::fallbacksEnabled")) {
        sendData(socket, settings.fallbacksEnabled());
    } else if (command == QLatin1String("QSettings::fileName")) {
        sendData(socket, handle.fileName());
    } else if (command == QLatin1String("QSettings::group")) {
        sendData(socket, handle.group());
    } else if (command == QLatin1String("QSettings::isWritable")) {
        sendData(socket, settings.isWritable());
    } else if (command == QLatin1String("QSettings::organizationName")) {
        sendData(socket, settings.organizationName());
    } else if (command == QLatin1String("QSettings::remove")) {
        settings.remove(take<QString>(data));
    } else if (command == QLatin1String("QSettings::setArrayIndex")) {
        settings.setArrayIndex(take<qint32>(data));
    } else if (command == QLatin1String("QSettings::setFallbacksEnabled")) {
        settings.setFallbacksEnabled(take<bool>(data));
    } else if (command == QLatin1String("QSettings::setValue")) {
        const QString key = take<QString>(data);
        settings.setValue(key, take<QVariant>(data));
    } else if (command == QLatin1String("QSettings::status")) {
        sendData(socket, qint32(settings.status()));
    } else if (command == QLatin1String("QSettings::sync")) {
        settings.sync();
    } else if (command == QLatin1String("QSettings::value")) {
        const QString key = take<QString>(data);
        sendData(socket, settings.value(key, take<QVariant>(data)));
    } else {
        qDebug().noquote() << "Unknown QSettings command:" << command;
    }
}

void handleQProcess(QLocalSocket *socket, const QString &command, QDataStream &data,
    ConnectionState &state)
{
    if (command == QLatin1String("QProcess::startDetached")) {
        // Uses no process object: the started program outlives the connection.
        const QString program = take<QString>(data);
        const QStringList arguments = take<QStringList>(data);
        const QString directory = take<QString>(data);
        qint64 pid = -1;
        const bool started = launchDetachedProcess(program, arguments, directory, &pid);
        sendData(socket, started, started ? pid : qint64(-1));
        return;
    }
    if (!state.process)
        return;
    QProcess &process = *state.process;

    if (command == QLatin1String("QProcess::closeWriteChannel")) {
        process.closeWriteChannel();
    } else if (command == QLatin1String("QProcess::environment")) {
        sendData(socket, process.environment());
    } else if (command == QLatin1String("QProcess::errorString")) {
        sendData(socket, process.errorString());
    } else if (command == QLatin1String("QProcess::exitCode")) {
        sendData(socket, qint32(process.exitCode()));
    } else if (command == QLatin1String("QProcess::exitStatus")) {
        sendData(socket, qint32(process.exitStatus()));
    } else if (command == QLatin1String("QProcess::kill")) {
        process.kill();
    } else if (command == QLatin1String("QProcess::processChannelMode")) {
        sendData(socket, qint32(process.processChannelMode()));
    } else if (command == QLatin1String("QProcess::readAll")) {
        sendData(socket, process.read(Protocol::MaxTransferLength));
    } else if (command == QLatin1String("QProcess::readAllStandardError")) {
        sendData(socket, readBounded(process, QProcess::StandardError));
    } else if (command == QLatin1String("QProcess::readAllStandardOutput")) {
        sendData(socket, readBounded(process, QProcess::StandardOutput));
    } else if (command == QLatin1String("QProcess::readChannel")) {
        sendData(socket, qint32(process.readChannel()));
    } else if (command == QLatin1String("QProcess::setEnvironment")) {
        process.setEnvironment(take<QStringList>(data));
    } else if (command == QLatin1String("QProcess::setNativeArguments")) {
        take<QString>(data); // only meaningful on Windows
    } else if (command == QLatin1String("QProcess::setProcessChannelMode")) {
        process.setProcessChannelMode(QProcess::ProcessChannelMode(take<qint32>(data)));
    } else if (command == QLatin1String("QProcess::setReadChannel")) {
        process.setReadChannel(QProcess::ProcessChannel(take<qint32>(data)));
    } else if (command == QLatin1String("QProcess::setWorkingDirectory")) {
        process.setWorkingDirectory(take<QString>(data));
    } else if (command == QLatin1String("QProcess::start2")) {
        const QString commandLine = take<QString>(data);
        const auto mode = QIODevice::OpenMode(take<qint32>(data));
        QStringList parts = QProcess::splitCommand(commandLine);
        const QString program = parts.isEmpty() ? QString() : parts.takeFirst();
        process.start(program, parts, mode);
    } else if (command == QLatin1String("QProcess::start3")) {
        const QString program = take<QString>(data);
        const QStringList arguments = take<QStringList>(data);
        process.start(program, arguments, QIODevice::OpenMode(take<qint32>(data)));
    } else if (command == QLatin1String("QProcess::state")) {
        sendData(socket, qint32(process.state()));
    } else if (command == QLatin1String("QProcess::terminate")) {
        process.terminate();
    } else if (command == QLatin1String("QProcess::waitForFinished")) {
        sendData(socket, process.waitForFinished(take<qint32>(data)));
    } else if (command == QLatin1String("QProcess::waitForStarted")) {
        sendData(socket, process.waitForStarted(take<qint32>(data)));
    } else if (command == QLatin1String("QProcess::workingDirectory")) {
        sendData(socket, process.workingDirectory());
    } else if (command == QLatin1String("QProcess::write")) {
        sendData(socket, qint64(process.write(take<QByteArray>(data))));
    } else {
        qDebug().noquote() << "Unknown QProcess command:" << command;
    }
}

void handleQFSFileEngine(QLocalSocket *socket, const QString &command, QDataStream &data,
    ConnectionState &state)
{
    if (!state.engine)
        return;
    QFSFileEngine &engine = *state.engine;
    using Engine = QAbstractFileEngine;

    if (command == QLatin1String("QAbstractFileEngine::atEnd")) {
        sendData(socket, engine.atEnd());
    } else if (command == QLatin1String("QAbstractFileEngine::caseSensitive")) {
        sendData(socket, engine.caseSensitive());
    } else if (command == QLatin1String("QAbstractFileEngine::close")) {
        sendData(socket, engine.close());
    } else if (command == QLatin1String("QAbstractFileEngine::copy")) {
        sendData(socket, engine.copy(take<QString>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::entryList")) {
        const auto filters = QDir::Filters(take<qint32>(data));
        sendData(socket, engine.entryList(filters, take<QStringList>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::error")) {
        sendData(socket, qint32(engine.error()));
    } else if (command == QLatin1String("QAbstractFileEngine::errorString")) {
        sendData(socket, engine.errorString());
    } else if (command == QLatin1String("QAbstractFileEngine::fileFlags")) {
        sendData(socket, qint32(engine.fileFlags(Engine::FileFlags(take<qint32>(data)))));
    } else if (command == QLatin1String("QAbstractFileEngine::fileName")) {
        sendData(socket, engine.fileName(Engine::FileName(take<qint32>(data))));
    } else if (command == QLatin1String("QAbstractFileEngine::fileTime")) {
        sendData(socket, engine.fileTime(Engine::FileTime(take<qint32>(data))));
    } else if (command == QLatin1String("QAbstractFileEngine::flush")) {
        sendData(socket, engine.flush());
    } else if (command == QLatin1String("QAbstractFileEngine::handle")) {
        sendData(socket, qint32(engine.handle()));
    } else if (command == QLatin1String("QAbstractFileEngine::isRelativePath")) {
        sendData(socket, engine.isRelativePath());
    } else if (command == QLatin1String("QAbstractFileEngine::isSequential")) {
        sendData(socket, engine.isSequential());
    } else if (command == QLatin1String("QAbstractFileEngine::link")) {
        sendData(socket, engine.link(take<QString>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::mkdir")) {
        const QString directory = take<QString>(data);
        sendData(socket, engine.mkdir(directory, take<bool>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::open")) {
        // The engine buffers nothing itself; the client's file object does.
        sendData(socket,
            engine.open(QIODevice::OpenMode(take<qint32>(data)) | QIODevice::Unbuffered));
    } else if (command == QLatin1String("QAbstractFileEngine::owner")) {
        sendData(socket, engine.owner(Engine::FileOwner(take<qint32>(data))));
    } else if (command == QLatin1String("QAbstractFileEngine::ownerId")) {
        sendData(socket, quint32(engine.ownerId(Engine::FileOwner(take<qint32>(data)))));
    } else if (command == QLatin1String("QAbstractFileEngine::pos")) {
        sendData(socket, qint64(engine.pos()));
    } else if (command == QLatin1String("QAbstractFileEngine::read")
        || command == QLatin1String("QAbstractFileEngine::readLine")) {
        // The client names the length; a finite buffer keeps it from
        // making the server allocate whatever it asks for.
        QByteArray buffer(int(clampedLength(take<qint64>(data))), '\0');
        const qint64 count = command.endsWith(QLatin1String("readLine"))
            ? engine.readLine(buffer.data(), buffer.size())
            : engine.read(buffer.data(), buffer.size());
        sendData(socket, count, buffer);
    } else if (command == QLatin1String("QAbstractFileEngine::remove")) {
        sendData(socket, engine.remove());
    } else if (command == QLatin1String("QAbstractFileEngine::rename")) {
        sendData(socket, engine.rename(take<QString>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::renameOverwrite")) {
        sendData(socket, engine.renameOverwrite(take<QString>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::rmdir")) {
        const QString directory = take<QString>(data);
        sendData(socket, engine.rmdir(directory, take<bool>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::seek")) {
        sendData(socket, engine.seek(take<qint64>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::setFileName")) {
        engine.setFileName(take<QString>(data));
    } else if (command == QLatin1String("QAbstractFileEngine::setFileTime")) {
        const QDateTime time = take<QDateTime>(data);
        sendData(socket, engine.setFileTime(time, Engine::FileTime(take<qint32>(data))));
    } else if (command == QLatin1String("QAbstractFileEngine::setPermissions")) {
        sendData(socket, engine.setPermissions(uint(take<qint32>(data))));
    } else if (command == QLatin1String("QAbstractFileEngine::setSize")) {
        sendData(socket, engine.setSize(take<qint64>(data)));
    } else if (command == QLatin1String("QAbstractFileEngine::size")) {
        sendData(socket, qint64(engine.size()));
    } else if (command == QLatin1String("QAbstractFileEngine::syncToDisk")) {
        sendData(socket, engine.syncToDisk());
    } else if (command == QLatin1String("QAbstractFileEngine::write")) {
        const QByteArray bytes = take<QByteArray>(data);
        sendData(socket, qint64(engine.write(bytes.constData(), bytes.size())));
    } else if (command == QLatin1String("QAbstractFileEngine::extension")
        || command == QLatin1String("QAbstractFileEngine::supportsExtension")) {
        // Extensions are never forwarded.
    } else {
        qDebug().noquote() << "Unknown QAbstractFileEngine command:" << command;
    }
}

} // namespace

QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process)
    : QObject(process)
{
    connect(process, &QProcess::bytesWritten, this, &QProcessSignalReceiver::onBytesWritten);
    connect(process, &QProcess::aboutToClose, this, &QProcessSignalReceiver::onAboutToClose);
    connect(process, &QProcess::readChannelFinished, this,
        &QProcessSignalReceiver::onReadChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessSignalReceiver::onError);
    connect(process, &QProcess::readyReadStandardOutput, this,
        &QProcessSignalReceiver::onReadyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
        &QProcessSignalReceiver::onReadyReadStandardError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &QProcessSignalReceiver::onFinished);
    connect(process, &QProcess::readyRead, this, &QProcessSignalReceiver::onReadyRead);
    connect(process, &QProcess::started, this, &QProcessSignalReceiver::onStarted);
    connect(process, &QProcess::stateChanged, this, &QProcessSignalReceiver::onStateChanged);
}

QVariantList QProcessSignalReceiver::takeSignals()
{
    QMutexLocker locker(&m_lock);
    QVariantList taken;
    taken.swap(m_receivedSignals);
    return taken;
}

void QProcessSignalReceiver::clear()
{
    QMutexLocker locker(&m_lock);
    m_receivedSignals.clear();
}

void QProcessSignalReceiver::record(const QVariantList &entry)
{
    QMutexLocker locker(&m_lock);
    m_receivedSignals.append(entry);
}

void QProcessSignalReceiver::onBytesWritten(qint64 count)
{
    record({ QStringLiteral("QProcess::bytesWritten"), count });
}

void QProcessSignalReceiver::onAboutToClose()
{
    record({ QStringLiteral("QProcess::aboutToClose") });
}

void QProcessSignalReceiver::onReadChannelFinished()
{
    record({ QStringLiteral("QProcess::readChannelFinished") });
}

void QProcessSignalReceiver::onError(QProcess::ProcessError error)
{
    record({ QStringLiteral("QProcess::error"), int(error) });
}

void QProcessSignalReceiver::onReadyReadStandardOutput()
{
    record({ QStringLiteral("QProcess::readyReadStandardOutput") });
}

void QProcessSignalReceiver::onReadyReadStandardError()
{
    record({ QStringLiteral("QProcess::readyReadStandardError") });
}

void QProcessSignalReceiver::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    record({ QStringLiteral("QProcess::finished"), exitCode, int(exitStatus) });
}

void QProcessSignalReceiver::onReadyRead()
{
    record({ QStringLiteral("QProcess::readyRead") });
}

void QProcessSignalReceiver::onStarted()
{
    record({ QStringLiteral("QProcess::started") });
}

void QProcessSignalReceiver::onStateChanged(QProcess::ProcessState state)
{
    record({ QStringLiteral("QProcess::stateChanged"), int(state) });
}

RemoteServerConnection::RemoteServerConnection(qintptr socketDescriptor, const QString &key,
    QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_key(key)
{
    setObjectName(QString::fromLatin1("RemoteServerConnection(%1)").arg(socketDescriptor));
}

void RemoteServerConnection::run()
{
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState,
            QIODevice::ReadWrite)
        || socket.state() != QLocalSocket::ConnectedState) {
        return;
    }

    // The server hands a connection over once it has presented the key; a
    // wrong key presented again ends it.
    ConnectionState state;

    // Waiting in an event loop rather than on the socket alone lets a process
    // of this connection deliver its output and state changes between commands.
    QEventLoop idle;
    QTimer idleTimer;
    idleTimer.setSingleShot(true);
    idleTimer.setInterval(IdleWait);
    connect(&idleTimer, &QTimer::timeout, &idle, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::readyRead, &idle, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::disconnected, &idle, &QEventLoop::quit);

    while (!isInterruptionRequested()) {
        idle.processEvents(QEventLoop::AllEvents);

        QByteArray commandBytes;
        QByteArray payload;
        const PacketStatus status = receivePacket(&socket, &commandBytes, &payload);
        if (status == PacketStatus::Invalid) {
            qDebug("Dropped a connection that sent a malformed packet.");
            break;
        }
        if (status == PacketStatus::Incomplete) {
            if (socket.state() != QLocalSocket::ConnectedState)
                break;
            idleTimer.start();
            idle.exec();
            continue;
        }

        const QString command = QString::fromLatin1(commandBytes);
        QDataStream data(payload);
        prepareStream(data);

        if (command == QLatin1String(Protocol::Shutdown)) {
            sendData(&socket, true);
            socket.flush();
            socket.waitForBytesWritten(IdleWait);
            socket.close();
            emit shutdownRequested();
            return;
        }
        if (command == QLatin1String(Protocol::Authorize)) {
            const bool authorized = Protocol::keysEqual(take<QString>(data), m_key);
            sendData(&socket, authorized);
            socket.flush();
            if (!authorized) {
                socket.waitForBytesWritten(IdleWait);
                break;
            }
            continue;
        }
        if (command.isEmpty())
            continue;

        if (command == QLatin1String(Protocol::SetRegistryRoot)) {
            state.registryRoot = take<QString>(data);
        } else if (command == QLatin1String(Protocol::Create)) {
            const QString type = take<QString>(data);
            if (type == QLatin1String("QSettings")) {
                const QString application = take<QVariant>(data).toString();
                const QString organization = take<QVariant>(data).toString();
                const auto scope = QSettings::Scope(take<QVariant>(data).toInt());
                const auto format = QSettings::Format(take<QVariant>(data).toInt());
                const QString fileName = take<QVariant>(data).toString();
                state.settings.reset();
                state.settings.reset(new SettingsHandle(application, organization, scope,
                    format, fileName, state.registryRoot));
            } else if (type == QLatin1String("QProcess")) {
                state.receiver = nullptr;
                state.process.reset(new QProcess);
                state.receiver = new QProcessSignalReceiver(state.process.get());
            } else if (type == QLatin1String("QAbstractFileEngine")) {
                state.engine.reset(new QFSFileEngine);
            }
        } else if (command == QLatin1String(Protocol::Destroy)) {
            const QString type = take<QString>(data);
            if (type == QLatin1String("QSettings")) {
                state.settings.reset();
            } else if (type == QLatin1String("QProcess")) {
                if (state.receiver)
                    state.receiver->clear();
                state.receiver = nullptr;
                state.process.reset();
            } else if (type == QLatin1String("QAbstractFileEngine")) {
                state.engine.reset();
            }
            break;
        } else if (command == QLatin1String(Protocol::GetQProcessSignals)) {
            if (state.receiver)
                sendData(&socket, state.receiver->takeSignals());
        } else if (command.startsWith(QLatin1String("QProcess"))) {
            handleQProcess(&socket, command, data, state);
        } else if (command.startsWith(QLatin1String("QSettings"))) {
            handleQSettings(&socket, command, data, state);
        } else if (command.startsWith(QLatin1String("QAbstractFileEngine"))) {
            handleQFSFileEngine(&socket, command, data, state);
        } else {
            qDebug().noquote() << "Unknown command:" << command;
        }
        socket.flush();
    }

    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(IdleWait);
    socket.close();
}

} // namespace Varnix
