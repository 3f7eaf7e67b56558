/*
 * Exercises the remote server over its local socket, from the first packet to shutdown, and
 * compares replies with the exact bytes expected. Most tests build a ServerFixture, connect, and
 * send the key with an Authorize packet before any other command, because the server hangs up on a
 * connection that starts with something else. packet() frames the bytes to send, exchange() pairs
 * a request with the next reply, and collect() also watches whether the connection stays open. The
 * flood test runs the server in a helper process instead, so that it can have its own descriptor
 * limit. Two tests use a Python script as the client.
 */
#include "remote/protocol.h"
#include "remote/remoteserver.h"
#include "vnxtest.h"

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>

#include <memory>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Varnix;

namespace {

const QString Key = QStringLiteral("server-test-key-0123456789");

// Builds the packet with sendPacket, the protocol's own routine, writing into memory instead of a
// socket. Tests can then join several packets into one write or compare a received stream byte for
// byte.
QByteArray packet(const QByteArray &command, const QByteArray &data = QByteArray())
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    sendPacket(&buffer, command, data);
    return bytes;
}

QByteArray reply(const QByteArray &data)
{
    return packet("Reply", data);
}

// Only the length that starts a packet, four bytes in little-endian order. It lets a test announce
// a length that does not fit what follows, which packet() cannot do.
QByteArray sizeField(qint32 size)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(size, bytes.data());
    return bytes;
}

// A server of this process on a socket in a private directory.
struct ServerFixture
{
    // A negative limit leaves the server's own setting in place, while zero is passed on as a
    // value. The base is a template for QTemporaryDir, which replaces the XXXXXX. Both limits are
    // set between init() and start(), so they hold from the first connection on.
    explicit ServerFixture(const QString &base = QString(), int authorizationTimeout = -1,
        int maxPending = -1)
        : dir(base.isEmpty() ? QDir::tempPath() + QLatin1String("/srv-XXXXXX") : base)
    {
        socketName = dir.path() + QLatin1String("/s");
        server = new RemoteServer;
        server->init(socketName, Key, Protocol::Debug);
        if (authorizationTimeout >= 0)
            server->setAuthorizationTimeout(authorizationTimeout);
        if (maxPending >= 0)
            server->setMaxPendingConnections(maxPending);
        server->start();
    }
    // The server may already have deleted itself after a Shutdown; the QPointer is then null and
    // the delete does nothing. The members outlive this body, so the directory is still there
    // while the server goes down.
    ~ServerFixture() { delete server.data(); }

    // Retries because the server may not be listening yet when start() returns. The result is
    // never null: after 50 failed attempts it is an unconnected socket, so callers check its state
    // or the reply they get.
    std::unique_ptr<QLocalSocket> connect()
    {
        std::unique_ptr<QLocalSocket> socket(new QLocalSocket);
        for (int attempt = 0; attempt < 50; ++attempt) {
            socket->connectToServer(socketName);
            if (socket->waitForConnected(1000))
                return socket;
            QTest::qWait(20);
        }
        return socket;
    }

    QTemporaryDir dir;
    QString socketName;
    QPointer<RemoteServer> server;
};

// Reads until the wanted bytes are there, and also the server's hang-up
// when one is expected; a slow machine only takes longer. A connection that
// should stay open must still be, with nothing more sent, past the
// connection's 250 ms turn. Tells whether the server hung up.
QByteArray collect(QLocalSocket *socket, int wanted, bool hangUpExpected, bool *closed)
{
    // Asked afresh at each turn, since the state changes inside waitForReadyRead() when the server
    // hangs up.
    const auto connected = [socket]() {
        return socket->state() == QLocalSocket::ConnectedState;
    };
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // With a hang-up expected, reading goes on past the wanted size until the connection ends, so
    // surplus bytes are caught as well. With none expected and nothing wanted, this loop ends at
    // once and only the quiet period below is left. Ten seconds is the limit either way.
    while (timer.elapsed() < 10000 && connected()
        && (received.size() < wanted || hangUpExpected)) {
        socket->waitForReadyRead(50);
        received += socket->readAll();
    }
    if (!hangUpExpected) {
        // The 400 ms start anew here, however long the reply took, so the whole quiet period lies
        // after the last wanted byte.
        timer.start();
        while (timer.elapsed() < 400 && connected()) {
            socket->waitForReadyRead(50);
            received += socket->readAll();
        }
    }
    // Bytes that came together with the hang-up can still be buffered after the loops have ended
    // on the changed state.
    received += socket->readAll();
    *closed = !connected();
    return received;
}

// Connections that are opened and then left idle, without a key; made
// without Qt so that hundreds cost the test nothing but their descriptors.
struct IdleConnections
{
    ~IdleConnections() { closeAll(); }

    // Returns how many descriptors are held in total, including those of earlier calls. It can be
    // fewer than asked for: a refused connection is skipped, and a failure to create a socket ends
    // the loop.
    int open(const QString &socketName, int count)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(socketName);
        // The terminating zero comes from the zeroed address, so the encoded path must be shorter
        // than sun_path.
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        for (int i = 0; i < count; ++i) {
            // SOCK_NONBLOCK makes connect() fail instead of waiting when the listening queue is
            // full. SOCK_CLOEXEC keeps the descriptors out of programs executed while they are
            // open.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            // A full queue refuses at once; the server's own state is what counts.
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
                descriptors.append(fd);
            else
                ::close(fd);
        }
        return descriptors.size();
    }

    // How many of them the server has closed.
    int closedByServer() const
    {
        int closed = 0;
        for (int fd : descriptors) {
            char byte;
            // A count of 0 is the end of the stream, so the server has closed. EAGAIN means open
            // with nothing to read, and other errors, such as a reset, count as closed. A waiting
            // byte counts as open, and MSG_PEEK leaves it unread, so the question can be asked
            // again and again.
            const ssize_t count = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
            if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                ++closed;
        }
        return closed;
    }

    // The list is emptied so that the destructor, which calls this again, does not close numbers
    // that the system may have given to other files by then.
    void closeAll()
    {
        for (int fd : qAsConst(descriptors))
            ::close(fd);
        descriptors.clear();
    }

    QVector<int> descriptors;
};

// What the server's threads log, for tests that look at it.
QMutex s_messagesLock;
// Guarded by s_messagesLock while recordMessage() is installed, since messages can then come from
// several threads.
QStringList s_messages;

// Takes the place of Qt's message handler, so messages are only stored and not printed while it is
// installed.
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&s_messagesLock);
    s_messages.append(message);
}

// Hands out a copy taken under the lock, so the caller can search it while other threads go on
// logging.
QStringList recordedMessages()
{
    QMutexLocker locker(&s_messagesLock);
    return s_messages;
}

// Returns the data of the next packet to arrive, whatever its command name. Commands that are not
// answered may therefore be written beforehand, but an unread reply to an earlier one would be
// taken for this one's. Only a packet or the five seconds end the wait; a hang-up does not cut it
// short.
QByteArray exchange(QLocalSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    socket->flush();
    QByteArray command;
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        // Tried before waiting, because a whole packet may already be in the socket's buffer, and
        // no further signal of new data would come for it.
        if (receivePacket(socket, &command, &data) == PacketStatus::Received)
            return data;
        socket->waitForReadyRead(100);
    }
    return QByteArray("<no reply>");
}

// A connection that has presented the key, once the server has room for
// one; null when it had none within the time.
std::unique_ptr<QLocalSocket> authorizedConnection(const QString &socketName, int msecs)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The time is looked at only between attempts. One begun just before the end can still take
    // two seconds to connect and five to wait for a reply, so a call with 10000 may last about 17
    // seconds.
    while (stopwatch.elapsed() < msecs) {
        std::unique_ptr<QLocalSocket> socket(new QLocalSocket);
        socket->connectToServer(socketName);
        // A connection the server drops for lack of room gives "<no reply>" instead of true, so it
        // is thrown away and a new one is tried after a pause.
        if (socket->waitForConnected(2000)
            && exchange(socket.get(), packet("Authorize", encodeValues(Key))) == encodeValues(true)) {
            return socket;
        }
        QTest::qWait(50);
    }
    return nullptr;
}

} // namespace

// Qt Test runs each slot once, or once for each row of the slot with the same name and "_data".
// Every test starts a server of its own, so no connection or setting carries over from one to the
// next.
class tst_Server : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the bytes sent in one write, all the bytes the server may answer with, and
    // whether it then hangs up. Before the key is accepted, a wrong key is answered with false and
    // anything else with silence, and both end the connection. Afterwards an unknown or misplaced
    // command is passed over and the connection stays.
    void authorisationGate_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("closed");

        const QByteArray authorize = packet("Authorize", encodeValues(Key));
        QTest::newRow("right-key") << authorize << reply(encodeValues(true)) << false;
        QTest::newRow("wrong-key") << packet("Authorize", encodeValues(QStringLiteral("nope")))
                                   << reply(encodeValues(false)) << true;
        QTest::newRow("default-key-is-not-the-key")
            << packet("Authorize", encodeValues(Protocol::defaultAuthorizationKey()))
            << reply(encodeValues(false)) << true;
        QTest::newRow("shutdown-first") << packet("Shutdown") << QByteArray() << true;
        QTest::newRow("create-first")
            << packet("Create", encodeValues(QStringLiteral("QProcess"))) << QByteArray() << true;
        QTest::newRow("settings-command-first")
            << packet("QSettings::allKeys") << QByteArray() << true;
        QTest::newRow("registry-root-first")
            << packet("SetRegistryRoot", encodeValues(QStringLiteral("/")))
            << QByteArray() << true;
        QTest::newRow("empty-command-first") << packet("") << QByteArray() << true;
        // The packet is well formed and names the right command, yet its length alone rules it
        // out: unlike the wrong key above, it gets no reply.
        QTest::newRow("oversized-before-authorisation")
            << packet("Authorize", encodeValues(QString(3000, QLatin1Char('k'))))
            << QByteArray() << true;
        // The 16 bytes that follow make sure that the server is not merely waiting for more data
        // when it hangs up.
        QTest::newRow("negative-size") << sizeField(-8) + QByteArray(16, 'x')
                                       << QByteArray() << true;
        // The length of 9 matches the nine letters of "Authorize", so only the separator after the
        // command name is missing.
        QTest::newRow("payload-without-separator")
            << sizeField(9) + QByteArray("Authorize") << QByteArray() << true;
        QTest::newRow("value-without-settings-object")
            << authorize + packet("QSettings::value", encodeValues(QStringLiteral("k"), QVariant()))
            << reply(encodeValues(true)) << false;
        QTest::newRow("signals-without-process") << authorize + packet("GetQProcessSignals")
                                                 << reply(encodeValues(true)) << false;
        QTest::newRow("unknown-command-after-authorisation")
            << authorize + packet("Frobnicate") << reply(encodeValues(true)) << false;
        // An accepted key does not protect the connection for good: a later wrong one is answered
        // with false and still ends it.
        QTest::newRow("wrong-key-after-right-key")
            << authorize + packet("Authorize", encodeValues(QStringLiteral("nope")))
            << reply(encodeValues(true)) + reply(encodeValues(false)) << true;
    }

    void authorisationGate()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QFETCH(bool, closed);

        ServerFixture fixture;
        auto socket = fixture.connect();
        QVERIFY(socket->state() == QLocalSocket::ConnectedState);
        socket->write(bytes);
        socket->flush();
        bool wasClosed = false;
        const QByteArray received = collect(socket.get(), expected.size(), closed, &wasClosed);
        // Compared as hex digits so that a failure prints readable text for binary packets.
        QCOMPARE(received.toHex(), expected.toHex());
        QCOMPARE(wasClosed, closed);

        // Whatever one connection did, the server still serves the next.
        auto next = fixture.connect();
        QCOMPARE(exchange(next.get(), packet("Authorize", encodeValues(Key))), encodeValues(true));
    }

    // Connections that never present the key take no thread, are closed after
    // the time limit, and beyond the cap at once.
    void connectionsWaitingForTheKey_data()
    {
        // Each row leaves just one limit to act. In the first, 3 connections stay below the cap of
        // 32, so only the 300 ms can close them. In the second, the 60 seconds outlast the test,
        // so the cap of 2 must close 3 of the 5 at once.
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("closedAtOnce");
        QTest::newRow("idle-past-the-time-limit") << 300 << 32 << 3 << 0;
        QTest::newRow("beyond-the-cap") << 60000 << 2 << 5 << 3;
    }

    void connectionsWaitingForTheKey()
    {
        QFETCH(int, timeout);
        QFETCH(int, cap);
        QFETCH(int, idle);
        QFETCH(int, closedAtOnce);
        ServerFixture fixture(QString(), timeout, cap);
        // IdleConnections connects once without retrying, so the socket has to exist first.
        QTRY_VERIFY(QFileInfo::exists(fixture.socketName));
        IdleConnections connections;
        QCOMPARE(connections.open(fixture.socketName, idle), idle);
        if (closedAtOnce == 0) {
            QTRY_COMPARE(connections.closedByServer(), idle);
        } else {
            QTRY_COMPARE(connections.closedByServer(), closedAtOnce);
            // The cap holds while they wait...
            auto refused = fixture.connect();
            // The system completes the connection before the server looks at it, so a refusal
            // shows as a disconnect and not as a failure to connect.
            QVERIFY(refused->waitForDisconnected(5000));
            // ...and frees its places when they go.
            connections.closeAll();
        }
        QVERIFY(authorizedConnection(fixture.socketName, 10000));
    }

    // Idle connections by the hundred against a server with a login's usual
    // open-file limit: it keeps its socket, stays up and serves a client with
    // the key once they are gone. With no cap that holds, the descriptors run
    // out; accepting then waits and tries again.
    void floodOfIdleConnections_data()
    {
        // A cap of -1 leaves the server's own in force. In the second row the cap of 2000 lies
        // above the 600 connections and never applies, so the 256 descriptors run out first.
        QTest::addColumn<int>("fileLimit");
        QTest::addColumn<int>("cap");
        QTest::addColumn<bool>("acceptFails");
        QTest::newRow("cap-keeps-descriptors-free") << 1024 << -1 << false;
        QTest::newRow("descriptors-run-out") << 256 << 2000 << true;
    }

    void floodOfIdleConnections()
    {
        QFETCH(int, fileLimit);
        QFETCH(int, cap);
        QFETCH(bool, acceptFails);
        const int idle = 600;
        struct rlimit own = {};
        ::getrlimit(RLIMIT_NOFILE, &own);
        // 600 idle connections and 256 for everything else this process has open make 856. A lower
        // soft limit is raised to that, or the test is skipped if the hard limit does not allow
        // it.
        const rlim_t needed = rlim_t(idle + 256);
        if (own.rlim_cur < needed) {
            own.rlim_cur = qMin(own.rlim_max, needed);
            if (own.rlim_cur < needed || ::setrlimit(RLIMIT_NOFILE, &own) != 0)
                QSKIP("this process may not hold enough descriptors for the idle connections");
        }

        QTemporaryDir dir;
        const QString socketName = dir.filePath(QLatin1String("s"));
        // The descriptor limit belongs to a process, so a server inside this one could not run
        // short while the test holds hundreds of connections.
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String("VNX_TEST_NOFILE"), QString::number(fileLimit));
        environment.insert(QLatin1String("VNX_TEST_AUTHORIZATION_MS"), QLatin1String("1000"));
        if (cap >= 0)
            environment.insert(QLatin1String("VNX_TEST_MAX_PENDING"), QString::number(cap));
        server.setProcessEnvironment(environment);
        server.start(VnxTest::helperPath(QLatin1String("server")), { QLatin1String("--startserver"),
            QLatin1String("DEBUG,") + socketName + QLatin1Char(',') + Key });
        QVERIFY(server.waitForStarted());
        // A failed check returns from the test at once, and the helper must not live on after
        // that. After a normal exit the kill has nothing left to do.
        const auto stop = qScopeGuard([&]() {
            server.kill();
            server.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketName), 10000);

        QByteArray log;
        IdleConnections connections;
        // In rounds, so the queue of the listening socket never refuses the
        // rest before the server has taken what it can.
        for (int round = 0; round < 6; ++round) {
            // The count is not checked: once the server is out of descriptors, the queue can fill
            // and refuse some of the 100.
            connections.open(socketName, idle / 6);
            QTest::qWait(50);
            log += server.readAll();
        }
        if (acceptFails) {
            // Each try adds the new output to the log, so what is read while waiting is still
            // there for the checks at the end.
            QTRY_VERIFY_WITH_TIMEOUT((log += server.readAll()).contains("Cannot accept a connection"),
                10000);
        }
        QVERIFY2(server.state() == QProcess::Running, (log + server.readAll()).constData());
        QVERIFY2(QFileInfo::exists(socketName), "the server removed its socket");
        if (acceptFails)
            connections.closeAll();

        // Served once the idle ones are closed or have timed out.
        const auto client = authorizedConnection(socketName, 30000);
        QVERIFY(client);
        QCOMPARE(exchange(client.get(), packet("Shutdown")), encodeValues(true));
        QVERIFY(server.waitForFinished(10000));
        log += server.readAll();
        QVERIFY2(server.exitStatus() == QProcess::NormalExit && server.exitCode() == 0,
            log.constData());
        QVERIFY2(!log.contains("GLib") && !log.contains("Cannot listen"), log.constData());
        // Holds in both directions: the message must be there when descriptors run out, and must
        // be missing when the cap keeps some free.
        QCOMPARE(log.contains("Cannot accept a connection"), acceptFails);
    }

    // A second server on a name in use leaves the first one's socket alone.
    void takenNameStaysWithItsServer()
    {
        ServerFixture first;
        QTRY_VERIFY(QFileInfo::exists(first.socketName));
        // The second server gets a different key, so when the key of the first is accepted at the
        // end, it is the first that still answers on the name.
        QPointer<RemoteServer> second = new RemoteServer;
        second->init(first.socketName, QStringLiteral("another-key-0123456789"), Protocol::Debug);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Cannot listen on")));
        second->start();
        // Done before the checks, because tearing down the server that failed to listen must not
        // remove the socket file either.
        delete second.data();
        QVERIFY(QFileInfo::exists(first.socketName));
        auto socket = first.connect();
        QCOMPARE(exchange(socket.get(), packet("Authorize", encodeValues(Key))), encodeValues(true));
    }

    // Every command the clients may send, as the protocol's header lists
    // them, is one the server carries out, on an object of its family.
    void everyFamilyCommandIsServed()
    {
        ServerFixture fixture;
        QTemporaryDir dir;
        auto socket = fixture.connect();
        QCOMPARE(exchange(socket.get(), packet("Authorize", encodeValues(Key))), encodeValues(true));
        // Emptied before the handler is installed, so that only messages from here on are counted.
        s_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        const auto restore = qScopeGuard([previous]() { qInstallMessageHandler(previous); });
        // One connection holds an object of each of the three families, so every command below
        // finds one to work on. The settings use a file in the temporary directory and leave the
        // user's own alone.
        socket->write(packet("Create", encodeValues(QString::fromLatin1(Protocol::Type::Settings),
            QVariant(QString()), QVariant(QString()), QVariant(0), QVariant(int(QSettings::IniFormat)),
            QVariant(dir.filePath(QLatin1String("s.ini"))))));
        socket->write(packet("Create", encodeValues(QString::fromLatin1(Protocol::Type::Process))));
        socket->write(packet("Create", encodeValues(QString::fromLatin1(Protocol::Type::FileEngine))));
        QStringList commands;
        for (const char *command : Protocol::Settings::All)
            commands << QLatin1String(command);
        for (const char *command : Protocol::Process::All)
            commands << QLatin1String(command);
        for (const char *command : Protocol::FileEngine::All)
            commands << QLatin1String(command);
        // Arguments stay empty: every call then works on nothing and harms nothing.
        for (const QString &command : qAsConst(commands))
            socket->write(packet(command.toLatin1()));
        socket->write(packet("QSettings::frobnicate"));
        socket->flush();

        // The unknown command at the end shows that all before it were handled.
        const QString unknown = QStringLiteral("Unknown QSettings command: QSettings::frobnicate");
        QTRY_VERIFY_WITH_TIMEOUT(recordedMessages().contains(unknown), 10000);
        // The deliberate unknown command must be the only one reported. A listed command without a
        // handler would add a second entry and show its name in the failure.
        const QStringList unknowns = recordedMessages().filter(QLatin1String("Unknown"));
        QCOMPARE(unknowns, QStringList(unknown));
        // The sizes of the three lists in the order they were added, 84 in all. A command added to
        // or taken from the protocol's lists needs its number changed here.
        QCOMPARE(commands.size(), 23 + 25 + 36);
    }

    void settingsThroughRegistryRoot()
    {
        ServerFixture fixture;
        QTemporaryDir registry;
        auto socket = fixture.connect();
        QCOMPARE(exchange(socket.get(), packet("Authorize", encodeValues(Key))), encodeValues(true));
        // Sent before Create, so that the root is known when the registry path is turned into a
        // file.
        socket->write(packet("SetRegistryRoot", encodeValues(registry.path())));
        socket->write(packet("Create", encodeValues(QStringLiteral("QSettings"),
            QVariant(QString()), QVariant(QString()), QVariant(0), QVariant(0),
            QVariant(QStringLiteral("HKCU\\Software\\Maker\\Product")))));
        // Not answered, so the next packet to arrive is the reply to the value request below.
        socket->write(packet("QSettings::setValue", encodeValues(QStringLiteral("Answer"),
            QVariant(42))));
        QCOMPARE(exchange(socket.get(), packet("QSettings::value",
            encodeValues(QStringLiteral("Answer"), QVariant()))), encodeValues(QVariant(42)));
        QCOMPARE(exchange(socket.get(), packet("QSettings::group")), encodeValues(QStringLiteral("")));
        socket->write(packet("Destroy", encodeValues(QStringLiteral("QSettings"))));
        socket->flush();
        bool closed = false;
        // Waiting for the hang-up also makes sure that the server is done with the settings before
        // the file is read.
        collect(socket.get(), 0, true, &closed);
        QVERIFY2(closed, "Destroy ends the connection");

        // Reads the result straight from disk. The root key HKCU becomes the file
        // HKEY_CURRENT_USER.ini, and the rest of the path becomes groups inside it, with slashes
        // for backslashes.
        QSettings hive(registry.path() + QLatin1String("/HKEY_CURRENT_USER.ini"),
            QSettings::IniFormat);
        QCOMPARE(hive.value(QLatin1String("Software/Maker/Product/Answer")).toInt(), 42);
    }

    void fileEngineBounds()
    {
        ServerFixture fixture;
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("ten"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0123456789");
        file.close();

        auto socket = fixture.connect();
        QCOMPARE(exchange(socket.get(), packet("Authorize", encodeValues(Key))), encodeValues(true));
        socket->write(packet("Create", encodeValues(QStringLiteral("QAbstractFileEngine"))));
        socket->write(packet("QAbstractFileEngine::setFileName", encodeValues(path)));
        QCOMPARE(exchange(socket.get(), packet("QAbstractFileEngine::open",
            encodeValues(qint32(QIODevice::ReadOnly)))), encodeValues(true));

        // The reply carries the number of bytes read and then a buffer of the full length asked
        // for: 10, then the ten digits and 90 zero bytes.
        QCOMPARE(exchange(socket.get(), packet("QAbstractFileEngine::read",
            encodeValues(qint64(100)))),
            encodeValues(qint64(10), QByteArray("0123456789") + QByteArray(90, '\0')));
        // Back to the start, so that the huge read below finds the same ten bytes.
        QCOMPARE(exchange(socket.get(), packet("QAbstractFileEngine::seek",
            encodeValues(qint64(0)))), encodeValues(true));
        // A length the client should never ask for is cut to the server's
        // bound instead of being allocated.
        const QByteArray huge = exchange(socket.get(), packet("QAbstractFileEngine::read",
            encodeValues(qint64(1) << 40)));
        // Eight bytes for the count, four for the length of the array, then the array, cut to
        // MaxTransferLength although 2 to the power of 40 was asked for. The count still says 10.
        QCOMPARE(huge.size(), int(8 + 4 + Protocol::MaxTransferLength));
        QCOMPARE(huge.left(8), encodeValues(qint64(10)));
        QCOMPARE(exchange(socket.get(), packet("QAbstractFileEngine::readLine",
            encodeValues(qint64(-5)))), encodeValues(qint64(0), QByteArray("")));

        // Works although this connection has created no QProcess object. A program that cannot be
        // started is answered with false and a process id of -1.
        QCOMPARE(exchange(socket.get(), packet("QProcess::startDetached",
            encodeValues(QStringLiteral("/nonexistent/program"), QStringList(), QString()))),
            encodeValues(false, qint64(-1)));
    }

    void authorisedShutdownEndsServer()
    {
        ServerFixture fixture;
        // Set up before the request, since the server object can be gone soon after it has
        // replied.
        QSignalSpy destroyed(fixture.server.data(), &QObject::destroyed);
        auto socket = fixture.connect();
        QCOMPARE(exchange(socket.get(), packet("Authorize", encodeValues(Key))), encodeValues(true));
        QCOMPARE(exchange(socket.get(), packet("Shutdown")), encodeValues(true));
        QVERIFY(destroyed.wait(5000));
        QVERIFY(!QFile::exists(fixture.socketName));
    }

    void productionNeedsAKeyOfItsOwn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("built-in-key") << Protocol::defaultAuthorizationKey();
        QTest::newRow("no-key") << QString();
    }

    // The server must neither listen nor stay: it warns, creates no socket and deletes itself.
    void productionNeedsAKeyOfItsOwn()
    {
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString socketName = dir.filePath(QLatin1String("s"));
        QPointer<RemoteServer> server = new RemoteServer;
        // Deletes the server only if it is still there when a check fails; otherwise the QPointer
        // is null.
        const auto cleanup = qScopeGuard([&]() { delete server.data(); });
        server->init(socketName, key, Protocol::Production);
        QTest::ignoreMessage(QtWarningMsg,
            "Refusing to serve in production mode without a key of its own.");
        server->start();
        QVERIFY2(!QFileInfo::exists(socketName), "the server listens with a key anybody knows");
        // Tried repeatedly because the object may be deleted later, from the event loop, which
        // runs between the tries.
        QTRY_VERIFY(!server);
    }

    void peerWithoutQt()
    {
        if (!QFileInfo(VnxTest::python()).isExecutable())
            QSKIP("python3 is needed for the independent peer");
        ServerFixture fixture;
        QTemporaryDir dir;
        const QString ini = dir.filePath(QLatin1String("peer.ini"));
        QByteArray output;
        // The server answers in another thread; this one keeps its events going.
        QProcess peer;
        peer.start(VnxTest::python(), { QLatin1String(VNX_TEST_DATA_DIR "/remote/data/peer.py"),
            fixture.socketName, Key, QLatin1String("settings"), ini });
        QVERIFY(peer.waitForFinished(20000));
        output = peer.readAllStandardOutput().trimmed();
        QCOMPARE(output, QByteArray("Reply 10 from python ended"));
        // Reads the file with Qt, so the test does not depend on the script's own account of what
        // was stored.
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QLatin1String("k")).toString(),
            QStringLiteral("from python"));
    }

    void peerOfAnotherUserIsRefused()
    {
        if (::geteuid() != 0 || !VnxTest::haveProgram(QLatin1String("setpriv"))
            || !QFile::exists(QLatin1String("/usr/bin/python3"))) {
            QSKIP("needs root, setpriv and python3 to start a peer of another user");
        }
        // A directory that the other user can reach; the client's own socket
        // directory would keep it out before the server's check is even tried.
        ServerFixture fixture(QLatin1String("/tmp/vnx-peer-XXXXXX"));
        // Other users may pass through the directory to the socket but not list it. QTemporaryDir
        // creates it for its owner alone.
        QVERIFY(QFile::setPermissions(fixture.dir.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));

        const QStringList peer { VnxTest::copyForAnyUser(QLatin1String(VNX_TEST_DATA_DIR "/remote/data/peer.py")),
            fixture.socketName, Key, QLatin1String("authorize") };
        auto run = [](const QString &program, const QStringList &arguments) {
            QProcess process;
            process.start(program, arguments);
            process.waitForFinished(20000);
            // Errors are added to the output, so a script that fails shows its reason in the
            // comparison.
            return process.readAllStandardOutput().trimmed() + process.readAllStandardError();
        };
        // The same script with the same key must succeed as root first. Otherwise "closed" in the
        // second run could come from a broken setup instead of the user check.
        QCOMPARE(run(VnxTest::python(), peer), QByteArray("authorized"));
        // Must name the user id given to setpriv below, and be set before the run that brings
        // about the warning.
        QTest::ignoreMessage(QtWarningMsg, "Refused a connection of user id 65534");
        // The system's interpreter: one under root's home is out of the other user's reach.
        QCOMPARE(run(QLatin1String("setpriv"), QStringList { QLatin1String("--reuid=65534"),
            QLatin1String("--regid=65534"), QLatin1String("--clear-groups"),
            QLatin1String("/usr/bin/python3") } + peer), QByteArray("closed"));
    }
};

// The class with Q_OBJECT is defined in a source file, so the code that moc generates for it is
// included at the end, where the class is complete.
VNX_TEST_MAIN_CORE(tst_Server)
#include "tst_server.moc"
