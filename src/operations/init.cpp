#include "operations/init.h"

#include "operations/elevatedexecuteoperation.h"
#include "operations/environmentvariableoperation.h"
#include "operations/extractarchiveoperation.h"
#include "operations/fakestopprocessforupdateoperation.h"
#include "operations/globalsettingsoperation.h"
#include "repositories/filedownloaderfactory.h"
#include "archive/lib7z.h"
#include "foundation/loggingutils.h"
#include "operations/updateoperationfactory.h"
#include "operations/consumeoutputoperation.h"
#include "operations/copydirectoryoperation.h"
#include "operations/createdesktopentryoperation.h"
#include "operations/createlocalrepositoryoperation.h"
#include "operations/createshortcutoperation.h"
#include "operations/installiconsoperation.h"
#include "operations/createlinkoperation.h"
#include "operations/licenseoperation.h"
#include "operations/linereplaceoperation.h"
#include "operations/minimumprogressoperation.h"
#include "operations/registerfiletypeoperation.h"
#include "operations/replaceoperation.h"
#include "operations/selfrestartoperation.h"
#include "operations/settingsoperation.h"
#include "operations/simplemovefileoperation.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QString>

#include <cstdio>
#include <mutex>

static void initResources()
{
    Q_INIT_RESOURCE(installer);
}

namespace Varnix {

namespace {

QElapsedTimer &sinceFirstMessage()
{
    static QElapsedTimer timer;
    return timer;
}

std::once_flag s_timerStarted;

} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;
    std::call_once(s_timerStarted, [] { sinceFirstMessage().start(); });

    QString text = message;
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);

    switch (type) {
    case QtWarningMsg:
        text.prepend(QLatin1String("Warning: "));
        break;
    case QtCriticalMsg:
        text.prepend(QLatin1String("Critical: "));
        break;
    case QtFatalMsg:
        text.prepend(QLatin1String("Fatal: "));
        break;
    default:
        break;
    }

    QString line = QLatin1Char('[') + QString::number(sinceFirstMessage().elapsed())
        + QLatin1String("] ") + text;
    if (type != QtDebugMsg && context.file) {
        line += QStringLiteral(" (%1:%2, %3)").arg(QString::fromLatin1(context.file))
            .arg(context.line).arg(QString::fromLatin1(context.function));
    }

    if (VerboseLogWriter *writer = VerboseLogWriter::instance())
        writer->appendLine(line);

    if (type != QtDebugMsg || isVerboseMode()) {
        // One write per line, so that lines of several threads never mix.
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        fflush(stdout);
    }

    if (type == QtFatalMsg) {
        qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        qInstallMessageHandler(messageHandler);
    }
}

void init()
{
    Lib7z::initSevenZ();
    initResources();

    RzUpdater::UpdateOperationFactory &factory = RzUpdater::UpdateOperationFactory::instance();
    // In this order; the seven file operations come with the factory itself.
    factory.registerCreator<CreateShortcutOperation>(QStringLiteral("CreateShortcut"));
    factory.registerCreator<CreateDesktopEntryOperation>(QStringLiteral("CreateDesktopEntry"));
    factory.registerCreator<CreateLocalRepositoryOperation>(QStringLiteral("CreateLocalRepository"));
    factory.registerCreator<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerCreator<GlobalSettingsOperation>(QStringLiteral("GlobalConfig"));
    factory.registerCreator<EnvironmentVariableOperation>(QStringLiteral("EnvironmentVariable"));
    factory.registerCreator<RegisterFileTypeOperation>(QStringLiteral("RegisterFileType"));
    factory.registerCreator<SelfRestartOperation>(QStringLiteral("SelfRestart"));
    factory.registerCreator<InstallIconsOperation>(QStringLiteral("InstallIcons"));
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

    RzUpdater::FileDownloaderFactory::setFollowRedirects(true);
    qInstallMessageHandler(messageHandler);
}

} // namespace Varnix
