#ifndef VNXTEST_TESTSERVERS_H
#define VNXTEST_TESTSERVERS_H

#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

namespace VnxTest {

// A peer process on 127.0.0.1 that binds port 0 itself and reports the port
// (or, for programs that cannot, gets a socket bound to port 0 handed over).
// Stopped and waited for on destruction.
class ServerProcess
{
public:
    ServerProcess();
    virtual ~ServerProcess();
    Q_DISABLE_COPY(ServerProcess)

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port>/<path> (or another scheme or host).
    QUrl url(const QString &path = QString(), const QString &scheme = QStringLiteral("http"),
        const QString &host = QStringLiteral("127.0.0.1")) const;
    // Why start failed, with what the peer printed.
    QString errorText() const { return m_error; }
    // Everything the peer printed on standard output after its port line.
    QByteArray output();
    QString directory() const { return m_dir.path(); }
    void stop();

protected:
    // Starts the program and reads the port from its first output line.
    bool startReportingPort(const QString &program, const QStringList &arguments);
    bool startWithPort(const QString &program, const QStringList &arguments, quint16 port);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_output;
};

// Python's http.server with a handler class written by the test. The
// handler source defines "class Handler(Base)"; Base is a quiet
// SimpleHTTPRequestHandler serving the server's directory, and the helper
// log(text) prints one line that output() returns. "basic(user, password)"
// gives the value of an Authorization header for those credentials.
class PythonHttpServer : public ServerProcess
{
public:
    // files: relative path -> content, written into the served directory.
    bool start(const QString &handlerSource = QString(), const QMap<QString, QByteArray> &files = {});
};

// An FTP server (pyftpdlib) serving the given files, with an anonymous
// account when allowAnonymous is set and one account user/password.
class FtpServer : public ServerProcess
{
public:
    bool start(const QMap<QString, QByteArray> &files, const QString &user, const QString &password,
        bool allowAnonymous);
};

// nginx serving its directory (files written with writeFile); the server
// block gets the extra directives given. With tls, it speaks https with a
// self-signed certificate for 127.0.0.1 (certificatePath()).
class NginxServer : public ServerProcess
{
public:
    bool start(const QString &serverDirectives = QString(), bool tls = false);
    bool writeFile(const QString &relativePath, const QByteArray &content);
    // A file of size bytes with a repeating pattern, written in pieces.
    bool writeSizedFile(const QString &relativePath, qint64 size);
    // An htpasswd file with one user, to name in auth_basic_user_file.
    QString writeHtpasswd(const QString &user, const QString &password);
    QString rootPath() const;
    QString certificatePath() const;
};

// tinyproxy on 127.0.0.1 asking for Basic authentication of one account.
// It cannot take a socket bound for it, so it is started on a random port of
// the ephemeral range; when it cannot listen there (another socket holds the
// port: it says so and ends), it is started again on another, a few times.
class TinyProxyServer : public ServerProcess
{
public:
    static constexpr int MaxAttempts = 20;

    bool start(const QString &user, const QString &password);
};

} // namespace VnxTest

#endif // VNXTEST_TESTSERVERS_H
