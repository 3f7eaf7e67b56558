#ifndef VARNIX_COMMANDLINEPARSER_H
#define VARNIX_COMMANDLINEPARSER_H

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The option names, as the command line and the help text spell them.
namespace CommandLineOptions {
const char *const Help = "help";
const char *const Version = "version";
const char *const FrameworkVersion = "framework-version";
const char *const Verbose = "verbose";
const char *const Proxy = "proxy";
const char *const Script = "script";
const char *const CheckUpdates = "checkupdates";
const char *const SilentUpdate = "silentUpdate";
const char *const Updater = "updater";
const char *const ManagePackages = "manage-packages";
const char *const NoForceInstallations = "no-force-installations";
const char *const ShowVirtualComponents = "show-virtual-components";
const char *const LoggingRules = "logging-rules";
const char *const CreateLocalRepository = "create-local-repository";
const char *const AddRepository = "addRepository";
const char *const AddTempRepository = "addTempRepository";
const char *const SetTempRepository = "setTempRepository";
const char *const StartServer = "startserver";
const char *const StartClient = "startclient";
} // namespace CommandLineOptions

// The executable's option table over the toolkit's parser. main() and the
// start-up steps each parse on their own instance.
class CommandLineParser
{
    Q_DECLARE_TR_FUNCTIONS(CommandLineParser)

public:
    CommandLineParser();

    bool parse(const QStringList &arguments) { return m_parser.parse(arguments); }
    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }
    QStringList unknownOptionNames() const { return m_parser.unknownOptionNames(); }
    QString helpText() const { return m_parser.helpText(); }

    // The exclusive options that are set, in the order they are tested.
    QStringList exclusiveOptionsSet() const;

private:
    QCommandLineParser m_parser;
};

#endif // VARNIX_COMMANDLINEPARSER_H
