#ifndef VNXTEST_INSTALLERPROGRAM_H
#define VNXTEST_INSTALLERPROGRAM_H

#include <QtCore/QStringList>

namespace VnxTest {

// The body of a program that is installer and maintenance tool in one, as
// the runs tests and the install-run benchmark build them: it reads its
// binary content (its own bytes, or the data file beside it), registers the
// meta resources, builds the core and runs one run:
//   install|update|remove=<component>|uninstall
//       [Key=Value...] [answer:<box identifier>=<button number>...]
// Prints "status=<n>" and "error=<text>"; returns 0 on success, 1 when the
// run failed, 2 when the content cannot be read. Needs the widget
// application to exist.
int runInstallerProgram(QStringList arguments);

// For a program that starts itself as the installer it measures: when its
// first argument is "--child", runs runInstallerProgram on the arguments
// after it in an offscreen widget application and returns its exit code;
// returns -1 otherwise.
int runAsInstallerChild(int argc, char *argv[]);

} // namespace VnxTest

#endif // VNXTEST_INSTALLERPROGRAM_H
