#ifndef VARNIX_QPROCESSWRAPPER_H
#define VARNIX_QPROCESSWRAPPER_H

#include "remote/remoteobject.h"

#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <memory>

namespace Varnix {

class QProcessWrapperPrivate;

// A process object that runs its program in the elevated server while the
// remote client is active, else locally. A remote process's signals are
// fetched every 250 ms and emitted again, in the order the server saw them.
class QProcessWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    static bool startDetached(const QString &program, const QStringList &arguments,
        const QString &workingDirectory, qint64 *processId = nullptr);
    static bool startDetached(const QString &program, const QStringList &arguments);

    void closeWriteChannel();
    void kill();
    void terminate();
    void setProcessChannelMode(QProcess::ProcessChannelMode mode);
    void setWorkingDirectory(const QString &directory);
    void setEnvironment(const QStringList &environment);
    void start(const QString &program, const QStringList &arguments,
        QIODevice::OpenMode mode = QIODevice::ReadWrite);
    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);
    QProcess::ProcessState state();
    int exitCode();
    QProcess::ExitStatus exitStatus();
    QString errorString();
    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    qint64 write(const QByteArray &data);

signals:
    void bytesWritten(qint64 count);
    void aboutToClose();
    void readChannelFinished();
    void error(QProcess::ProcessError error);
    void readyReadStandardOutput();
    void readyReadStandardError();
    void finished(int exitCode);
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

public slots:
    void cancel();
    void processSignals();

private:
    QByteArray readAllRemotely(const QString &command);

    std::unique_ptr<QProcessWrapperPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_QPROCESSWRAPPER_H
