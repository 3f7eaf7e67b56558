/*
 * Runs one installation, update, removal or uninstallation from the content attached to the
 * running program, and reports the outcome on standard output and through the exit code. The
 * content is read first and its meta resources registered, then message box answers are set, and
 * only then is the core built and given its values, since it may need both resources and answers.
 * The child entry point wraps this in an offscreen application for programs that start themselves.
 */
#include "support/installerprogram.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "foundation/errors.h"
#include "foundation/loggingutils.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"
#include "gui/messageboxhandler.h"
#include "operations/init.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QResource>
#include <QtWidgets/QApplication>

#include <cstdio>

namespace VnxTest {

using namespace Varnix;

int runInstallerProgram(QStringList arguments)
{
    init();
    // The log goes to standard error, where a failing test shows its end.
    setVerboseMode(true);
    if (arguments.isEmpty())
        return 2;
    const QString run = arguments.takeFirst();

    const QString self = QCoreApplication::applicationFilePath();
    // A data file takes precedence over the program's own bytes and also decides which magic is
    // expected, so a leftover .dat beside an installer changes what is run.
    const bool hasDataFile = QFileInfo::exists(self + QLatin1String(".dat"));
    QFile content(hasDataFile ? self + QLatin1String(".dat") : self);
    if (!content.open(QIODevice::ReadOnly))
        return 2;
    QList<StoredOperation> operations;
    ResourceCollectionRegistry registry;
    qint64 marker = 0;
    try {
        BinaryContent::readContent(&content, &operations, &registry, &marker,
            hasDataFile ? BinaryContent::DataFileMagic : BinaryContent::ExecutableMagic);
    } catch (const Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 2;
    }
    // Qt does not copy a bundle registered from memory, so the bytes must stay put. Growing the
    // list is harmless, because each QByteArray keeps its bytes in a separate heap block.
    static QList<QByteArray> resources; // registered for the life of the process
    const QList<QSharedPointer<Resource>> meta
        = registry.collectionByName(QByteArrayLiteral("QResources")).resources();
    for (const QSharedPointer<Resource> &resource : meta) {
        if (!resource->open(QIODevice::ReadOnly))
            return 2;
        resources.append(resource->readAll());
        resource->close();
        QResource::registerResource(
            reinterpret_cast<const uchar *>(resources.last().constData()),
            QStringLiteral("/metadata"));
    }

    // Answers first: the core's construction may already ask.
    QHash<QString, QString> values;
    for (const QString &argument : qAsConst(arguments)) {
        // The first '=' splits an argument, so values may contain more of them. In
        // "answer:ask=16384" it is at 10; the prefix takes 7 characters, leaving the 3 of "ask",
        // and 16384 is QMessageBox::Yes. Other words without a '=' are ignored.
        const int equals = argument.indexOf(QLatin1Char('='));
        if (argument == QLatin1String("unattended")) {
            // Every box answers itself, as under a control script's default.
            MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
        } else if (argument.startsWith(QLatin1String("answer:"))) {
            MessageBoxHandler::instance()->setAutomaticAnswer(argument.mid(7, equals - 7),
                QMessageBox::StandardButton(argument.mid(equals + 1).toInt()));
        } else if (equals > 0) {
            values.insert(argument.left(equals), argument.mid(equals + 1));
        }
    }
    PackageManagerCore core(marker, operations);
    core.reportInstallationState();
    // The hash has no fixed order, so values must not depend on which is set first.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        core.setValue(it.key(), it.value());

    // Stays false for an unknown run, which then ends with exit code 1.
    bool ok = false;
    if (run == QLatin1String("install")) {
        // Each step runs only if the one before it succeeded.
        ok = core.fetchRemotePackagesTree() && core.calculateComponentsToInstall()
            && core.runInstaller();
    } else if (run == QLatin1String("update")) {
        core.setUpdater();
        core.updateComponentsSilently();
        // The silent update is judged by the core's status afterwards.
        ok = core.status() == PackageManagerCore::Success;
    } else if (run.startsWith(QLatin1String("remove="))) {
        // "remove=" is 7 characters, and the rest names the component. An unknown name unchecks
        // nothing, and the run goes on.
        core.setPackageManager();
        if (core.fetchRemotePackagesTree()) {
            if (Component *component = core.componentByName(run.mid(7)))
                component->setCheckState(Qt::Unchecked);
            // As the component page does on every change of a check box.
            core.componentsToInstallNeedsRecalculation();
            ok = core.calculateComponents() && core.runPackageUpdater();
            if (ok)
                core.writeMaintenanceTool();
        }
    } else if (run == QLatin1String("uninstall")) {
        core.setUninstaller();
        core.setCompleteUninstallation(true);
        ok = core.runUninstaller();
    }
    // Printed for failed runs as well, so a test can read the status and error text.
    std::printf("status=%d\nerror=%s\nfinished=%d\n", core.status(), qPrintable(core.error()),
        int(core.finishedWithSuccess()));
    return ok && core.status() == PackageManagerCore::Success ? 0 : 1;
}

int runAsInstallerChild(int argc, char *argv[])
{
    // Tested before any application object exists, so on -1 the caller is free to create its own.
    if (argc < 2 || qstrcmp(argv[1], "--child") != 0)
        return -1;
    // The platform plugin is chosen while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runInstallerProgram(app.arguments().mid(2));
}

} // namespace VnxTest
