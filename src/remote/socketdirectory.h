#ifndef VARNIX_SOCKETDIRECTORY_H
#define VARNIX_SOCKETDIRECTORY_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

namespace Varnix {

// The private folder (mode 0700) that a client makes for the socket of its
// elevated server. The server removes its socket when it ends, possibly
// while the client removes the folder: whichever comes first, the folder goes.
class SocketDirectory
{
    Q_DISABLE_COPY(SocketDirectory)

public:
    // A fresh folder under base for a socket of the given file name; null
    // when it cannot be made.
    static std::unique_ptr<SocketDirectory> create(const QString &base,
        const QString &socketFileName);
    ~SocketDirectory();

    QString path() const;
    QString socketPath() const;

    // Removes the socket, if it is still there, and then the folder. Only
    // that entry is touched, never through a link, and only while the path
    // still names the folder this object made. True when the folder is gone.
    bool remove();

private:
    SocketDirectory() = default;

    QByteArray m_path;
    QByteArray m_socketName;
    // Held open, so no other folder can take this one's identity while it
    // lives; closed once the folder is removed.
    int m_descriptor = -1;
};

} // namespace Varnix

#endif // VARNIX_SOCKETDIRECTORY_H
