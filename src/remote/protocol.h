#ifndef VARNIX_PROTOCOL_H
#define VARNIX_PROTOCOL_H

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Varnix {
namespace Protocol {

enum Mode { Debug = 0, Production = 1 };
enum StartAs { User = 0, Administrator = 1 };

// Both peers write and read with this version, whatever their library's
// default is, so that an elevated copy of another build still understands us.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_5;

// Bounds on a packet's payload: before a connection is authorised only an
// "Authorize" fits; afterwards file and process buffers travel.
constexpr qint32 MaxUnauthorizedPacketSize = 4096;
constexpr qint32 MaxPacketSize = 64 * 1024 * 1024;
// Largest read the server carries out for one request, and largest write a
// client sends in one packet; both leave room for the packet's own fields.
constexpr qint64 MaxTransferLength = 16 * 1024 * 1024;

// The key field of the server's command line that tells it to read its key
// from standard input.
inline QString keyFromStandardInput() { return QStringLiteral("-"); }

// Only the debug mode, in which server and client are started by hand, uses it.
QString defaultAuthorizationKey();

// A fresh key and socket name for one run, from the system's random source.
QString generateAuthorizationKey();
QString generateSocketName();

// Compares two keys in time that depends only on their lengths.
bool keysEqual(const QString &a, const QString &b);

const char Reply[] = "Reply";
const char Authorize[] = "Authorize";
const char Shutdown[] = "Shutdown";
const char Create[] = "Create";
const char Destroy[] = "Destroy";
const char GetQProcessSignals[] = "GetQProcessSignals";
const char SetRegistryRoot[] = "SetRegistryRoot";

// The types that "Create" and "Destroy" name.
namespace Type {
constexpr char Settings[] = "QSettings";
constexpr char Process[] = "QProcess";
constexpr char FileEngine[] = "QAbstractFileEngine";
} // namespace Type

// The commands of each family of remote objects, "<type>::<method>" with the
// method's name: the client sends these texts, and the server looks each one
// up in its table of handlers. Each list gives a constant per command and an
// array All of them.
#define VNX_PROTOCOL_SETTINGS(X) \
    X(allKeys) X(applicationName) X(beginGroup) X(beginReadArray) X(beginWriteArray) \
    X(childGroups) X(childKeys) X(clear) X(contains) X(endArray) X(endGroup) \
    X(fallbacksEnabled) X(fileName) X(group) X(isWritable) X(organizationName) X(remove) \
    X(setArrayIndex) X(setFallbacksEnabled) X(setValue) X(status) X(sync) X(value)

#define VNX_PROTOCOL_PROCESS(X) \
    X(closeWriteChannel) X(environment) X(errorString) X(exitCode) X(exitStatus) X(kill) \
    X(processChannelMode) X(readAll) X(readAllStandardError) X(readAllStandardOutput) \
    X(readChannel) X(setEnvironment) X(setNativeArguments) X(setProcessChannelMode) \
    X(setReadChannel) X(setWorkingDirectory) X(start2) X(start3) X(startDetached) X(state) \
    X(terminate) X(waitForFinished) X(waitForStarted) X(workingDirectory) X(write)

#define VNX_PROTOCOL_FILEENGINE(X) \
    X(atEnd) X(caseSensitive) X(close) X(copy) X(entryList) X(error) X(errorString) \
    X(extension) X(fileFlags) X(fileName) X(fileTime) X(flush) X(handle) X(isRelativePath) \
    X(isSequential) X(link) X(mkdir) X(open) X(owner) X(ownerId) X(pos) X(read) X(readLine) \
    X(remove) X(rename) X(renameOverwrite) X(rmdir) X(seek) X(setFileName) X(setFileTime) \
    X(setPermissions) X(setSize) X(size) X(supportsExtension) X(syncToDisk) X(write)

// The names of a process's signals in the records of "GetQProcessSignals".
#define VNX_PROTOCOL_PROCESS_SIGNALS(X) \
    X(bytesWritten) X(aboutToClose) X(readChannelFinished) X(error) X(readyReadStandardOutput) \
    X(readyReadStandardError) X(finished) X(readyRead) X(started) X(stateChanged)

#define VNX_COMMAND_NAME(name) constexpr char name[] = VNX_COMMAND_TYPE "::" #name;
#define VNX_COMMAND_ENTRY(name) name,
#define VNX_COMMAND_TYPE "QSettings"
namespace Settings {
VNX_PROTOCOL_SETTINGS(VNX_COMMAND_NAME)
constexpr const char *All[] = { VNX_PROTOCOL_SETTINGS(VNX_COMMAND_ENTRY) };
} // namespace Settings
#undef VNX_COMMAND_TYPE
#define VNX_COMMAND_TYPE "QProcess"
namespace Process {
VNX_PROTOCOL_PROCESS(VNX_COMMAND_NAME)
constexpr const char *All[] = { VNX_PROTOCOL_PROCESS(VNX_COMMAND_ENTRY) };
} // namespace Process
#undef VNX_COMMAND_TYPE
#define VNX_COMMAND_TYPE "QAbstractFileEngine"
namespace FileEngine {
VNX_PROTOCOL_FILEENGINE(VNX_COMMAND_NAME)
constexpr const char *All[] = { VNX_PROTOCOL_FILEENGINE(VNX_COMMAND_ENTRY) };
} // namespace FileEngine
#undef VNX_COMMAND_TYPE
#define VNX_COMMAND_TYPE "QProcess"
namespace ProcessSignal {
VNX_PROTOCOL_PROCESS_SIGNALS(VNX_COMMAND_NAME)
constexpr const char *All[] = { VNX_PROTOCOL_PROCESS_SIGNALS(VNX_COMMAND_ENTRY) };
} // namespace ProcessSignal
#undef VNX_COMMAND_TYPE
#undef VNX_COMMAND_NAME
#undef VNX_COMMAND_ENTRY

} // namespace Protocol

enum class PacketStatus {
    Incomplete, // not all of the packet has arrived; nothing was consumed
    Received,   // one packet was taken off the device
    Invalid     // the size field or the payload is malformed; drop the connection
};

// Sends one packet; false when the device refuses the bytes.
bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Takes one complete packet off the device without blocking.
PacketStatus receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
    qint32 maximumSize = Protocol::MaxPacketSize);

// A data stream with the protocol's version and byte order.
inline void prepareStream(QDataStream &stream)
{
    stream.setVersion(Protocol::StreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
}

template <typename... Args>
QByteArray encodeValues(const Args &...args)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    prepareStream(stream);
    (void)std::initializer_list<int> { ((stream << args), 0)... };
    return data;
}

} // namespace Varnix

#endif // VARNIX_PROTOCOL_H
