#ifndef VARNIX_SYSUTILS_H
#define VARNIX_SYSUTILS_H

#include <QtCore/QString>
#include <QtCore/QStringList>

// The few operating-system calls behind the process and path helpers. The
// rest of the code calls these, never the system directly, so that each
// platform supplies its own half (sysutils_<platform>.cpp).
namespace Varnix {
namespace Platform {

// The short (8.3) and long forms of an existing path; empty when the system
// has no such form for it. Systems without short names give the path itself
// for every path that exists.
QString systemShortPathName(const QString &path);
QString systemLongPathName(const QString &path);

// The few changes to the file system made outside the file classes. Each
// is the system's own call; where that is refused for want of rights, it is
// made once more through the file engine that serves the path, which is the
// elevated server's while its client is active. On failure they return false
// and store the system's error number of the first attempt.
// Removes an empty directory.
bool removeEmptyDirectory(const QString &path, int *errorNumber);
// Renames from to to, replacing what is at to (not a folder with entries).
bool renameReplacing(const QString &from, const QString &to, int *errorNumber);
// Makes one directory, its parent existing; mode applies to a local call.
bool makeDirectory(const QString &path, uint mode, int *errorNumber);
// Removes a file or a link (never what a link points to).
bool removeFile(const QString &path, int *errorNumber);
// Makes a symbolic link at path that points to target.
bool makeSymbolicLink(const QString &target, const QString &path, int *errorNumber);
// Makes path a second name of the existing file, on the same volume; the
// system's call only, without a fallback.
bool makeHardLink(const QString &existing, const QString &path, int *errorNumber);

// The system's text for one of its error codes (RzUpdater::errnoText here)
// followed by the code as " (0x%08x)"; what error messages show.
QString formatSystemError(quint32 code);

// Starts a program detached, without a window or console of the caller's,
// with every argument passed as it is (no shell, no re-quoting on systems
// that take an argument vector).
bool startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *processId);

// The process's own arguments, program first, as the system recorded them.
QStringList processArguments();

// What executable file names end with here (".exe" on Windows, nothing on
// Linux).
QString executableSuffix();

} // namespace Platform
} // namespace Varnix

namespace RzUpdater {

// The C library's message for an error number (errno), read in the local
// 8-bit encoding; empty when it has none. The one such helper: every layer's
// failure texts use it.
QString errnoText(int errorNumber);

} // namespace RzUpdater

#endif // VARNIX_SYSUTILS_H
