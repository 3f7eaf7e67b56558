#ifndef VARNIX_ELEVATION_H
#define VARNIX_ELEVATION_H

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

namespace Varnix {
namespace Elevation {

// The program (and its leading arguments) that runs another program with
// administrator rights: VNX_ELEVATOR, else pkexec, else "sudo -n". Empty when
// none exists, which counts as elevation being impossible.
QStringList elevatorCommand();

// Starts a program detached from this process, with the given bytes waiting
// on its standard input (which is then at its end), so that a secret never
// has to travel on a command line. Returns whether the program was executed.
bool startDetachedWithInput(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, const QByteArray &standardInput,
    qint64 *processId = nullptr);

// The same, but the program stays a child of this process, so that its end
// can be noticed (an elevator that was refused ends at once). Returns its
// process id, or -1 when it could not be executed.
qint64 startWithInput(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, const QByteArray &standardInput);

// Whether a child started by startWithInput has ended; reaps it when it has.
bool hasExited(qint64 processId);

} // namespace Elevation
} // namespace Varnix

#endif // VARNIX_ELEVATION_H
