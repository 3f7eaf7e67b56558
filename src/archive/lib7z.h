#ifndef LIB7Z_H
#define LIB7Z_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <stdexcept>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QIODevice;
QT_END_NAMESPACE

namespace Lib7z {

// Result codes of the callbacks: a hook cancels an extraction by returning
// anything but S_OK, and the failure text names the code.
using HRESULT = qint32;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_ABORT = HRESULT(0x80004004);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);

class SevenZipException : public std::runtime_error
{
public:
    explicit SevenZipException(const QString &message);
    explicit SevenZipException(const char *message);

    QString message() const { return m_message; }

private:
    QString m_message;
};

// The caller's hooks into an extraction; a plain instance is the default.
// Every hook runs in the thread that called extractArchive().
class ExtractCallback
{
public:
    ExtractCallback();
    virtual ~ExtractCallback();

    // Called with the absolute path of a file or link item before it is
    // written; false stops the extraction.
    virtual bool prepareTarget(const QString &filename);
    // Called for every folder the extraction creates (outermost first) and
    // for every item it writes.
    virtual void reportCreatedPath(const QString &path);
    // Byte counts of the archive read so far and of the whole archive.
    virtual HRESULT reportProgress(quint64 completed, quint64 total);
    // A folder at or above the extraction's folder that is taken as written;
    // the folders from it down to the extraction's folder are then walked
    // (and made) without following a link. Empty: the extraction's folder
    // itself is taken as written.
    virtual QString trustedRoot() const;

private:
    Q_DISABLE_COPY(ExtractCallback)
};

// The caller's hook into archive creation. Creation reports no progress and
// never encrypts, so it has nothing to override yet.
class UpdateCallback
{
public:
    UpdateCallback();
    virtual ~UpdateCallback();

private:
    Q_DISABLE_COPY(UpdateCallback)
};

// Decides once per process which archives the facade reads (7z, xz, lzma)
// and checks that the decoders they need are present. Thread-safe; calls
// after the first do nothing. Every other entry point requires it.
void initSevenZ();

bool isSupportedArchive(QFileDevice *archive);
bool isSupportedArchiveFile(const QString &path);

// Extracts every item of the archive into directory; no item is ever
// written outside it. Throws SevenZipException.
void extractArchive(QFileDevice *archive, const QString &directory,
    ExtractCallback *callback = nullptr);
// The same for any readable, seekable device; archiveName stands for the
// file's name where the archive needs one (its stream's single item).
void extractArchive(QIODevice *archive, const QString &archiveName, const QString &directory,
    ExtractCallback *callback = nullptr);

// Writes a 7z archive of the given files and folders into the device, from
// its current position. Throws SevenZipException.
void createArchive(QFileDevice *archive, const QStringList &sourcePaths,
    UpdateCallback *callback = nullptr);

// The failure text of the calling thread's current or last facade call.
// Each entry point starts with an empty text, so it is never a stale one.
QString lastError();
void setLastError(const QString &errorString);

QString errorMessageFromHResult(HRESULT code);

} // namespace Lib7z

#endif // LIB7Z_H
