/*
 * Starts a program through the elevation command and logs how that went. A true result says only
 * that the elevator was started, not that the rights were granted.
 */
#include "remote/adminauthorization.h"

#include "platform/cominitializer.h"
#include "platform/elevation.h"
#include "platform/localpeer.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>

namespace Varnix {

bool AdminAuthorization::hasAdminRights()
{
    return LocalPeer::isAdministrator();
}

bool AdminAuthorization::execute(QWidget *, const QString &program, const QStringList &arguments,
    const QByteArray &standardInput, qint64 *elevatorId)
{
    const ComInitializer com;
    const QStringList elevator = Elevation::elevatorCommand();
    if (elevator.isEmpty()) {
        qWarning().noquote() << QString::fromLatin1("Error while starting elevated process: %1, "
            "Error: %2").arg(program, QLatin1String("no elevation program found"));
        return false;
    }

    const QString file = QDir::toNativeSeparators(program);
    qDebug().noquote() << QString::fromLatin1("Starting elevated process %1 with arguments: %2.")
        .arg(file, arguments.join(QLatin1Char(' ')));
    // The elevator's own options come first, then the program and its arguments: elevator "e -x"
    // with program "/p" and argument "a" runs as "e -x /p a".
    const qint64 pid = Elevation::startWithInput(elevator.first(),
        elevator.mid(1) + QStringList(file) + arguments, QString(), standardInput);
    // Also set when the start failed, then to a value not above 0; the return for a missing
    // elevator leaves it untouched.
    if (elevatorId)
        *elevatorId = pid;
    if (pid > 0) {
        qDebug() << "Finished starting elevated process.";
        return true;
    }
    qWarning().noquote() << QString::fromLatin1("Error while starting elevated process: %1, "
        "Error: %2").arg(program, QLatin1String("the elevation program could not be run"));
    return false;
}

} // namespace Varnix
