/*
 * Records the command line and working directory at construction and launches the program from
 * them in the destructor if restartOnExit was set. The static functions reach that flag through
 * s_instance, which the constructor sets.
 */
#include "foundation/selfrestarter.h"

#include "foundation/utils.h"

#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QStringList>

class SelfRestarterPrivate
{
public:
    QString program;
    QStringList arguments;
    QString workingDirectory;
    bool restartOnExit = false;
};

// Set and cleared in the main thread only.
static SelfRestarter *s_instance = nullptr;

SelfRestarter::SelfRestarter(int argc, char *argv[])
    : d(new SelfRestarterPrivate)
{
    // With argc 0 the program stays empty, and the destructor then launches nothing.
    if (argc > 0)
        d->program = QString::fromLocal8Bit(argv[0]);
    for (int i = 1; i < argc; ++i)
        d->arguments.append(QString::fromLocal8Bit(argv[i]));
    d->workingDirectory = QDir::currentPath();
    s_instance = this;
}

SelfRestarter::~SelfRestarter()
{
    if (d->restartOnExit && !d->program.isEmpty())
        Varnix::launchDetachedProcess(d->program, d->arguments, d->workingDirectory);
    // A later instance may have taken the pointer over, which must then stay.
    if (s_instance == this)
        s_instance = nullptr;
}

void SelfRestarter::setRestartOnExit(bool restart)
{
    if (s_instance)
        s_instance->d->restartOnExit = restart;
}

bool SelfRestarter::restartOnExit()
{
    return s_instance && s_instance->d->restartOnExit;
}
