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

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>

#include <memory>

namespace Varnix {

namespace {

// The file whose bytes replace the first meta resource at this write; none
// when no replacement is set or it cannot be read.
std::unique_ptr<QFile> openResourceReplacement(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    auto resource = std::make_unique<QFile>(path);
    if (!resource->open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("Could not replace default resource "
            "with '%1'.").arg(path);
        return nullptr;
    }
    return resource;
}

// One write of the maintenance tool. Each file goes beside its final name
// first; what the write made decides at the end what goes in place.
class ToolWrite
{
public:
    explicit ToolWrite(PackageManagerCorePrivate *engine)
        : m_d(engine)
        , m_tool(engine->maintenanceToolName())
        , m_newTool(m_tool + QLatin1String(".new"))
        , m_dataFile(m_tool + QLatin1String(".dat"))
        , m_newDataFile(m_dataFile + QLatin1String(".new"))
        , m_executable(engine->isInstaller() ? PackageManagerCorePrivate::installerBinaryPath()
                                             : m_tool)
    {
    }

    void removeNewFiles() const
    {
        QFile::remove(m_newTool);
        QFile::remove(m_newDataFile);
    }

    // Before the rights go: the content may be open through the server.
    void closeContent() { m_input.close(); }

    void ensureDirectory(QList<RzUpdater::UpdateOperation *> *operations);
    void useReplacementExecutable();
    void openContent();
    void writeContent(const QList<StoredOperation> &records);
    void putInPlace(bool updater, bool runFailed, bool needsHardRestart);

private:
    bool openDataFile();
    void appendToExecutable(const QList<StoredOperation> &records, QFileDevice *resource);

    PackageManagerCorePrivate *const m_d;
    const QString m_tool;
    const QString m_newTool;
    const QString m_dataFile;
    const QString m_newDataFile;
    const QString m_executable; // carries the content where no data file does
    MaintenanceToolWriter::Written m_written;
    QFile m_input; // the content being copied
    BinaryLayout m_layout;
};

// A tool in a folder that is not there yet records the folder it makes.
// The engine keeps owning the operation: only the written records hold it.
void ToolWrite::ensureDirectory(QList<RzUpdater::UpdateOperation *> *operations)
{
    const QString toolDirectory = QFileInfo(m_tool).absolutePath();
    if (QFileInfo::exists(toolDirectory))
        return;
    RzUpdater::UpdateOperation *mkdir = m_d->createOwnedOperation(QStringLiteral("Mkdir"));
    mkdir->setArguments({ toolDirectory });
    OperationRunner::performOperationThreaded(mkdir, OperationRunner::Backup);
    OperationRunner::performOperationThreaded(mkdir, OperationRunner::Perform);
    operations->append(mkdir);
}

// An executable an update delivered becomes the tool, once; a replacement
// that cannot be used leaves the tool to be written from what runs.
void ToolWrite::useReplacementExecutable()
{
    const QString replacement = m_d->replaceVariables(m_d->m_replacementInstallerBinary);
    if (replacement.isEmpty())
        return;
    if (!QFileInfo::exists(replacement)) {
        qWarning().noquote() << QStringLiteral("The current maintenance tool could not be "
            "updated. '%1' does not exist. Please fix the 'setVarnixHostBinary("
            "<temp_varnix_host_binary_path>)' call in your script.").arg(replacement);
        m_d->m_replacementInstallerBinary.clear();
        return;
    }
    qDebug() << "Got a replacement varnix host binary:" << replacement;
    try {
        QFile input(replacement);
        openForReading(&input);
        m_d->writeMaintenanceToolBinary(&input, input.size(), true);
        qDebug() << "Wrote the binary with the new replacement.";
        m_written.executable = m_written.replacement = true;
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
    m_d->m_replacementInstallerBinary.clear();
}

// The content comes from the data file, or from the executable that
// carries it: the installer itself, or a tool without a data file.
void ToolWrite::openContent()
{
    if (m_d->isInstaller()) {
        if (QFileInfo::exists(m_dataFile)) {
            qWarning().noquote() << QStringLiteral("Found binary data file '%1' but "
                "deliberately not used. Running as installer requires to read the resources "
                "from the application binary.").arg(m_dataFile);
        }
    } else if (openDataFile()) {
        return;
    }
    m_input.setFileName(m_executable);
    openForReading(&m_input);
    m_layout = BinaryContent::readLayout(&m_input, BinaryContent::ExecutableMagic);
    if (!m_written.executable) {
        m_written.executable = true;
        m_d->writeMaintenanceToolBinary(&m_input, m_layout.endOfContent - m_layout.contentSize,
            true);
    }
}

bool ToolWrite::openDataFile()
{
    try {
        m_input.setFileName(m_dataFile);
        openForReading(&m_input);
        m_layout = BinaryContent::readLayout(&m_input, BinaryContent::DataFileMagic);
        return true;
    } catch (const Error &) {
        m_input.close();
        return false;
    }
}

// The data file, or where that cannot be written, the content appended to
// the new executable.
void ToolWrite::writeContent(const QList<StoredOperation> &records)
{
    const std::unique_ptr<QFile> resource = openResourceReplacement(
        m_d->q->value(QStringLiteral("DefaultResourceReplacement")));
    // Only a data file this run wrote goes into place: whatever else
    // stands at the temporary name is not ours.
    try {
        MaintenanceToolWriter::writeDataFile(m_newDataFile, &m_input, m_layout, records,
            resource.get());
        m_written.dataFile = true;
    } catch (const Error &error) {
        qDebug().noquote() << error.message();
        appendToExecutable(records, resource.get());
    }
    if (resource) {
        resource->remove();
        m_d->q->setValue(QStringLiteral("DefaultResourceReplacement"), QString());
    }
    closeContent();
}

// An executable written before keeps its marker trailer in front of the
// appended content, which readers pass over as they search from the end.
void ToolWrite::appendToExecutable(const QList<StoredOperation> &records, QFileDevice *resource)
{
    if (!m_written.executable) {
        m_written.executable = true;
        QFile program(m_executable);
        openForReading(&program);
        const BinaryLayout programLayout = BinaryContent::readLayout(&program,
            BinaryContent::ExecutableMagic);
        m_d->writeMaintenanceToolBinary(&program,
            programLayout.endOfContent - programLayout.contentSize, false);
    }
    MaintenanceToolWriter::appendContent(m_newTool, &m_input, m_layout, records, resource);
}

void ToolWrite::putInPlace(bool updater, bool runFailed, bool needsHardRestart)
{
    const MaintenanceToolWriter::Placement placement = MaintenanceToolWriter::placement(
        m_written, updater, runFailed, needsHardRestart);
    if (placement.dataFile)
        MaintenanceToolWriter::deferredRename(m_newDataFile, m_dataFile, false);
    if (placement.executable) {
        MaintenanceToolWriter::deferredRename(m_newTool, m_tool, placement.restart);
        qDebug() << "Maintenance tool restart:" << (placement.restart ? "true." : "false.");
    }
    if (placement.dropOldDataFile
        && (QFileInfo::exists(m_dataFile) || QFileInfo(m_dataFile).isSymLink())) {
        // Start-up reads a data file where there is one: an earlier one
        // would hide the content appended to the new tool.
        QString reason;
        if (!Platform::removeFileWhenFree(m_dataFile, &reason)) {
            throw Error(PackageManagerCorePrivate::tr("Could not remove data file '%1': %2")
                .arg(QDir::toNativeSeparators(m_dataFile), reason));
        }
    }
}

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

    ToolWrite write(this);
    // Nothing half-written stays behind when the write fails.
    auto removeNewFiles = qScopeGuard([&write] { write.removeNewFiles(); });

    try {
        write.ensureDirectory(&operations);
        write.useReplacementExecutable();
        write.openContent();

        operations = sortOperationsBasedOnComponentDependencies(operations);
        q->setValue(QStringLiteral("installedOperationAreSorted"), QStringLiteral("true"));
        write.writeContent(MaintenanceToolWriter::storedOperations(operations));

        // The entry's key needs the product id before the configuration
        // files record it.
        const QString registryKey = isInstaller() ? registerPath(true) : QString();
        writeMaintenanceConfigFiles();
        write.putInPlace(isUpdater(), statusCanceledOrFailed(), m_needsHardRestart);

        // Last: an installation is listed only once its tool and files stand.
        if (isInstaller())
            registerMaintenanceTool(registryKey);
    } catch (const Error &error) {
        write.closeContent();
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
