/*
 * Lets ordinary Qt file access run in the elevated server while the remote client is active. The
 * handler turns a plain path into an engine whose calls become remote calls when connectToServer
 * succeeds, and otherwise go to a local engine holding the same path. The name has to reach a
 * server-side engine before other calls on it, so setFileName stores it before connecting and
 * serverObjectCreated sends it to a newly made one. Reads and writes are cut to the protocol's
 * transfer limit, and directory listings are fetched whole and then walked locally.
 */
#include "remote/remotefileengine.h"

#include "remote/remoteclient.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>

#include <cstring>

namespace Varnix {

namespace {

// Pure text work: asking the file system whether a path is relative would
// come back to the handler.
QString absolute(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    // With a working directory of /home/u, "../a/b.txt" becomes "/home/a/b.txt". An empty path has
    // already been returned as it is, so it never turns into the working directory.
    return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + path);
}

// Set while this thread builds a remote engine, so that file access on the
// way (which would ask the handler again) goes to the ordinary engines.
thread_local bool t_creating = false;

} // namespace

// Returning null tells Qt to go on to its other engines, so a path refused here is still opened in
// the normal way. A returned engine belongs to the caller.
QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    if (t_creating || !RemoteClient::instance().isActive())
        return nullptr;

    static const QRegularExpression scheme(QLatin1String("^[a-z0-9]*://.*$"));
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char(':'))
        || scheme.match(fileName).hasMatch()) {
        return nullptr;
    }

    t_creating = true;
    auto *engine = new RemoteFileEngine;
    // Setting the name is also what connects the engine, so the connection test below only has
    // meaning after this call.
    engine->setFileName(fileName);
    t_creating = false;
    if (engine->isConnectedToServer())
        return engine;
    // Without a connection the engine would merely wrap a local one, so it is dropped and Qt
    // supplies its own.
    delete engine;
    return nullptr;
}

RemoteFileEngine::RemoteFileEngine()
    : RemoteObject(QLatin1String(Protocol::Type::FileEngine))
{
}

RemoteFileEngine::~RemoteFileEngine() = default;

void RemoteFileEngine::serverObjectCreated()
{
    // A new server-side engine knows no name until it is told.
    if (!m_remoteName.isEmpty())
        sendCommand(QLatin1String(Protocol::FileEngine::setFileName), m_remoteName);
}

// The remote name must be stored before connectToServer, because connecting may create the server
// object and serverObjectCreated then sends that name. Only an engine that was connected
// beforehand needs the explicit command; otherwise the name would be sent twice.
void RemoteFileEngine::setFileName(const QString &file)
{
    m_remoteName = absolute(file);
    m_localEngine.setFileName(file);
    const bool wasConnected = isConnectedToServer();
    if (connectToServer() && wasConnected)
        sendCommand(QLatin1String(Protocol::FileEngine::setFileName), m_remoteName);
}

// Each branch returns, so one macro line is a whole method body. The command argument picks the
// protocol constant, local is the equivalent call on the local engine, and the rest are the values
// sent. Going through self() lets the same text serve const methods.
#define VNX_REMOTE_CALL(type, command, local, ...) \
    if (self()->connectToServer()) \
        return self()->callRemoteMethod<type>( \
            QLatin1String(Protocol::FileEngine::command), ##__VA_ARGS__); \
    return m_localEngine.local;

// The same for a change that can fail: the server's reason comes along, so
// that the file object says why, as it would for a local failure.
#define VNX_REMOTE_CHANGE(command, local, ...) \
    if (self()->connectToServer()) \
        return self()->succeeded(self()->callRemoteMethod<bool>( \
            QLatin1String(Protocol::FileEngine::command), ##__VA_ARGS__)); \
    return m_localEngine.local;

// The reason is fetched with two further calls to the same server engine, directly after the
// failed one, before another operation can replace it. A success costs no extra round trip.
bool RemoteFileEngine::succeeded(bool ok)
{
    if (!ok) {
        const auto error = QFileDevice::FileError(
            callRemoteMethod<qint32>(QLatin1String(Protocol::FileEngine::error)));
        setError(error, callRemoteMethod<QString>(QLatin1String(Protocol::FileEngine::errorString)));
    }
    return ok;
}

bool RemoteFileEngine::open(QIODevice::OpenMode mode)
{
    VNX_REMOTE_CHANGE(open, open(mode), qint32(mode))
}

bool RemoteFileEngine::close()
{
    VNX_REMOTE_CALL(bool, close, close())
}

bool RemoteFileEngine::flush()
{
    VNX_REMOTE_CALL(bool, flush, flush())
}

bool RemoteFileEngine::syncToDisk()
{
    VNX_REMOTE_CALL(bool, syncToDisk, syncToDisk())
}

qint64 RemoteFileEngine::size() const
{
    VNX_REMOTE_CALL(qint64, size, size())
}

qint64 RemoteFileEngine::pos() const
{
    VNX_REMOTE_CALL(qint64, pos, pos())
}

bool RemoteFileEngine::seek(qint64 offset)
{
    VNX_REMOTE_CALL(bool, seek, seek(offset), offset)
}

bool RemoteFileEngine::isSequential() const
{
    VNX_REMOTE_CALL(bool, isSequential, isSequential())
}

bool RemoteFileEngine::remove()
{
    VNX_REMOTE_CHANGE(remove, remove())
}

// The server gets a full target path while the local engine gets the caller's text: from /opt/app,
// "b.txt" is sent as "/opt/app/b.txt". The other methods that take a second path do the same.
bool RemoteFileEngine::copy(const QString &newName)
{
    VNX_REMOTE_CHANGE(copy, copy(newName), absolute(newName))
}

bool RemoteFileEngine::rename(const QString &newName)
{
    VNX_REMOTE_CHANGE(rename, rename(newName), absolute(newName))
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    VNX_REMOTE_CHANGE(renameOverwrite, renameOverwrite(newName), absolute(newName))
}

bool RemoteFileEngine::link(const QString &newName)
{
    VNX_REMOTE_CHANGE(link, link(newName), absolute(newName))
}

bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories) const
{
    VNX_REMOTE_CHANGE(mkdir, mkdir(dirName, createParentDirectories), absolute(dirName),
        createParentDirectories)
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    VNX_REMOTE_CHANGE(rmdir, rmdir(dirName, recurseParentDirectories), absolute(dirName),
        recurseParentDirectories)
}

bool RemoteFileEngine::setSize(qint64 size)
{
    VNX_REMOTE_CHANGE(setSize, setSize(size), size)
}

bool RemoteFileEngine::caseSensitive() const
{
    VNX_REMOTE_CALL(bool, caseSensitive, caseSensitive())
}

bool RemoteFileEngine::isRelativePath() const
{
    // The server only ever sees absolute names; whether the caller's name is
    // relative is answered for the name the caller gave.
    return m_localEngine.isRelativePath();
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters,
    const QStringList &nameFilters) const
{
    VNX_REMOTE_CALL(QStringList, entryList, entryList(filters, nameFilters), qint32(filters),
        nameFilters)
}

// Written out rather than through the macro because the flags travel as a plain 32-bit number and
// need converting back to FileFlags.
QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    if (self()->connectToServer()) {
        return FileFlags(int(self()->callRemoteMethod<qint32>(
            QLatin1String(Protocol::FileEngine::fileFlags), qint32(type))));
    }
    return m_localEngine.fileFlags(type);
}

bool RemoteFileEngine::setPermissions(uint permissions)
{
    VNX_REMOTE_CHANGE(setPermissions, setPermissions(permissions), qint32(permissions))
}

QString RemoteFileEngine::fileName(FileName file) const
{
    VNX_REMOTE_CALL(QString, fileName, fileName(file), qint32(file))
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    VNX_REMOTE_CALL(quint32, ownerId, ownerId(owner), qint32(owner))
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    VNX_REMOTE_CALL(QString, owner, owner(owner), qint32(owner))
}

bool RemoteFileEngine::setFileTime(const QDateTime &time, FileTime kind)
{
    VNX_REMOTE_CALL(bool, setFileTime, setFileTime(time, kind), time, qint32(kind))
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    VNX_REMOTE_CALL(QDateTime, fileTime, fileTime(time), qint32(time))
}

int RemoteFileEngine::handle() const
{
    // A descriptor of the server's process means nothing here.
    if (isConnectedToServer())
        return -1;
    return m_localEngine.handle();
}

#undef VNX_REMOTE_CALL
#undef VNX_REMOTE_CHANGE

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(QDir::Filters filters,
    const QStringList &nameFilters)
{
    if (connectToServer()) {
        QStringList entries = entryList(filters, nameFilters);
        entries.removeAll(QString());
        return new RemoteFileEngineIterator(filters, nameFilters, entries);
    }
    return m_localEngine.beginEntryList(filters, nameFilters);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    // The remote listing was handed over complete in beginEntryList, so there is no closing
    // iterator to give.
    if (connectToServer())
        return nullptr;
    return m_localEngine.endEntryList();
}

// Shared by read and readLine. A request above the transfer limit is shortened, so the caller may
// get fewer bytes than asked for and has to call again for the rest. Zero and negative results are
// passed on with the buffer untouched.
qint64 RemoteFileEngine::remoteRead(const char *command, char *data, qint64 maxLength)
{
    const qint64 asked = qBound<qint64>(0, maxLength, Protocol::MaxTransferLength);
    const auto reply = callRemoteMethodPair<qint64, QByteArray>(QLatin1String(command), asked);
    if (reply.first <= 0)
        return reply.first;
    // The smallest of three numbers is copied: the count reported, the bytes that arrived and the
    // amount asked for. A reply claiming 80 with 60 bytes attached yields 60, and no reply can
    // write past the caller's buffer.
    const qint64 count = qMin<qint64>(qMin<qint64>(reply.first, reply.second.size()), asked);
    memcpy(data, reply.second.constData(), size_t(count));
    return count;
}

qint64 RemoteFileEngine::read(char *data, qint64 maxLength)
{
    if (connectToServer())
        return remoteRead(Protocol::FileEngine::read, data, maxLength);
    return m_localEngine.read(data, maxLength);
}

qint64 RemoteFileEngine::readLine(char *data, qint64 maxLength)
{
    if (connectToServer())
        return remoteRead(Protocol::FileEngine::readLine, data, maxLength);
    return m_localEngine.readLine(data, maxLength);
}

qint64 RemoteFileEngine::write(const char *data, qint64 length)
{
    if (!connectToServer())
        return m_localEngine.write(data, length);
    // The server takes bounded packets; larger writes go in pieces.
    qint64 total = 0;
    // A write of twice the limit plus 10 bytes goes out as two full pieces and one of 10. A length
    // of zero sends nothing and returns 0.
    while (total < length) {
        const qint64 piece = qMin<qint64>(length - total, Protocol::MaxTransferLength);
        // fromRawData wraps the caller's buffer without copying it, so the buffer must stay valid
        // until the call returns.
        const qint64 written = callRemoteMethod<qint64>(
            QLatin1String(Protocol::FileEngine::write),
            QByteArray::fromRawData(data + total, int(piece)));
        // Bytes already accepted count for more than the later error: if the second piece fails,
        // the size of the first is returned. The error value itself comes back only when nothing
        // was written.
        if (written < 0)
            return total > 0 ? total : written;
        // A short write ends the loop, which also prevents endless repetition when the server
        // accepts 0 bytes.
        total += written;
        if (written < piece)
            break;
    }
    return total;
}

// Extensions such as memory mapping would act on the local engine, whose file is not the one
// opened in the server, so they are refused while connected.
bool RemoteFileEngine::extension(Extension extension, const ExtensionOption *option,
    ExtensionReturn *output)
{
    if (isConnectedToServer())
        return false;
    return m_localEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    if (isConnectedToServer())
        return false;
    return m_localEngine.supportsExtension(extension);
}

RemoteFileEngineIterator::RemoteFileEngineIterator(QDir::Filters filters,
    const QStringList &nameFilters, const QStringList &entries)
    : QAbstractFileEngineIterator(filters, nameFilters)
    , m_entries(entries)
{
}

bool RemoteFileEngineIterator::hasNext() const
{
    // The index starts at -1, before the first entry. With two entries it may advance at -1 and 0
    // and stops at 1; an empty list stops at once.
    return m_index < m_entries.size() - 1;
}

QString RemoteFileEngineIterator::next()
{
    if (!hasNext())
        return QString();
    ++m_index;
    return currentFilePath();
}

QString RemoteFileEngineIterator::currentFileName() const
{
    // value() gives an empty string for an index out of range, so asking before the first next()
    // is harmless.
    return m_entries.value(m_index);
}

} // namespace Varnix
