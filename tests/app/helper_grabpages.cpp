// README tooling: an installer whose program is this helper, assembled like
// any other, that takes the start-up startup of the real program, opens the
// installer's wizard and saves a picture of every page it passes.
//
//   <assembled helper> --pictures <folder> --script <clicking control script>
//
// The control script walks the wizard (with delayed clicks, so that each
// page is drawn before it goes); each page is saved as <folder>/<page>.png
// at the size the wizard takes by itself, as a user first sees it.

#include "app/buildinfo.h"
#include "app/startup.h"
#include "app/varnixapp.h"

#include "core/packagemanagercore.h"
#include "gui/installergui.h"
#include "gui/tabcontroller.h"
#include "operations/init.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    VarnixApp<QApplication> app(argc, argv);
    Varnix::init();
    const QStringList arguments = QCoreApplication::arguments();
    const int at = arguments.indexOf(QStringLiteral("--pictures"));
    if (at < 0 || at + 1 >= arguments.size()) {
        std::fputs("usage: --pictures <folder> --script <control script>\n", stderr);
        return 2;
    }
    const QDir pictures(arguments.at(at + 1));
    // Also keeps the creation-time field, which the assembler fills in.
    std::fprintf(stderr, "%s\n", qPrintable(BuildInfo::creationTimeLine()));

    try {
        Startup startup(true);
        if (!startup.begin([&app](const Varnix::ResourceCollection &collection) {
                app.registerMetaResources(collection);
            })) {
            return 1;
        }
        Varnix::PackageManagerCore &core = *startup.core();
        Varnix::TabController controller;
        controller.setManager(&core);
        controller.setManagerParams(startup.installerValues());
        controller.setControlScript(startup.controlScript());
        auto *gui = new Varnix::InstallerGui(&core);
        controller.setGui(gui);
        QObject::connect(gui, &QWizard::currentIdChanged, gui, [gui, pictures](int id) {
            // After the page has laid itself out, before the script's click.
            QTimer::singleShot(150, gui, [gui, pictures, id] {
                if (gui->currentId() != id || !gui->currentPage())
                    return;
                const QImage image = gui->grab().toImage();
                const QString file = pictures.filePath(gui->currentPage()->objectName()
                    + QLatin1String(".png"));
                if (!image.save(file, "PNG", 9))
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            });
        });
        if (controller.init() != 0)
            return 1;
        const int result = app.exec();
        return result != 0 ? result : Startup::exitCode(core);
    } catch (const Varnix::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
}
