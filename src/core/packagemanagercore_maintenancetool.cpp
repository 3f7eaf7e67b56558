// Writing the maintenance tool after a run, and its entry in the system's
// list of installed programs.

#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "config/settings.h"
#include "core/maintenancetoolwriter.h"
#include "core/progresscoordinator.h"
#include "core/uninstallregistry.h"
#include "foundation/errors.h"
#include "operations/updateoperation.h"
#include "platform/deferredrename.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>

namespace Varnix {

namespace {

// How long the restarted tool waits for this process to end.
constexpr int RestartWaitSeconds = 300;


} // namespace

void PackageManagerCorePrivate::writeMaintenanceTool(
    QList<RzUpdater::UpdateOperation *> operations)
{
    const QString target = targetDir();
    bool gainedAdminRights = false;
    if (!canWriteInto(target, QStringLiteral("vnxwriteprobe%1")
            .arg(QRandomGenerator::global()->bounded(1000)))) {
        gainedAdminRights = q->gainAdminRights();
    }

    const QString toolPath = maintenanceToolName();
    const QString newToolPath = toolPath + QLatin1String(".new");
    const QString dataFile = toolPath + QLatin1String(".dat");
    const QString newDataFile = dataFile + QLatin1String(".new");

    // Nothing half-written stays behind when the write fails.
    auto removeNewFiles = qScopeGuard([&] {
        QFile::remove(newToolPath);
        QFile::remove(newDataFile);
    });

    try {
        const QString toolDirectory = QFileInfo(toolPath).absolutePath();
        if (!QFileInfo::exists(toolDirectory)) {
            RzUpdater::UpdateOperation *mkdir = createOwnedOperation(QStringLiteral("Mkdir"));
            mkdir->setArguments({ toolDirectory });
            OperationRunner::performOperationThreaded(mkdir, OperationRunner::Backup);
            OperationRunner::performOperationThreaded(mkdir, OperationRunner::Perform);
            operations.append(takeOwnedOperation(mkdir));
        }

        bool newBinaryWritten = false;
        bool replacementExists = false;
        const QString replacement = replaceVariables(m_replacementInstallerBinary);
        if (!replacement.isEmpty() && QFileInfo::exists(replacement)) {
            qDebug() << "Got a replacement varnix host binary:" << replacement;
            try {
                QFile input(replacement);
                openForReading(&input);
                writeMaintenanceToolBinary(&input, input.size(), true);
                qDebug() << "Wrote the binary with the new replacement.";
                newBinaryWritten = replacementExists = true;
            } catch (const Error &error) {
                qDebug().noquote() << error.message();
            }
            QFile file(replacement);
            if (file.remove()) {
                qDebug().noquote() << QStringLiteral("Removed varnix host binary '%1' after "
                    "updating the maintenance tool.").arg(replacement);
            } else {
                qDebug().noquote() << QStringLiteral("Could not remove varnix host binary '%1' "
                    "after updating the maintenance tool: %2").arg(replacement, file.errorString());
            }
            m_replacementInstallerBinary.clear();
        } else if (!replacement.isEmpty()) {
            qWarning().noquote() << QStringLiteral("The current maintenance tool could not be "
                "updated. '%1' does not exist. Please fix the 'setVarnixHostBinary("
                "<temp_varnix_host_binary_path>)' call in your script.").arg(replacement);
            m_replacementInstallerBinary.clear();
        }

        // The content comes from the data file, or from the executable that
        // carries it: the installer itself, or a tool without a data file.
        QFile input;
        BinaryLayout layout;
        bool fromDataFile = false;
        if (isInstaller()) {
            if (QFileInfo::exists(dataFile)) {
                qWarning().noquote() << QStringLiteral("Found binary data file '%1' but "
                    "deliberately not used. Running as installer requires to read the resources "
                    "from the application binary.").arg(dataFile);
            }
        } else {
            try {
                input.setFileName(dataFile);
                openForReading(&input);
                layout = BinaryContent::readLayout(&input, BinaryContent::DataFileMagic);
                fromDataFile = true;
            } catch (const Error &) {
                input.close();
            }
        }
        const QString executable = isInstaller() ? installerBinaryPath() : toolPath;
        if (!fromDataFile) {
            input.setFileName(executable);
            openForReading(&input);
            layout = BinaryContent::readLayout(&input, BinaryContent::ExecutableMagic);
            if (!newBinaryWritten) {
                newBinaryWritten = true;
                writeMaintenanceToolBinary(&input, layout.endOfContent - layout.contentSize, true);
            }
        }

        operations = sortOperationsBasedOnComponentDependencies(operations);
        q->setValue(QStringLiteral("installedOperationAreSorted"), QStringLiteral("true"));
        const QList<StoredOperation> records = MaintenanceToolWriter::storedOperations(operations);

        std::unique_ptr<QFile> resource;
        const QString resourcePath = q->value(QStringLiteral("DefaultResourceReplacement"));
        if (!resourcePath.isEmpty()) {
            resource.reset(new QFile(resourcePath));
            if (!resource->open(QIODevice::ReadOnly)) {
                qWarning().noquote() << QStringLiteral("Could not replace default resource "
                    "with '%1'.").arg(resourcePath);
                resource.reset();
            }
        }

        // Only a data file this run wrote goes into place: whatever else
        // stands at the temporary name is not ours.
        bool dataFileWritten = false;
        try {
            MaintenanceToolWriter::writeDataFile(newDataFile, &input, layout, records,
                resource.get());
            dataFileWritten = true;
        } catch (const Error &error) {
            qDebug().noquote() << error.message();
            // The content follows the executable's bytes instead; an executable
            // written above keeps its marker trailer in front of it, which
            // readers pass over as they search from the end.
            if (!newBinaryWritten) {
                newBinaryWritten = true;
                QFile program(executable);
                openForReading(&program);
                const BinaryLayout programLayout = BinaryContent::readLayout(&program,
                    BinaryContent::ExecutableMagic);
                writeMaintenanceToolBinary(&program,
                    programLayout.endOfContent - programLayout.contentSize, false);
            }
            MaintenanceToolWriter::appendContent(newToolPath, &input, layout, records,
                resource.get());
        }
        if (resource) {
            resource->remove();
            q->setValue(QStringLiteral("DefaultResourceReplacement"), QString());
        }
        input.close();

        // The entry's key needs the product id before the configuration
        // files record it.
        const QString registryKey = isInstaller() ? registerPath(true) : QString();
        writeMaintenanceConfigFiles();

        if (dataFileWritten)
            deferredRename(newDataFile, dataFile, false);
        if (newBinaryWritten) {
            const bool restart = replacementExists && isUpdater() && !statusCanceledOrFailed()
                && m_needsHardRestart;
            deferredRename(newToolPath, toolPath, restart);
            qDebug() << "Maintenance tool restart:" << (restart ? "true." : "false.");
        }
        if (!dataFileWritten && (QFileInfo::exists(dataFile) || QFileInfo(dataFile).isSymLink())) {
            // Start-up reads a data file where there is one: an earlier one
            // would hide the content appended to the new tool.
            QString reason;
            if (!Platform::removeFileWhenFree(dataFile, &reason)) {
                throw Error(tr("Could not remove data file '%1': %2")
                    .arg(QDir::toNativeSeparators(dataFile), reason));
            }
        }

        // Last: an installation is listed only once its tool and files stand.
        if (isInstaller())
            registerMaintenanceTool(registryKey);
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure, error.message());
        if (gainedAdminRights)
            q->dropAdminRights();
        // The write stays pending: the tool on disk still records the
        // operations as they were.
        throw;
    }

    removeNewFiles.dismiss();
    // What the run kept for a rollback goes with the rights that made it.
    commitSessionOperations();
    if (gainedAdminRights)
        q->dropAdminRights();
    m_needToWriteMaintenanceTool = false;
}

void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFileDevice *input, qint64 size,
    bool minimalTrailer)
{
    const QString target = maintenanceToolName() + QLatin1String(".new");
    qDebug() << "Writing maintenance tool:" << target;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        tr("Writing maintenance tool."));
    MaintenanceToolWriter::writeExecutable(input, size, minimalTrailer, target);
}

void PackageManagerCorePrivate::deferredRename(const QString &oldName, const QString &newName,
    bool restart)
{
    const QString finalPath = QFileInfo(oldName).absoluteDir().absoluteFilePath(
        QFileInfo(newName).fileName());
    QString errorString;
    if (!Platform::replaceFileWhenFree(QFileInfo(oldName).absoluteFilePath(), finalPath,
            &errorString)) {
        throw Error(tr("Could not write maintenance tool to %1: %2")
            .arg(QDir::toNativeSeparators(finalPath), errorString));
    }
    if (restart) {
        Platform::startAfterProcessEnded(QCoreApplication::applicationPid(), finalPath,
            { QStringLiteral("--updater") }, RestartWaitSeconds);
    }
}

QString PackageManagerCorePrivate::registerPath(bool createProductId)
{
    QString productId = m_data->value(QStringLiteral("ProductUUID")).toString();
    if (productId.isEmpty()) {
        if (!createProductId)
            return QString();
        productId = QUuid::createUuid().toString();
        m_data->setValue(QStringLiteral("ProductUUID"), productId);
    }
    const bool allUsers = m_data->value(QStringLiteral("AllUsers"), QStringLiteral("false"))
        .toString() == QLatin1String("true");
    return UninstallRegistry::keyPath(allUsers, productId);
}

void PackageManagerCorePrivate::registerMaintenanceTool(const QString &keyPath)
{
    const QString toolPath = maintenanceToolName();
    auto variable = [this](const char *name) {
        return m_data->value(QLatin1String(name)).toString();
    };
    UninstallEntry entry;
    entry.displayName = variable("ProductName");
    entry.displayVersion = variable("ProductVersion");
    entry.toolPath = toolPath;
    entry.publisher = variable("Publisher");
    entry.url = variable("Url");
    entry.comments = variable("Title");
    entry.installLocation = targetDir();

    quint64 repository = 0;
    if (q->createLocalRepositoryFromBinary()) {
        const QList<Component *> components = q->components(PackageManagerCore::All);
        for (Component *component : components)
            repository += q->componentSize(component, QStringLiteral("CompressedSize"));
    }
    entry.estimatedSizeKiB = UninstallRegistry::estimatedSizeKiB(QFileInfo(toolPath).size(),
        q->requiredDiskSpace(), repository);
    UninstallRegistry::write(keyPath, entry);
}

void PackageManagerCorePrivate::unregisterMaintenanceTool()
{
    // An installation without a known id was never listed under one.
    const QString keyPath = registerPath(false);
    if (!keyPath.isEmpty())
        UninstallRegistry::remove(keyPath);
}

} // namespace Varnix
