#ifndef VARNIX_ADMINAUTHORIZATION_H
#define VARNIX_ADMINAUTHORIZATION_H

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Varnix {

class AdminAuthorization
{
public:
    static bool hasAdminRights();
    // Starts the program with administrator rights through the system's
    // elevator; the standard input bytes reach the program (never its
    // command line). False when no elevator could be run. The elevator stays
    // a child of this process; its id goes to elevatorId when asked, so that
    // a refusal (the elevator ending early) can be noticed.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments,
        const QByteArray &standardInput = QByteArray(), qint64 *elevatorId = nullptr);
};

} // namespace Varnix

#endif // VARNIX_ADMINAUTHORIZATION_H
