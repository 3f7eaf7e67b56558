#ifndef VARNIX_VARNIXHOST_H
#define VARNIX_VARNIXHOST_H

#include "app/varnixapp.h"

#include <QtWidgets/QApplication>

// The graphical program: the start-up road, then the installer's or the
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

// The command-line update of a maintenance tool. No person watches it, so it
// runs without widgets: a question that no preset answers is refused, and
// it needs no display.
class SilentUpdater : public VarnixApp<QCoreApplication>
{
    Q_OBJECT

public:
    SilentUpdater(int &argc, char **argv);

    // 0 when the update succeeded, 3 when it was canceled, 1 otherwise.
    // Throws Varnix::Error for every refusal before it starts.
    int run();
};

#endif // VARNIX_VARNIXHOST_H
