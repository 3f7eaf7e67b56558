#ifndef VARNIX_REMOTECLIENT_H
#define VARNIX_REMOTECLIENT_H

#include "remote/protocol.h"

#include <QtCore/QReadWriteLock>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace Varnix {

class RemoteClientPrivate;

// The installer's side of the elevated server: starts it on demand, proves
// that it answers, keeps it alive and stops it at the end.
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    static RemoteClient &instance();

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
        Protocol::StartAs startAs);
    void shutdown();

    // In production mode the socket lives in a private directory that the
    // client makes, so this is a path there.
    QString socketName() const;
    QString authorizationKey() const;

    bool isActive() const;
    void setActive(bool active);
    // Whether a server started for this client is there to be activated
    // again without asking anybody.
    bool isServerRunning() const;

    // The program started as server instead of the running executable (an
    // installer that is not its own server, or a test). Set after init.
    void setServerCommand(const QString &program);
    // How long a started server may take to accept the key (30000 ms).
    void setStartTimeout(int msecs);

    // Asks the user what to do when the server could not be started with
    // administrator rights: true means the user started it by hand. The
    // application sets it (its message boxes live above this layer); until
    // then the question gets the answer of a box nobody sees, true.
    using AuthorizationPrompt = std::function<bool(const QString &identifier,
        const QString &title, const QString &text)>;
    void setAuthorizationPrompt(const AuthorizationPrompt &prompt);

private:
    RemoteClient();
    ~RemoteClient();

    // Remote objects on pool threads read the private part while shutdown
    // replaces it; readers hold the lock for reading.
    mutable QReadWriteLock m_lock;
    std::unique_ptr<RemoteClientPrivate> d;
    AuthorizationPrompt m_prompt;
    friend class RemoteClientPrivate;
};

} // namespace Varnix

#endif // VARNIX_REMOTECLIENT_H
