#ifndef VARNIX_LISTENINGSOCKET_H
#define VARNIX_LISTENINGSOCKET_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace Varnix {

// The elevated server's listening socket. Unlike a local server object that
// gives up listening (and removes its socket) when an accept fails, this one
// reports the failure and keeps listening, so a burst of connections that
// uses up the descriptors cannot take the server off its name.
class ListeningSocket
{
    Q_DISABLE_COPY(ListeningSocket)

public:
    ListeningSocket() = default;
    ~ListeningSocket();

    // The path a local socket name stands for: a name that is not absolute
    // lives in the temporary folder, as for the client's socket.
    static QString fullPath(const QString &name);

    // Listens on the name, which must not be taken. Any local user may
    // connect; the folder of the socket and the peer check keep others out.
    bool listen(const QString &name, QString *errorString);
    bool isListening() const { return m_socket >= 0; }
    int descriptor() const { return m_socket; }

    // One waiting connection, non-blocking; -1 with the error number when
    // none could be taken (EAGAIN: none is waiting).
    qintptr accept(int *errorNumber);

    // Stops listening and removes the socket, but only while the name still
    // stands for the socket this object made.
    void close();

    // Whether the process could open count more descriptors right now
    // (while listening).
    bool haveSpareDescriptors(int count) const;

private:
    int m_socket = -1;
    int m_directory = -1; // the folder the socket was made in, held while it exists
    QByteArray m_name;    // the socket's entry in that folder
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace Varnix

#endif // VARNIX_LISTENINGSOCKET_H
