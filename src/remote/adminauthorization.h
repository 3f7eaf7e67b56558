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
    // command line). False when elevation is impossible or refused.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments,
        const QByteArray &standardInput = QByteArray());
};

} // namespace Varnix

#endif // VARNIX_ADMINAUTHORIZATION_H
