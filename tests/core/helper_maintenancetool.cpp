// A program built the way the installer and the maintenance tool are: it
// reads its binary content, builds the core from it and reports what the
// core found. Beside it may lie the maintenance tool's ini file and
// network.xml.
//   helper_maintenancetool <resource bundle> <content file> [cancel] [names...]
#include "core/packagemanagercore.h"
#include "config/packagesinfo.h"
#include "foundation/binarycontent.h"
#include "foundation/loggingutils.h"
#include "gui/messageboxhandler.h"
#include "operations/init.h"

#include <QtCore/QFile>
#include <QtCore/QResource>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace Varnix;

int main(int argc, char *argv[])
{
    qInstallMessageHandler(messageHandler);
    setVerboseMode(true);
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 2 || !QResource::registerResource(arguments.takeFirst()))
        return 2;
    registerOperations();

    QFile content(arguments.takeFirst());
    QList<StoredOperation> operations;
    qint64 marker = 0;
    if (!content.open(QIODevice::ReadOnly))
        return 3;
    BinaryContent::readContent(&content, &operations, nullptr, &marker,
        BinaryContent::ExecutableMagic);

    MessageBoxHandler::instance()->setAutomaticAnswer(
        QStringLiteral("Corrupt_Installation_Error"), QMessageBox::Ok);
    PackageManagerCore core(marker, operations);
    qInfo("core constructed");
    const bool readable = core.reportInstallationState();
    const bool cancel = !arguments.isEmpty() && arguments.first() == QLatin1String("cancel");
    if (cancel)
        arguments.removeFirst();

    QStringList installed = core.localInstalledPackages().keys();
    installed.sort();
    QStringList report;
    report << QStringLiteral("status=%1").arg(core.status())
           << QStringLiteral("error=%1").arg(core.error())
           << QStringLiteral("installed=%1").arg(installed.join(QLatin1Char(',')))
           << QStringLiteral("readable=%1").arg(readable);
    for (const QString &name : qAsConst(arguments))
        report << QStringLiteral("value:%1=%2").arg(name, core.value(name));
    qInfo().noquote() << report.join(QLatin1Char('\n'));
    if (cancel)
        core.setCanceled();
    return 0;
}
