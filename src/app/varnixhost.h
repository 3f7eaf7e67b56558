#ifndef VARNIX_VARNIXHOST_H
#define VARNIX_VARNIXHOST_H

#include "app/varnixapp.h"

#include <QtWidgets/QApplication>

// The graphical program: the start-up steps, then the installer's or the
// maintenance tool's wizard.
class VarnixHost : public VarnixApp<QApplication>
{
    Q_OBJECT

public:
    VarnixHost(int &argc, char **argv);
    ~VarnixHost() override;

    // The exit code: 0 success, 1 failure or a second instance, 3 canceled.
    // Throws Varnix::Error for every refusal before the wizard runs.
    int run();
};

// The command-line update of a maintenance tool: the wizard's update without
// a person. It runs in the graphical application object, so message-box
// presets answer and component forms load; nothing is shown, and without a
// display it uses the offscreen platform (see useOffscreenWithoutDisplay).
class SilentUpdater : public VarnixApp<QApplication>
{
    Q_OBJECT

public:
    SilentUpdater(int &argc, char **argv);

    // Chooses the offscreen platform when there is neither an X nor a
    // Wayland display and no platform was asked for. Call it before the
    // application object is made.
    static void useOffscreenWithoutDisplay();

    // 0 when the update succeeded, 1 otherwise: nobody is there to cancel.
    // Throws Varnix::Error for every refusal before it starts.
    int run();
};

#endif // VARNIX_VARNIXHOST_H
