// The program the runs tests install from, and the tool they then find in
// the target folder: see support/installerprogram.h.
#include "support/installerprogram.h"

#include <QtWidgets/QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return VnxTest::runInstallerProgram(app.arguments().mid(1));
}
