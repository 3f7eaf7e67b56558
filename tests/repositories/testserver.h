#ifndef TESTSERVER_H
#define TESTSERVER_H

#include "vnxtest.h"

#include <QtCore/QProcess>
#include <QtCore/QString>

// The repository tests' HTTP server (data/testserver.py) on 127.0.0.1,
// serving one folder; started and stopped by the test.
class TestServer
{
public:
    // logFile, when given, receives each request's path and query, one a line.
    explicit TestServer(const QString &root, const QString &logFile = QString())
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(VnxTest::python(), { QStringLiteral(VNX_TEST_DATA_DIR)
            + QLatin1String("/repositories/data/testserver.py"), root, logFile });
        if (!m_process.waitForStarted(30000))
            return;
        for (int i = 0; i < 60 && m_process.state() == QProcess::Running
                && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(1000);
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("PORT "))
            m_port = line.mid(5).toInt();
    }
    ~TestServer()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2/%3").arg(host).arg(m_port).arg(path);
    }

private:
    Q_DISABLE_COPY(TestServer)
    QProcess m_process;
    int m_port = 0;
};

#endif // TESTSERVER_H
