#ifndef VARNIX_SELFRESTARTER_H
#define VARNIX_SELFRESTARTER_H

#include <QtCore/QtGlobal>

#include <memory>

class SelfRestarterPrivate;

// Starts the program again, detached and with the same arguments and working
// directory, when it is destroyed after restart-on-exit was requested. main()
// owns the one instance and destroys it after the application object, so the
// new process starts only once the old one has finished its work.
class SelfRestarter
{
public:
    SelfRestarter(int argc, char *argv[]);
    ~SelfRestarter();

    // Both act on the current instance; without one they do nothing / give false.
    static void setRestartOnExit(bool restart);
    static bool restartOnExit();

private:
    Q_DISABLE_COPY(SelfRestarter)
    std::unique_ptr<SelfRestarterPrivate> d;
};

#endif // VARNIX_SELFRESTARTER_H
