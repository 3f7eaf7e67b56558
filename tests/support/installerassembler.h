#ifndef VNXTEST_INSTALLERASSEMBLER_H
#define VNXTEST_INSTALLERASSEMBLER_H

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>

#include "support/repositorywriter.h"

namespace VnxTest {

// What an installer carries besides the program.
struct InstallerDescription
{
    // Files of the installer's configuration, relative to its folder
    // ("config.xml", "controlscript.qs", ...): they become the meta
    // resources under installer-config/.
    QMap<QString, QByteArray> configFiles;
    // Further meta resources by path (an "Updates.xml" replaces the one
    // made from the configuration's Name and Version).
    QMap<QString, QByteArray> metaFiles;
    // Written into the program's creation-time field; none when invalid.
    QDateTime creationTime = QDateTime::currentDateTime();
    // The components an offline installer carries; none for an online one.
    // Their Updates.xml (in place of the product's) and every package's meta
    // files in a folder named after it become meta resources, each package's
    // archives a resource collection named after the package (resources
    // "<version><archive>", as a repository names them), and
    // config/config-internal.ini marks the installer offline-only. The
    // Updates.xml asks for no checksums: no digests travel with it.
    TestRepository carried;
};

// Writes an installer: the built program's bytes (its creation-time field
// filled in), then a binary content whose one meta resource is made with
// rcc --binary, with the installer marker. Returns an empty text on
// success, else what failed.
QString assembleInstaller(const QString &program, const QString &output,
    const InstallerDescription &description);

// The same, the configuration read from a folder (every file below it).
QString assembleInstallerFromFolder(const QString &program, const QString &configFolder,
    const QString &output);

// Writes a maintenance tool as an installation leaves it: the program's
// bytes with the short trailer that carries only the uninstaller marker,
// and beside it <tool>.dat with the content (the description's meta
// resources and the recorded operations given as name and XML). The
// maintenance files (ini, installed packages) are the caller's.
QString assembleMaintenanceTool(const QString &program, const QString &tool,
    const InstallerDescription &description,
    const QList<QPair<QString, QString>> &operations = {});

} // namespace VnxTest

#endif // VNXTEST_INSTALLERASSEMBLER_H
