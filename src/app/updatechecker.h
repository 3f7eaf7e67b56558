#ifndef VARNIX_UPDATECHECKER_H
#define VARNIX_UPDATECHECKER_H

#include "app/varnixapp.h"

// The headless update check: the maintenance tool's available updates as
// XML on standard output, without a window.
class UpdateChecker : public VarnixApp<QCoreApplication>
{
    Q_OBJECT

public:
    UpdateChecker(int &argc, char **argv);

    // 0 after printing; throws Varnix::Error for every failure.
    int check();
};

#endif // VARNIX_UPDATECHECKER_H
