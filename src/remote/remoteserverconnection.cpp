/*
 * Carries out the commands of one authorised connection in a thread of its own. run reads packet
 * after packet, handles the basic protocol commands itself and gives the rest to dispatch, which
 * looks in a fixed handler table and then among the commands that higher layers registered. A
 * ConnectionState on run's stack holds the settings, process and file engine that a create command
 * makes and later commands use. Commands without a result send no reply, so both sides must agree
 * on which those are. QProcessSignalReceiver collects the process's signals until the client
 * fetches them, and ServerExchange lets registered commands talk to the client while they run.
 */
#include "remote/remoteserver_p.h"

#include "remote/protocol.h"
#include "remote/servercommand.h"
#include "remote/settingshandle.h"
#include "foundation/utils.h"

#include <QtCore/QDataStream>
#include <QtCore/QDebug>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QReadWriteLock>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtCore/private/qfsfileengine_p.h>
#include <QtNetwork/QLocalSocket>

#include <memory>
#include <utility>

namespace Varnix {

namespace {

// Milliseconds; the longest idle wait before run looks at the interruption request again, and the
// time that last bytes get to leave.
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

// The C++ type of the value decides the bytes on the wire, so callers convert enumerations and
// sizes to a type of fixed width first.
template <typename T>
void sendData(QLocalSocket *socket, const T &value)
{
    sendReply(socket, encodeValues(value));
}

// Both values go into one packet in this order, which is how callRemoteMethodPair reads them.
template <typename T1, typename T2>
void sendData(QLocalSocket *socket, const T1 &first, const T2 &second)
{
    sendReply(socket, encodeValues(first, second));
}

template <typename T>
T take(QDataStream &stream)
{
    // The initial value means that a missing argument reads as 0, false or empty instead of
    // something undefined.
    T value {};
    stream >> value;
    return value;
}

qint64 clampedLength(qint64 requested)
{
    // A request of -5 becomes 0, and one above the limit becomes the limit.
    return qBound<qint64>(0, requested, Protocol::MaxTransferLength);
}

// Like the process's own readAllStandardOutput and readAllStandardError, but
// no more than one reply may carry; the client asks again for the rest.
QByteArray readBounded(QProcess &process, QProcess::ProcessChannel channel)
{
    // The read channel is state that the client sets and queries through commands of its own, so
    // it is put back after the read.
    const QProcess::ProcessChannel previous = process.readChannel();
    process.setReadChannel(channel);
    const QByteArray bytes = process.read(Protocol::MaxTransferLength);
    process.setReadChannel(previous);
    return bytes;
}

// Everything one connection holds; created, used and deleted in its thread.
struct ConnectionState
{
    // Used when a create command builds a settings object, so the client has to send it before
    // that.
    QString registryRoot;
    std::unique_ptr<SettingsHandle> settings;
    std::unique_ptr<QProcess> process;
    // Goes away together with the process, so run clears this pointer before it replaces or
    // destroys the process.
    QProcessSignalReceiver *receiver = nullptr; // child of process
    std::unique_ptr<QFSFileEngine> engine;
};

// The object of the connection that a command works on.
enum class Target { None, Settings, Process, Engine };

// One command being carried out: its arguments in order, and the reply.
struct Call
{
    QLocalSocket *socket;
    // One stream for the whole command: each take moves on to the next argument, so a handler must
    // take them in the order the client wrote them.
    QDataStream &data;
    ConnectionState &state;

    // C++ leaves open in which order the arguments of one call are evaluated. A handler with
    // several arguments therefore stores the earlier ones in variables and takes at most the last
    // one inside the call.
    template <typename T>
    T take() { return Varnix::take<T>(data); }

    template <typename... T>
    void reply(const T &...values) { sendReply(socket, encodeValues(values...)); }

    // dispatch asks this before it runs a handler, because the accessors below dereference their
    // pointer without a test.
    bool holds(Target target) const
    {
        switch (target) {
        case Target::None:
            return true;
        case Target::Settings:
            return bool(state.settings);
        case Target::Process:
            return bool(state.process);
        case Target::Engine:
            return bool(state.engine);
        }
        return false;
    }

    // Handlers that enter, leave or report a group, clear, or ask for the file name go through the
    // wrapper; the others use the QSettings in it. Swapping the two would pass by what
    // SettingsHandle does for these calls.
    SettingsHandle &handle() { return *state.settings; }
    QSettings &settings() { return state.settings->settings(); }
    QProcess &process() { return *state.process; }
    QFSFileEngine &engine() { return *state.engine; }
};

struct Handler
{
    // The object that must exist before run is called; None lets the handler run on a connection
    // that has created nothing.
    Target target;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get what
    // they need through Call.
    void (*run)(Call &);
};

using Engine = QAbstractFileEngine;

// Each family command of the protocol's header and what the server does for
// it: reads the arguments in order, calls the method of the same name on the
// connection's object, and replies the result where there is one.
const QHash<QByteArray, Handler> &handlers()
{
    // Built on first use. C++ runs the initialiser of a local static once even when several
    // connection threads arrive together, and as the table stays constant afterwards, reading it
    // needs no lock.
    static const QHash<QByteArray, Handler> table = [] {
        using namespace Protocol;
        QHash<QByteArray, Handler> t;
        const auto on = [&t](Target target, const char *name, void (*run)(Call &)) {
            // insert replaces, so a name entered twice would keep the later handler.
            t.insert(QByteArray(name), Handler { target, run });
        };
        // Void methods such as beginGroup, setValue and sync send nothing back; a client that
        // waited for an answer to them would hang.
        const Target S = Target::Settings;
        on(S, Settings::allKeys, [](Call &c) { c.reply(c.settings().allKeys()); });
        on(S, Settings::applicationName, [](Call &c) { c.reply(c.settings().applicationName()); });
        on(S, Settings::beginGroup, [](Call &c) { c.handle().beginGroup(c.take<QString>()); });
        on(S, Settings::beginReadArray, [](Call &c) {
            c.reply(qint32(c.settings().beginReadArray(c.take<QString>())));
        });
        on(S, Settings::beginWriteArray, [](Call &c) {
            const QString prefix = c.take<QString>();
            c.settings().beginWriteArray(prefix, c.take<qint32>());
        });
        on(S, Settings::childGroups, [](Call &c) { c.reply(c.settings().childGroups()); });
        on(S, Settings::childKeys, [](Call &c) { c.reply(c.settings().childKeys()); });
        on(S, Settings::clear, [](Call &c) { c.handle().clear(); });
        on(S, Settings::contains, [](Call &c) { c.reply(c.settings().contains(c.take<QString>())); });
        on(S, Settings::endArray, [](Call &c) { c.settings().endArray(); });
        on(S, Settings::endGroup, [](Call &c) { c.handle().endGroup(); });
        on(S, Settings::fallbacksEnabled, [](Call &c) { c.reply(c.settings().fallbacksEnabled()); });
        on(S, Settings::fileName, [](Call &c) { c.reply(c.handle().fileName()); });
        on(S, Settings::group, [](Call &c) { c.reply(c.handle().group()); });
        on(S, Settings::isWritable, [](Call &c) { c.reply(c.settings().isWritable()); });
        on(S, Settings::organizationName, [](Call &c) { c.reply(c.settings().organizationName()); });
        on(S, Settings::remove, [](Call &c) { c.settings().remove(c.take<QString>()); });
        on(S, Settings::setArrayIndex, [](Call &c) { c.settings().setArrayIndex(c.take<qint32>()); });
        on(S, Settings::setFallbacksEnabled, [](Call &c) {
            c.settings().setFallbacksEnabled(c.take<bool>());
        });
        // The value travels as a QVariant together with its type, so a custom type has to be
        // registered on this side too before it can be read.
        on(S, Settings::setValue, [](Call &c) {
            const QString key = c.take<QString>();
            c.settings().setValue(key, c.take<QVariant>());
        });
        // Enumerations cross the connection as their qint32 value, here and in the process and
        // engine handlers.
        on(S, Settings::status, [](Call &c) { c.reply(qint32(c.settings().status())); });
        on(S, Settings::sync, [](Call &c) { c.settings().sync(); });
        // The second argument is the client's default, which comes back when the key is absent.
        on(S, Settings::value, [](Call &c) {
            const QString key = c.take<QString>();
            c.reply(c.settings().value(key, c.take<QVariant>()));
        });

        // Uses no process object: the started program outlives the connection.
        on(Target::None, Process::startDetached, [](Call &c) {
            const QString program = c.take<QString>();
            const QStringList arguments = c.take<QStringList>();
            const QString directory = c.take<QString>();
            qint64 pid = -1;
            const bool started = launchDetachedProcess(program, arguments, directory, &pid);
            // The reply carries -1 after a failed start, whatever the launch left in pid.
            c.reply(started, started ? pid : qint64(-1));
        });
        const Target P = Target::Process;
        on(P, Process::closeWriteChannel, [](Call &c) { c.process().closeWriteChannel(); });
        on(P, Process::environment, [](Call &c) { c.reply(c.process().environment()); });
        on(P, Process::errorString, [](Call &c) { c.reply(c.process().errorString()); });
        on(P, Process::exitCode, [](Call &c) { c.reply(qint32(c.process().exitCode())); });
        on(P, Process::exitStatus, [](Call &c) { c.reply(qint32(c.process().exitStatus())); });
        on(P, Process::kill, [](Call &c) { c.process().kill(); });
        on(P, Process::processChannelMode, [](Call &c) {
            c.reply(qint32(c.process().processChannelMode()));
        });
        // Bounded like the two calls below, but reads whichever channel is current.
        on(P, Process::readAll, [](Call &c) {
            c.reply(c.process().read(Protocol::MaxTransferLength));
        });
        on(P, Process::readAllStandardError, [](Call &c) {
            c.reply(readBounded(c.process(), QProcess::StandardError));
        });
        on(P, Process::readAllStandardOutput, [](Call &c) {
            c.reply(readBounded(c.process(), QProcess::StandardOutput));
        });
        on(P, Process::readChannel, [](Call &c) { c.reply(qint32(c.process().readChannel())); });
        on(P, Process::setEnvironment, [](Call &c) {
            c.process().setEnvironment(c.take<QStringList>());
        });
        // Only meaningful on Windows.
        on(P, Process::setNativeArguments, [](Call &c) { c.take<QString>(); });
        on(P, Process::setProcessChannelMode, [](Call &c) {
            c.process().setProcessChannelMode(QProcess::ProcessChannelMode(c.take<qint32>()));
        });
        on(P, Process::setReadChannel, [](Call &c) {
            c.process().setReadChannel(QProcess::ProcessChannel(c.take<qint32>()));
        });
        on(P, Process::setWorkingDirectory, [](Call &c) {
            c.process().setWorkingDirectory(c.take<QString>());
        });
        // Takes program and arguments as one command line. splitCommand cuts it at spaces outside
        // quotes, so tool -a "x y" gives the program tool with the arguments -a and x y.
        on(P, Process::start2, [](Call &c) {
            const QString commandLine = c.take<QString>();
            const auto mode = QIODevice::OpenMode(c.take<qint32>());
            QStringList parts = QProcess::splitCommand(commandLine);
            // takeFirst needs a list that is not empty; with an empty program name QProcess
            // reports a failed start instead.
            const QString program = parts.isEmpty() ? QString() : parts.takeFirst();
            c.process().start(program, parts, mode);
        });
        // Here the client has separated the arguments already, so spaces inside one of them need
        // no quotes.
        on(P, Process::start3, [](Call &c) {
            const QString program = c.take<QString>();
            const QStringList arguments = c.take<QStringList>();
            c.process().start(program, arguments, QIODevice::OpenMode(c.take<qint32>()));
        });
        on(P, Process::state, [](Call &c) { c.reply(qint32(c.process().state())); });
        on(P, Process::terminate, [](Call &c) { c.process().terminate(); });
        // Blocks this connection's thread for the given milliseconds at most, or without limit for
        // a negative value; other connections go on in their own threads.
        on(P, Process::waitForFinished, [](Call &c) {
            const bool finished = c.process().waitForFinished(c.take<qint32>());
            // A finish this server's events noticed before the wait counts
            // too: the client has not been told of it yet.
            const bool unreported = c.state.receiver->takeFinish();
            // If the program ended between two commands, the wait returns false because nothing
            // runs any more, unreported is true and the client reads true; a second wait then
            // gives false.
            c.reply(finished || unreported);
        });
        // Unlike takeFinish, hasStarted resets nothing, so repeated waits go on answering true
        // until the next start.
        on(P, Process::waitForStarted, [](Call &c) {
            const bool started = c.process().waitForStarted(c.take<qint32>());
            // A short program may have started and ended before this wait
            // came; it did start.
            c.reply(started || c.state.receiver->hasStarted());
        });
        on(P, Process::workingDirectory, [](Call &c) { c.reply(c.process().workingDirectory()); });
        // Replies how many bytes QProcess accepted, or -1 on an error; the program may read them
        // later.
        on(P, Process::write, [](Call &c) {
            c.reply(qint64(c.process().write(c.take<QByteArray>())));
        });

        // Apart from setFileName and the two extension entries, each engine handler sends a reply.
        const Target E = Target::Engine;
        on(E, FileEngine::atEnd, [](Call &c) { c.reply(c.engine().atEnd()); });
        on(E, FileEngine::caseSensitive, [](Call &c) { c.reply(c.engine().caseSensitive()); });
        on(E, FileEngine::close, [](Call &c) { c.reply(c.engine().close()); });
        // The engine copies only where the system clones files, and the
        // client's file class would copy through a temporary file of its
        // own rights instead; the server's file class copies with its rights.
        on(E, FileEngine::copy, [](Call &c) {
            const QString newName = c.take<QString>();
            // QFile::copy runs only after the engine's copy has returned false, and it does not
            // overwrite an existing file.
            c.reply(c.engine().copy(newName) || QFile::copy(c.engine().fileName(Engine::DefaultName), newName));
        });
        on(E, FileEngine::entryList, [](Call &c) {
            const auto filters = QDir::Filters(c.take<qint32>());
            c.reply(c.engine().entryList(filters, c.take<QStringList>()));
        });
        on(E, FileEngine::error, [](Call &c) { c.reply(qint32(c.engine().error())); });
        on(E, FileEngine::errorString, [](Call &c) { c.reply(c.engine().errorString()); });
        // Extensions are never forwarded.
        on(E, FileEngine::extension, [](Call &) {});
        // The empty entries keep these names from being logged as unknown.
        on(E, FileEngine::supportsExtension, [](Call &) {});
        on(E, FileEngine::fileFlags, [](Call &c) {
            c.reply(qint32(c.engine().fileFlags(Engine::FileFlags(c.take<qint32>()))));
        });
        on(E, FileEngine::fileName, [](Call &c) {
            c.reply(c.engine().fileName(Engine::FileName(c.take<qint32>())));
        });
        on(E, FileEngine::fileTime, [](Call &c) {
            c.reply(c.engine().fileTime(Engine::FileTime(c.take<qint32>())));
        });
        on(E, FileEngine::flush, [](Call &c) { c.reply(c.engine().flush()); });
        // The number is a descriptor of the server process and cannot be used as one in the
        // client.
        on(E, FileEngine::handle, [](Call &c) { c.reply(qint32(c.engine().handle())); });
        on(E, FileEngine::isRelativePath, [](Call &c) { c.reply(c.engine().isRelativePath()); });
        on(E, FileEngine::isSequential, [](Call &c) { c.reply(c.engine().isSequential()); });
        on(E, FileEngine::link, [](Call &c) { c.reply(c.engine().link(c.take<QString>())); });
        on(E, FileEngine::mkdir, [](Call &c) {
            const QString directory = c.take<QString>();
            c.reply(c.engine().mkdir(directory, c.take<bool>()));
        });
        // The engine buffers nothing itself; the client's file object does.
        on(E, FileEngine::open, [](Call &c) {
            c.reply(c.engine().open(QIODevice::OpenMode(c.take<qint32>()) | QIODevice::Unbuffered));
        });
        on(E, FileEngine::owner, [](Call &c) {
            c.reply(c.engine().owner(Engine::FileOwner(c.take<qint32>())));
        });
        on(E, FileEngine::ownerId, [](Call &c) {
            c.reply(quint32(c.engine().ownerId(Engine::FileOwner(c.take<qint32>()))));
        });
        on(E, FileEngine::pos, [](Call &c) { c.reply(qint64(c.engine().pos())); });
        // The client names the length; a finite buffer keeps it from making
        // the server allocate whatever it asks for.
        on(E, FileEngine::read, [](Call &c) {
            // The count goes first and tells how much of the buffer is data: with 100 bytes asked
            // for and 40 left in the file, the reply is 40 and a buffer of 100 bytes whose last 60
            // are zero. reply takes the buffer by reference and encodes it after the read has
            // filled it.
            QByteArray buffer(int(clampedLength(c.take<qint64>())), '\0');
            c.reply(qint64(c.engine().read(buffer.data(), buffer.size())), buffer);
        });
        // Same bound and same form of reply as read.
        on(E, FileEngine::readLine, [](Call &c) {
            QByteArray buffer(int(clampedLength(c.take<qint64>())), '\0');
            c.reply(qint64(c.engine().readLine(buffer.data(), buffer.size())), buffer);
        });
        on(E, FileEngine::remove, [](Call &c) { c.reply(c.engine().remove()); });
        on(E, FileEngine::rename, [](Call &c) { c.reply(c.engine().rename(c.take<QString>())); });
        // Unlike rename, this replaces an existing target.
        on(E, FileEngine::renameOverwrite, [](Call &c) {
            c.reply(c.engine().renameOverwrite(c.take<QString>()));
        });
        on(E, FileEngine::rmdir, [](Call &c) {
            const QString directory = c.take<QString>();
            c.reply(c.engine().rmdir(directory, c.take<bool>()));
        });
        on(E, FileEngine::seek, [](Call &c) { c.reply(c.engine().seek(c.take<qint64>())); });
        on(E, FileEngine::setFileName, [](Call &c) { c.engine().setFileName(c.take<QString>()); });
        on(E, FileEngine::setFileTime, [](Call &c) {
            const QDateTime time = c.take<QDateTime>();
            c.reply(c.engine().setFileTime(time, Engine::FileTime(c.take<qint32>())));
        });
        on(E, FileEngine::setPermissions, [](Call &c) {
            c.reply(c.engine().setPermissions(uint(c.take<qint32>())));
        });
        on(E, FileEngine::setSize, [](Call &c) { c.reply(c.engine().setSize(c.take<qint64>())); });
        on(E, FileEngine::size, [](Call &c) { c.reply(qint64(c.engine().size())); });
        on(E, FileEngine::syncToDisk, [](Call &c) { c.reply(c.engine().syncToDisk()); });
        on(E, FileEngine::write, [](Call &c) {
            // Kept in a variable because the call needs both its pointer and its size, and the
            // bytes must live until the write returns.
            const QByteArray bytes = c.take<QByteArray>();
            c.reply(qint64(c.engine().write(bytes.constData(), bytes.size())));
        });
        return t;
    }();
    return table;
}

// Commands of higher layers, by name.
struct AddedCommands
{
    // Guards commands, as a registration may come while connection threads look up names.
    QReadWriteLock lock;
    QHash<QByteArray, ServerCommand> commands;
};

AddedCommands &addedCommands()
{
    // A local static exists from its first use, so a registration works even during the
    // initialisation of other static objects.
    static AddedCommands added;
    return added;
}

ServerCommand addedCommand(const QByteArray &name)
{
    AddedCommands &added = addedCommands();
    QReadLocker locker(&added.lock);
    // Returns a copy, which is empty for an unknown name. The caller runs it after the lock is
    // released, so a long command does not hold up a registration.
    return added.commands.value(name);
}

// A family command without a handler is logged only when the connection
// holds an object of that family; the prefixes are tried in this order.
void dispatch(Call &call, const QByteArray &command)
{
    const QHash<QByteArray, Handler> &table = handlers();
    // The fixed table comes first, so a registered command with the name of a table entry is not
    // reached.
    const auto handler = table.constFind(command);
    if (handler != table.cend()) {
        // A command whose object does not exist is skipped without a reply, so the matching create
        // command has to come first.
        if (call.holds(handler->target))
            handler->run(call);
        return;
    }
    if (const ServerCommand added = addedCommand(command)) {
        // Shares the argument stream, which still stands at the first argument, so the command
        // takes its arguments from there.
        ServerExchange exchange(call.socket, call.data);
        added(exchange);
        return;
    }
    static const struct
    {
        const char *prefix;
        Target target;
        const char *message;
    } families[] = {
        { Protocol::Type::Process, Target::Process, "Unknown QProcess command:" },
        { Protocol::Type::Settings, Target::Settings, "Unknown QSettings command:" },
        { Protocol::Type::FileEngine, Target::Engine, "Unknown QAbstractFileEngine command:" },
    };
    for (const auto &family : families) {
        // The first matching prefix ends the search whether or not the object exists, which leaves
        // the general message below to names outside the three families.
        if (command.startsWith(family.prefix)) {
            if (call.holds(family.target))
                qDebug().noquote() << family.message << QString::fromLatin1(command);
            return;
        }
    }
    qDebug().noquote() << "Unknown command:" << QString::fromLatin1(command);
}

} // namespace

// A second registration under the same name replaces the first; a connection that has already
// fetched the old command still finishes with it.
void registerServerCommand(const QByteArray &name, const ServerCommand &command)
{
    AddedCommands &added = addedCommands();
    QWriteLocker locker(&added.lock);
    added.commands.insert(name, command);
}

// Sends one packet ahead of the reply. False means that the client is gone, the packet could not
// be sent or nothing drained in time, so the running command has no listener left.
bool ServerExchange::notify(const QByteArray &command, const QByteArray &data)
{
    if (m_socket->state() != QLocalSocket::ConnectedState || !sendPacket(m_socket, command, data))
        return false;
    m_socket->flush();
    // A client that reads nothing for long is gone; the wait ends the exchange.
    constexpr qint64 Backlog = 4 * 1024 * 1024;
    // Holds the command back while more than 4194304 bytes are queued, so a slow client does not
    // make the queue grow without end. Each round allows 30 seconds for some progress, not for the
    // whole backlog.
    while (m_socket->bytesToWrite() > Backlog) {
        if (!m_socket->waitForBytesWritten(30000))
            return false;
    }
    return true;
}

// Looks for a packet from the client while a command is running, without blocking. False covers an
// empty socket, a partial packet and an invalid one alike.
bool ServerExchange::poll(QByteArray *command, QByteArray *data)
{
    // No event loop runs during a command, so this wait of zero length is what lets the socket
    // take in bytes that have arrived.
    if (m_socket->bytesAvailable() == 0)
        m_socket->waitForReadyRead(0);
    return receivePacket(m_socket, command, data) == PacketStatus::Received;
}

// Ends the exchange as the client sees it: callWithNotices returns at the first packet with the
// reply command and treats others before it as notices.
void ServerExchange::reply(const QByteArray &data)
{
    sendReply(m_socket, data);
}

// Being a child ties its life to the process, so the two are deleted together.
QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process)
    : QObject(process)
{
    // Both objects live in the connection's thread, so the slots run directly and the records keep
    // the order in which the signals were emitted.
    connect(process, &QProcess::bytesWritten, this, &QProcessSignalReceiver::onBytesWritten);
    connect(process, &QProcess::aboutToClose, this, &QProcessSignalReceiver::onAboutToClose);
    connect(process, &QProcess::readChannelFinished, this,
        &QProcessSignalReceiver::onReadChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessSignalReceiver::onError);
    connect(process, &QProcess::readyReadStandardOutput, this,
        &QProcessSignalReceiver::onReadyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
        &QProcessSignalReceiver::onReadyReadStandardError);
    // Picks the signal that carries the exit status, for Qt releases in which finished is
    // overloaded.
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
    // Swapping under the lock hands out and empties the list in one step, so no record is lost or
    // given twice.
    taken.swap(m_receivedSignals);
    return taken;
}

// Drops the records only; m_finished and m_started stay as they are.
void QProcessSignalReceiver::clear()
{
    QMutexLocker locker(&m_lock);
    m_receivedSignals.clear();
}

bool QProcessSignalReceiver::takeFinish()
{
    QMutexLocker locker(&m_lock);
    return std::exchange(m_finished, false);
}

bool QProcessSignalReceiver::hasStarted()
{
    QMutexLocker locker(&m_lock);
    return m_started;
}

// Takes the lock itself, and a QMutex is not recursive by default. onFinished, onStarted and
// onStateChanged therefore release theirs in an inner block before they call this.
void QProcessSignalReceiver::record(const QVariantList &entry)
{
    QMutexLocker locker(&m_lock);
    m_receivedSignals.append(entry);
}

void QProcessSignalReceiver::onBytesWritten(qint64 count)
{
    // A record is a list with the signal's name first and its arguments after it; 5 written bytes
    // give the name and 5.
    record({ QLatin1String(Protocol::ProcessSignal::bytesWritten), count });
}

void QProcessSignalReceiver::onAboutToClose()
{
    record({ QLatin1String(Protocol::ProcessSignal::aboutToClose) });
}

void QProcessSignalReceiver::onReadChannelFinished()
{
    record({ QLatin1String(Protocol::ProcessSignal::readChannelFinished) });
}

void QProcessSignalReceiver::onError(QProcess::ProcessError error)
{
    // Stored as an int, so the client needs no registered type to read the record.
    record({ QLatin1String(Protocol::ProcessSignal::error), int(error) });
}

void QProcessSignalReceiver::onReadyReadStandardOutput()
{
    record({ QLatin1String(Protocol::ProcessSignal::readyReadStandardOutput) });
}

void QProcessSignalReceiver::onReadyReadStandardError()
{
    record({ QLatin1String(Protocol::ProcessSignal::readyReadStandardError) });
}

void QProcessSignalReceiver::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    {
        QMutexLocker locker(&m_lock);
        // Kept apart from the records, because fetching those must not use up a finish that a wait
        // still has to report.
        m_finished = true;
    }
    record({ QLatin1String(Protocol::ProcessSignal::finished), exitCode, int(exitStatus) });
}

void QProcessSignalReceiver::onReadyRead()
{
    record({ QLatin1String(Protocol::ProcessSignal::readyRead) });
}

void QProcessSignalReceiver::onStarted()
{
    {
        QMutexLocker locker(&m_lock);
        // Stays set when the process ends, which lets a late waitForStarted still answer true.
        m_started = true;
    }
    record({ QLatin1String(Protocol::ProcessSignal::started) });
}

void QProcessSignalReceiver::onStateChanged(QProcess::ProcessState state)
{
    // A new start must not report the start or the finish of the run before it.
    if (state == QProcess::Starting) {
        QMutexLocker locker(&m_lock);
        m_started = false;
        m_finished = false;
    }
    record({ QLatin1String(Protocol::ProcessSignal::stateChanged), int(state) });
}

// Stores only the number. The socket is made in run, since a QLocalSocket belongs to the thread
// that creates it while this object lives in the server thread.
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
    // New data and a hang-up end the idle wait early, so the interval delays neither a command nor
    // the end of the connection.
    connect(&socket, &QLocalSocket::readyRead, &idle, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::disconnected, &idle, &QEventLoop::quit);

    while (!isInterruptionRequested()) {
        // Runs before each packet, so process signals are recorded even when commands follow each
        // other without an idle wait.
        idle.processEvents(QEventLoop::AllEvents);

        QByteArray commandBytes;
        QByteArray payload;
        const PacketStatus status = receivePacket(&socket, &commandBytes, &payload);
        // After an invalid packet nobody can tell where the next one starts, so the connection
        // cannot go on.
        if (status == PacketStatus::Invalid) {
            qDebug("Dropped a connection that sent a malformed packet.");
            break;
        }
        if (status == PacketStatus::Incomplete) {
            // Tested only when no complete packet is left, so commands that came in before the
            // client hung up are still carried out.
            if (socket.state() != QLocalSocket::ConnectedState)
                break;
            // The wait ends on data, a hang-up, the interval or LocalServer::shutdown. Each of
            // them leads back to the loop's condition, and a partial packet is tried again.
            idleTimer.start();
            idle.exec();
            continue;
        }

        const QString command = QString::fromLatin1(commandBytes);
        QDataStream data(payload);
        prepareStream(data);

        if (command == QLatin1String(Protocol::Shutdown)) {
            // Goes out first, because the shutdown that follows ends the connection and the client
            // is waiting for this answer.
            sendData(&socket, true);
            socket.flush();
            socket.waitForBytesWritten(IdleWait);
            socket.close();
            // Queued to the server thread, whose shutdown waits for this thread; returning right
            // away lets that wait end.
            emit shutdownRequested();
            return;
        }
        if (command == QLatin1String(Protocol::Authorize)) {
            const bool authorized = Protocol::keysEqual(take<QString>(data), m_key);
            sendData(&socket, authorized);
            socket.flush();
            if (!authorized) {
                // Gives the false answer time to leave before the socket is closed below.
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
            if (type == QLatin1String(Protocol::Type::Settings)) {
                // The client wrote each argument as a QVariant, so it has to be taken as one and
                // then converted; taking a QString directly would read the variant's type
                // information as text.
                const QString application = take<QVariant>(data).toString();
                const QString organization = take<QVariant>(data).toString();
                const auto scope = QSettings::Scope(take<QVariant>(data).toInt());
                const auto format = QSettings::Format(take<QVariant>(data).toInt());
                const QString fileName = take<QVariant>(data).toString();
                // Deletes the old object before the new one is built. The next statement alone
                // would construct the new one first, and both would exist for a moment, perhaps on
                // the same file.
                state.settings.reset();
                state.settings.reset(new SettingsHandle(application, organization, scope,
                    format, fileName, state.registryRoot));
            } else if (type == QLatin1String(Protocol::Type::Process)) {
                state.receiver = nullptr;
                // Deletes an earlier process object, and QProcess kills a program that still runs
                // when it is deleted.
                state.process.reset(new QProcess);
                state.receiver = new QProcessSignalReceiver(state.process.get());
            } else if (type == QLatin1String(Protocol::Type::FileEngine)) {
                // Starts without a file name; the client gives it one with setFileName.
                state.engine.reset(new QFSFileEngine);
            }
        } else if (command == QLatin1String(Protocol::Destroy)) {
            const QString type = take<QString>(data);
            if (type == QLatin1String(Protocol::Type::Settings)) {
                state.settings.reset();
            } else if (type == QLatin1String(Protocol::Type::Process)) {
                if (state.receiver)
                    state.receiver->clear();
                state.receiver = nullptr;
                // Deleting the process kills a running program and waits for it. The socket is
                // closed only after that, which is the hang-up that RemoteObject's destructor
                // waits for.
                state.process.reset();
            } else if (type == QLatin1String(Protocol::Type::FileEngine)) {
                state.engine.reset();
            }
            // Any destroy command ends the connection, whatever type it names, since a client
            // object has a connection of its own.
            break;
        } else if (command == QLatin1String(Protocol::GetQProcessSignals)) {
            // Fetching empties the list, so each answer holds what happened since the one before.
            if (state.receiver)
                sendData(&socket, state.receiver->takeSignals());
        } else {
            // Made anew for each packet around that packet's stream, so arguments left unread do
            // not reach the next command.
            Call call { &socket, data, state };
            dispatch(call, commandBytes);
        }
        socket.flush();
    }

    // A break and an interruption both lead here. A last reply gets up to 250 ms to leave; objects
    // still held in state are deleted after the close, when run returns.
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(IdleWait);
    socket.close();
}

} // namespace Varnix
