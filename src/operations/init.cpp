/*
 * Prepares the process for running operations: it starts the archive library, registers the steps
 * an elevated server can carry out, loads the resources and fills the operation and downloader
 * factories. Operations are registered as a name paired with a class, so other code can ask the
 * factory for one by its name alone. Because the factories are filled here, init has to run before
 * anything looks up an operation or downloader by name.
 */
#include "operations/init.h"
#include "operations/elevatedextraction.h"
#include "remote/elevatedlinksafe.h"

#include "archive/lib7z.h"
#include "foundation/loggingutils.h"
#include "foundation/resource.h"
#include "operations/consumeoutputoperation.h"
#include "operations/copydirectoryoperation.h"
#include "operations/createdesktopentryoperation.h"
#include "operations/createlinkoperation.h"
#include "operations/createlocalrepositoryoperation.h"
#include "operations/createshortcutoperation.h"
#include "operations/elevatedexecuteoperation.h"
#include "operations/environmentvariableoperation.h"
#include "operations/extractarchiveoperation.h"
#include "operations/fakestopprocessforupdateoperation.h"
#include "operations/globalsettingsoperation.h"
#include "operations/installiconsoperation.h"
#include "operations/licenseoperation.h"
#include "operations/linereplaceoperation.h"
#include "operations/minimumprogressoperation.h"
#include "operations/registerfiletypeoperation.h"
#include "operations/replaceoperation.h"
#include "operations/selfrestartoperation.h"
#include "operations/settingsoperation.h"
#include "operations/simplemovefileoperation.h"
#include "operations/updateoperationfactory.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/filedownloaders.h"

namespace Varnix {

// Each line ties a name to the class the factory creates for it. The name is the lookup key, so
// changing one leaves existing references to the old name without a match.
void registerOperations()
{
    RzUpdater::UpdateOperationFactory &factory = RzUpdater::UpdateOperationFactory::instance();
    // In this order; the seven file operations come with the factory itself.
    factory.registerCreator<CreateShortcutOperation>(QStringLiteral("CreateShortcut"));
    factory.registerCreator<CreateDesktopEntryOperation>(QStringLiteral("CreateDesktopEntry"));
    factory.registerCreator<CreateLocalRepositoryOperation>(QStringLiteral("CreateLocalRepository"));
    factory.registerCreator<ExtractArchiveOperation>(QStringLiteral("Extract"));
    // The key differs from the class name here, but equals the name that the operation's
    // constructor sets for itself.
    factory.registerCreator<GlobalSettingsOperation>(QStringLiteral("GlobalConfig"));
    factory.registerCreator<EnvironmentVariableOperation>(QStringLiteral("EnvironmentVariable"));
    factory.registerCreator<RegisterFileTypeOperation>(QStringLiteral("RegisterFileType"));
    factory.registerCreator<SelfRestartOperation>(QStringLiteral("SelfRestart"));
    factory.registerCreator<InstallIconsOperation>(QStringLiteral("InstallIcons"));
    // The plain name "Execute" gets the class that can run elevated.
    factory.registerCreator<ElevatedExecuteOperation>(QStringLiteral("Execute"));
    factory.registerCreator<FakeStopProcessForUpdateOperation>(QStringLiteral("FakeStopProcessForUpdate"));
    factory.registerCreator<CreateLinkOperation>(QStringLiteral("CreateLink"));
    factory.registerCreator<SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerCreator<CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
    factory.registerCreator<ReplaceOperation>(QStringLiteral("Replace"));
    factory.registerCreator<LineReplaceOperation>(QStringLiteral("LineReplace"));
    factory.registerCreator<MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
    factory.registerCreator<LicenseOperation>(QStringLiteral("License"));
    factory.registerCreator<ConsumeOutputOperation>(QStringLiteral("ConsumeOutput"));
    factory.registerCreator<SettingsOperation>(QStringLiteral("Settings"));
}

void init()
{
    Lib7z::initSevenZ();
    // An elevated server of this process (as tests start one) extracts too.
    registerServerExtraction();
    registerElevatedLinkSafeSteps();
    initResources();
    registerOperations();
    RzUpdater::registerFileDownloaders();
    // A setting of the factory as a whole, made through a static call rather than on a single
    // downloader.
    RzUpdater::FileDownloaderFactory::setFollowRedirects(true);
    // Installed last, so messages logged by the steps above still go to the handler that was
    // active before. From here on, Qt's debug, warning and critical output in the whole process
    // passes through messageHandler.
    qInstallMessageHandler(messageHandler);
}

} // namespace Varnix
