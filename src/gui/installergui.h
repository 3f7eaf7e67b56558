#ifndef VARNIX_INSTALLERGUI_H
#define VARNIX_INSTALLERGUI_H

#include "gui/packagemanagergui.h"

namespace Varnix {

// The installer's wizard: every page from the introduction to the end.
class InstallerGui : public PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerGui)

public:
    explicit InstallerGui(PackageManagerCore *core);
};

// The maintenance tool's wizard: no folder pages, and a restart page that
// starts it over after an update or package change.
class MaintenanceGui : public PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(MaintenanceGui)

public:
    explicit MaintenanceGui(PackageManagerCore *core);

public slots:
    void updateRestartPage();
};

} // namespace Varnix

#endif // VARNIX_INSTALLERGUI_H
