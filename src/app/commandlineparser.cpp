/*
 * Declares the program's command line on a QCommandLineParser and reports which of the mutually
 * exclusive modes were asked for. The constructor fills the option table, so an instance is ready
 * for parse(); the queries have meaningful answers only after that. Values are handed out as plain
 * text, and acting on them, or on a conflict between modes, is left to the caller.
 */
#include "app/commandlineparser.h"

#include "foundation/loggingutils.h"


// The help texts are translated here, so a translator installed later does not change those of an
// existing instance.
CommandLineParser::CommandLineParser()
{
    using namespace CommandLineOptions;
    // Without a value name the option is a plain switch; with one, the parser demands a value and
    // reports an error if it is missing.
    const auto add = [this](const QStringList &names, const QString &help,
                         const QString &valueName = QString()) {
        m_parser.addOption(QCommandLineOption(names, help, valueName));
    };

    // Both informational options are declared by hand: the toolkit's own
    // forms bring other texts and names (--help-all, -v).
    add({ QStringLiteral("?"), QStringLiteral("h"), QLatin1String(Help) },
        tr("Displays this help."));
    add({ QLatin1String(Version) }, tr("Displays version information."));
    add({ QLatin1String(FrameworkVersion) }, tr("Displays the version of the Varnix."));
    // A name can belong to one option only, so -v is not available as a short form of the version
    // option.
    add({ QStringLiteral("v"), QLatin1String(Verbose) },
        tr("Verbose mode. Prints out more information."));
    add({ QLatin1String(Proxy) },
        tr("Use system proxy on Windows and Linux. This option has no effect on OS X."));
    add({ QLatin1String(Script) }, tr("Execute the script given as argument."),
        QStringLiteral("file"));
    add({ QLatin1String(CheckUpdates) }, tr("Check for updates and return an XML description."));
    add({ QLatin1String(SilentUpdate) }, tr("Update all packages silently."));
    add({ QLatin1String(Updater) }, tr("Start application in updater mode."));
    add({ QLatin1String(ManagePackages) }, tr("Start application in package manager mode."));
    add({ QLatin1String(NoForceInstallations) },
        tr("Allow deselecting components that are marked as forced."));
    add({ QLatin1String(ShowVirtualComponents) },
        tr("Show virtual components in installer and package manager."));
    // The category names are appended outside tr(), so they appear exactly as the logging code
    // supplies them, one on each line.
    add({ QLatin1String(LoggingRules) },
        tr("Enables logging according to passed rules. Comma separated logging rules have the "
             "following syntax: loggingCategory=true/false. Passing empty logging rules enables "
             "all logging categories. The following rules enable a single category: "
             "vnx.*=false,vnx.category=true The following logging categories are available:\n")
            + Varnix::loggingCategories().join(QLatin1Char('\n')),
        QStringLiteral("rules"));
    add({ QLatin1String(CreateLocalRepository) },
        tr("Create a local repository inside the installation directory. This option has no "
             "effect on online installers."));
    // The parser does not split the list at its commas: value() returns the whole text, and the
    // last one if the option is repeated.
    add({ QLatin1String(AddRepository) },
        tr("Add a local or remote repository to the list of user defined repositories."),
        QStringLiteral("URI,..."));
    add({ QLatin1String(AddTempRepository) },
        tr("Add a local or remote repository to the list of temporary available repositories."),
        QStringLiteral("URI,..."));
    add({ QLatin1String(SetTempRepository) },
        tr("Set a local or remote repository as temporary repository, it is the only one used "
             "during fetch.\nNote: URI must be prefixed with the protocol, i.e. file:///, "
             "https://, http:// or ftp://."),
        QStringLiteral("URI,..."));
    // Mode, socket name and key form a single value, which also arrives uncut.
    add({ QLatin1String(StartServer) },
        tr("Starts the application as headless process waiting for commands to execute. Mode "
             "can be DEBUG or PRODUCTION. In DEBUG mode, the option values can be omitted."
             "Note: The server will not shutdown on its own, you need to quit the process by "
             "hand."),
        QStringLiteral("mode,socketname,key"));
    add({ QLatin1String(StartClient) },
        tr("Starts the application to debug the client-server communication. If a value is "
             "omitted, the client will use a default instead. Note: The server process is not "
             "started by the client application in that case, you need to start it on your "
             "own."),
        QStringLiteral("socketname,key"));
    // This only adds to the help text; the parser accepts any positional argument and does not
    // check for an equals sign.
    m_parser.addPositionalArgument(QStringLiteral("Key=Value"), tr("Key Value pair to be set."));
}

// More than one entry means a conflict. The order is that of the list below, not of the command
// line: "--updater --checkupdates" gives checkupdates, then updater.
QStringList CommandLineParser::exclusiveOptionsSet() const
{
    using namespace CommandLineOptions;
    QStringList set;
    // The silent update is not in this list, so combining it with one of these is not reported
    // here.
    for (const char *name : { CheckUpdates, Updater, ManagePackages }) {
        if (m_parser.isSet(QLatin1String(name)))
            set.append(QLatin1String(name));
    }
    return set;
}
