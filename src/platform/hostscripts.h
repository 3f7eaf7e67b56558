#ifndef VARNIX_HOSTSCRIPTS_H
#define VARNIX_HOSTSCRIPTS_H

#include <QtCore/QString>

// The texts of the two scripts that the Windows script host runs after the
// program has ended: one puts a new file in the place of one in use, the
// other deletes the maintenance tool. Pure functions, so that every platform
// can check them; systems that replace files in use directly never run them.
namespace Varnix {
namespace HostScripts {

// How often, one second apart, a script tries to move or delete a file that
// is still in use before it gives up.
constexpr int MaximumAttempts = 300;

// text as a string literal of the script language: in double quotes, each
// double quote doubled.
QString quoted(const QString &text);

// Moves newFile to target once target can be replaced. The old file is moved
// aside first and deleted only after the new one is in place; when the new
// one cannot be moved, the old one is put back. With restart, starts target
// with "--updater" once the old file is gone. Paths are absolute, with
// native separators; every one is quoted here.
QString deferredRename(const QString &newFile, const QString &target, bool restart);

// Deletes the file named by its first argument once that is possible and,
// when a second argument is given, the folder it names with its contents;
// then the script itself. Paths reach it only as arguments.
QString uninstall();

} // namespace HostScripts
} // namespace Varnix

#endif // VARNIX_HOSTSCRIPTS_H
