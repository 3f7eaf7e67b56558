/*
 * Runs real servers as child processes on the loopback address, with their files below m_dir. A
 * port becomes known in one of two ways. The Python servers let the system pick it and print it as
 * their first output line, which startReportingPort reads. nginx and tinyproxy are given theirs
 * through startWithPort, which only launches the program, so their start functions then poll until
 * the server is ready. stop ends the child in either case.
 */
#include "testservers.h"
#include "vnxtest.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VnxTest {

// Bounds each wait on its own, not a whole start: nginx can use it once for launching and again
// for getting ready, tinyproxy in every attempt.
static constexpr int StartTimeoutMs = 20000;

// Replaces an existing file. The result of mkpath needs no check, since opening the file fails
// when its folder is missing.
static bool writeFileTo(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

ServerProcess::ServerProcess()
{
    // Standard error stays apart so that it cannot mix with the port line or with output(), and
    // can still be read for m_error.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

ServerProcess::~ServerProcess()
{
    // Lets the child exit on a terminate request first; QProcess's own destructor would kill it at
    // once.
    stop();
}

// Blocks for up to five seconds after the polite request and up to five more after the kill. Does
// nothing when no child is running, so it may be called repeatedly.
void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// The path is given without a leading slash: "a/b" becomes "/a/b", while "/a/b" would become
// "//a/b". setPath takes it as decoded text, so a percent sign stands for itself.
QUrl ServerProcess::url(const QString &path, const QString &scheme, const QString &host) const
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(m_port);
    url.setPath(QLatin1Char('/') + path);
    return url;
}

// Reading drains the process's buffer, so the text is gathered in m_output and each call returns
// everything since the start. The port line of a reporting server is not part of it.
QByteArray ServerProcess::output()
{
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

// Expects the program to print its port alone on the first line, and only once it is listening,
// because callers connect as soon as this returns true.
bool ServerProcess::startReportingPort(const QString &program, const QStringList &arguments)
{
    m_process.start(program, arguments);
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // The line may arrive in pieces, so reads are joined until a newline shows up. The short wait
    // lets the loop notice a child that ended early, such as a script with a syntax error.
    while (!line.contains('\n') && timer.elapsed() < StartTimeoutMs) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(200);
        line += m_process.readAllStandardOutput();
    }
    const int newline = line.indexOf('\n');
    bool ok = false;
    // Without a newline ok stays false, so a half-received number is never taken for the port.
    // toUShort also refuses text and values above 65535.
    if (newline != -1)
        m_port = line.left(newline).trimmed().toUShort(&ok);
    if (!ok) {
        m_error = QStringLiteral("%1 reported no port: %2 %3").arg(program, QString::fromLocal8Bit(line),
            QString::fromLocal8Bit(m_process.readAllStandardError()));
        stop();
        return false;
    }
    // One read may bring more than the port: "43210\nready\n" gives port 43210 and leaves
    // "ready\n" as the first output.
    m_output = line.mid(newline + 1);
    return true;
}

// True means that the program was launched, not that it listens yet; the caller has to check that
// itself.
bool ServerProcess::startWithPort(const QString &program, const QStringList &arguments, quint16 port)
{
    m_port = port;
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }
    return true;
}

// Binds 127.0.0.1:0 and listens, so that the port is the system's choice
// and stays ours; the descriptor is inherited by the peer.
static int listeningSocket(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0); // no CLOEXEC: the peer inherits it
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // getsockname has to follow bind, as it replaces the zero port with the one picked. After
    // listen, the kernel queues connections even though nobody accepts them yet.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 128) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// First part of the server script, with helpers for the handler that follows. HTTP/1.1 keeps
// connections open, so a client needs Content-Length to find the end of a body; reply with
// length=False leaves it out and marks the end by closing the connection. log flushes each line so
// that output() can see it promptly.
static const char pythonHttpPrelude[] = R"PY(
import base64, http.server, os, socket, sys, time
def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()
def basic(user, password):
    return "Basic " + base64.b64encode((user + ":" + password).encode()).decode()
class Base(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, status, body=b"", headers=None, length=True):
        self.send_response(status)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        if not length:
            self.close_connection = True
)PY";

// Last part of the script; it needs a class named Handler defined before it. The constructor
// already binds and listens, so the port printed next accepts connections. Daemon threads keep an
// unfinished request from holding up the exit.
static const char pythonHttpServe[] = R"PY(
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
log(str(server.server_address[1]))
server.serve_forever()
)PY";

// Keys of files are paths relative to the served root. A custom handlerSource must define Handler,
// normally derived from Base.
bool PythonHttpServer::start(const QString &handlerSource, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFileTo(m_dir.filePath(QStringLiteral("root/") + it.key()), it.value()))
            return false;
    }
    // Needed when files is empty: the folder becomes the working directory, which is what
    // SimpleHTTPRequestHandler serves by default.
    QDir().mkpath(m_dir.filePath(QStringLiteral("root")));
    const QString source = handlerSource.isEmpty() ? QStringLiteral("class Handler(Base):\n    pass\n") : handlerSource;
    const QString script = m_dir.filePath(QStringLiteral("server.py"));
    if (!writeFileTo(script, QByteArray(pythonHttpPrelude) + source.toUtf8() + pythonHttpServe))
        return false;
    m_process.setWorkingDirectory(m_dir.filePath(QStringLiteral("root")));
    // -u turns off Python's output buffering, so the port line is not held back in the pipe.
    return startReportingPort(python(), { QStringLiteral("-u"), script });
}

// Takes its settings from the command line, so that names and passwords need no quoting inside the
// source. The permissions "elr" allow changing folder, listing and retrieving, but no writing.
// Logging is silenced, and the port is printed after the server is bound.
static const char pythonFtp[] = R"PY(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
import logging
logging.disable(logging.CRITICAL)
root, user, password, anonymous = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
if anonymous:
    authorizer.add_anonymous(root)
class Handler(FTPHandler):
    pass
Handler.authorizer = authorizer
Handler.passive_ports = None
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever()
)PY";

bool FtpServer::start(const QMap<QString, QByteArray> &files, const QString &user, const QString &password,
    bool allowAnonymous)
{
    const QString root = m_dir.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFileTo(root + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    const QString script = m_dir.filePath(QStringLiteral("ftp.py"));
    if (!writeFileTo(script, pythonFtp))
        return false;
    // The order must match sys.argv[1] to sys.argv[4] in the script, where only "1" enables
    // anonymous access.
    return startReportingPort(python(), { QStringLiteral("-u"), script, root, user, password,
        allowAnonymous ? QStringLiteral("1") : QStringLiteral("0") });
}

QString NginxServer::rootPath() const
{
    return m_dir.filePath(QStringLiteral("root"));
}

QString NginxServer::certificatePath() const
{
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

bool NginxServer::writeFile(const QString &relativePath, const QByteArray &content)
{
    return writeFileTo(rootPath() + QLatin1Char('/') + relativePath, content);
}

bool NginxServer::writeSizedFile(const QString &relativePath, qint64 size)
{
    const QString path = rootPath() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The block is filled once and reused, so a large file costs one mebibyte of memory. Its bytes
    // run 7, 138, 13 and so on, repeating every 256; as the block is a multiple of 256 long, the
    // pattern continues unbroken from block to block.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 131 + 7) & 0xff);
    for (qint64 done = 0; done < size;) {
        // The last block is cut to fit: 2.5 MiB is written as 1, 1 and 0.5. A size of zero leaves
        // an empty file.
        const qint64 n = qMin<qint64>(chunk.size(), size - done);
        if (file.write(chunk.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

// Returns the path for use in an auth_basic_user_file directive, or an empty string when writing
// fails. The file holds one user; another call replaces it.
QString NginxServer::writeHtpasswd(const QString &user, const QString &password)
{
    // nginx reads the {SHA} scheme: Base64 of the SHA-1 of the password.
    const QByteArray hash = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toBase64();
    const QString path = m_dir.filePath(QStringLiteral("htpasswd"));
    return writeFileTo(path, user.toUtf8() + ":{SHA}" + hash + "\n") ? path : QString();
}

bool NginxServer::start(const QString &serverDirectives, bool tls)
{
    QDir().mkpath(rootPath());
    // nginx does not create missing parent folders for its log and temporary paths, so they must
    // exist before it starts.
    QDir().mkpath(m_dir.filePath(QStringLiteral("logs")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("temp")));
    if (tls) {
        QByteArray output;
        // Makes a self-signed certificate. -nodes leaves the key unencrypted, as nginx would
        // otherwise need a passphrase, and subjectAltName carries the address because clients
        // match an IP host against that entry.
        const int code = run(QStringLiteral("openssl"), { QStringLiteral("req"), QStringLiteral("-x509"),
            QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
            m_dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), certificatePath() }, &output);
        if (code != 0) {
            m_error = QString::fromLocal8Bit(output);
            return false;
        }
    }
    quint16 port = 0;
    const int fd = listeningSocket(&port);
    if (fd < 0) {
        m_error = QStringLiteral("no listening socket");
        return false;
    }
    const QString temp = m_dir.filePath(QStringLiteral("temp"));
    // The arg calls fill the lowest markers left: %1 and %2, then the port as %3, then %4 to %7
    // together, and the user line as %8 last, although it stands near the top. serverDirectives
    // must therefore hold no marker such as %1, which that last call would fill instead.
    QString config = QStringLiteral(
        "daemon off;\nworker_processes 1;\n%8pid %1/nginx.pid;\n"
        "error_log %1/logs/error.log warn;\nevents { worker_connections 64; }\n"
        "http {\n  access_log off;\n  client_body_temp_path %2/body;\n  proxy_temp_path %2/proxy;\n"
        "  fastcgi_temp_path %2/fastcgi;\n  uwsgi_temp_path %2/uwsgi;\n  scgi_temp_path %2/scgi;\n"
        "  default_type application/octet-stream;\n  sendfile on;\n"
        "  server {\n    listen 127.0.0.1:%3%4;\n    root %5;\n%6%7\n  }\n}\n")
        .arg(m_dir.path(), temp).arg(port)
        .arg(tls ? QStringLiteral(" ssl") : QString(), rootPath(),
            tls ? QStringLiteral("    ssl_certificate %1;\n    ssl_certificate_key %2;\n")
                      .arg(certificatePath(), m_dir.filePath(QStringLiteral("key.pem")))
                : QString(),
            serverDirectives)
        // Workers must read the test's private folders.
        .arg(::geteuid() == 0 ? QStringLiteral("user root root;\n") : QString());
    const QString configPath = m_dir.filePath(QStringLiteral("nginx.conf"));
    if (!writeFileTo(configPath, config.toUtf8())) {
        ::close(fd);
        return false;
    }
    // nginx (its master process) takes over listening sockets named in NGINX that match its
    // configuration, so the port stays the one the system picked.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each descriptor number ends with a semicolon, so descriptor 7 is passed as "7;". The
    // variable has to be set before the process starts.
    environment.insert(QStringLiteral("NGINX"), QStringLiteral("%1;").arg(fd));
    m_process.setProcessEnvironment(environment);
    // Returns once the child is launched with its own copy of fd, so the copy here can be closed
    // right after. Closing it earlier would leave nothing to inherit; keeping it would let
    // connections succeed even after nginx has ended.
    const bool started = startWithPort(QStringLiteral("nginx"),
        { QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"), configPath, QStringLiteral("-e"),
            m_dir.filePath(QStringLiteral("logs/error.log")) }, port);
    ::close(fd);
    if (!started)
        return false;
    // Ready once it answers.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < StartTimeoutMs) {
        // A rejected configuration ends nginx quickly; both its standard error and its log go into
        // the message, as either may hold the reason.
        if (m_process.state() == QProcess::NotRunning) {
            QFile log(m_dir.filePath(QStringLiteral("logs/error.log")));
            log.open(QIODevice::ReadOnly);
            m_error = QStringLiteral("nginx ended: %1 %2").arg(QString::fromLocal8Bit(m_process.readAllStandardError()),
                QString::fromLocal8Bit(log.readAll()));
            return false;
        }
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool connected = ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        ::close(probe);
        // The inherited socket accepts before nginx runs; its pid file says it does.
        if (connected && QFile::exists(m_dir.filePath(QStringLiteral("nginx.pid"))))
            return true;
        // Serves as the pause between probes, and also lets QProcess notice an exit, since no
        // event loop runs here to update state().
        m_process.waitForFinished(50);
    }
    m_error = QStringLiteral("nginx did not start");
    return false;
}

// The range the system draws local ports from, else its usual default.
static void ephemeralRange(quint16 *low, quint16 *high)
{
    *low = 32768;
    *high = 60999;
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The file separates its two numbers with a tab; simplified turns "32768\t60999\n" into "32768
    // 60999" before the split.
    const QList<QByteArray> parts = file.readAll().simplified().split(' ');
    bool lowOk = false;
    bool highOk = false;
    const quint16 l = parts.value(0).toUShort(&lowOk);
    const quint16 h = parts.value(1).toUShort(&highOk);
    // Both numbers are taken or neither, so the defaults are never mixed with a value read. A
    // missing second number fails in toUShort, as value(1) is then empty.
    if (lowOk && highOk && l > 1024 && l < h) {
        *low = l;
        *high = h;
    }
}

// tinyproxy gets a port number instead of an open socket, so a randomly chosen port may turn out
// to be taken. Each attempt tries another one, up to MaxAttempts.
bool TinyProxyServer::start(const QString &user, const QString &password)
{
    quint16 low = 0;
    quint16 high = 0;
    ephemeralRange(&low, &high);
    const QString log = m_dir.filePath(QStringLiteral("tinyproxy.log"));
    const QString configPath = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        // bounded leaves out its upper end, hence the plus one. The int casts keep that sum from
        // wrapping when high is 65535.
        const auto port = quint16(QRandomGenerator::global()->bounded(int(low), int(high) + 1));
        // A log left by an earlier attempt could already contain the ready line and make this one
        // look started.
        QFile::remove(log);
        const QString config = QStringLiteral(
            "Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 32\nLogLevel Info\n"
            "LogFile \"%2\"\nPidFile \"%3\"\nBasicAuth %4 %5\n")
            .arg(port).arg(log, m_dir.filePath(QStringLiteral("tinyproxy.pid")), user, password);
        if (!writeFileTo(configPath, config.toUtf8()))
            return false;
        // QProcess cannot start again while a child is running. With none running, both calls
        // return at once.
        m_process.kill();
        m_process.waitForFinished(5000);
        // A failure to launch, such as a missing program, would be the same on any port, so it is
        // not retried.
        if (!startWithPort(QStringLiteral("tinyproxy"), { QStringLiteral("-d"), QStringLiteral("-c"), configPath },
                port))
            return false;
        // Listening once its log says so; a bind failure ends the process.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < StartTimeoutMs && m_process.state() != QProcess::NotRunning) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("Accepting connections"))
                return true;
            m_process.waitForFinished(50);
        }
        // Overwritten by each failed attempt, so after the last one it describes the port tried
        // last.
        m_error = QStringLiteral("tinyproxy on port %1: %2").arg(port)
            .arg(QString::fromLocal8Bit(m_process.readAllStandardError()));
        if (m_process.state() != QProcess::NotRunning)
            return false; // running, yet not listening: not a taken port
    }
    return false;
}

} // namespace VnxTest
