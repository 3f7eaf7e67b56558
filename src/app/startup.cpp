/*
 * Takes the program from its command line to a configured core. begin() runs the steps in an order
 * that matters: the instance lock, the program content, the options, logging, the meta resources
 * and the core, then applyOptions() and loadTranslations(), which both work on that core. Each
 * step leaves its result in a member for the next: m_content feeds the core, m_parser feeds
 * applyOptions(), and the core's settings name the translations. A second instance makes begin()
 * return false, while a bad option leaves it as an exception. The static functions use no member,
 * so they can be called without a Startup object.
 */
#include "app/startup.h"

#include "config/repository.h"
#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "config/packagemanagerproxyfactory.h"
#include "foundation/binaryformatenginehandler.h"
#include "foundation/loggingutils.h"
#include "foundation/singleinstancechecker.h"
#include "foundation/utils.h"
#include "gui/messageboxhandler.h"
#include "remote/protocol.h"
#include "repositories/filedownloaderfactory.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTranslator>
#include <QtCore/QUrl>
#include <QtGui/QFont>

#include <utility>

using namespace Varnix;
using namespace CommandLineOptions;

namespace {

QString option(const char *name)
{
    return QLatin1String(name);
}

// Empty parts are dropped: "a,,b" gives two entries, and "," gives none, which is how an option
// without a usable repository is noticed.
QStringList splitAtCommas(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

Startup::Startup(bool widgets)
    : m_widgets(widgets)
{
}

// Defined here because the header merely forward-declares the types held by unique_ptr, and
// deleting them needs the full types. Members go in reverse order of declaration: the core first,
// then the content it was built from, and the instance checker after both.
Startup::~Startup() = default;

// Needs a running application object, since the name, the arguments and the paths come from it.
// Until the core is built below, core() returns null, so callers may use it after a true result
// but not after false.
bool Startup::begin(
    const std::function<void(const ResourceCollection &)> &registerMetaResources)
{
    m_instanceChecker = std::make_unique<SingleInstanceChecker>(
        AppSupport::lockFilePath(QStringLiteral("vnxwizard.lock")));
    // Both checks must report an instance before the start is refused. The process list is asked
    // second, and not at all when the lock file check finds nothing.
    if (m_instanceChecker->isRunning(SingleInstanceChecker::LockFileCondition)
        && m_instanceChecker->isRunning(SingleInstanceChecker::ProcessListCondition)) {
        const QString name = QCoreApplication::applicationName();
        MessageBoxHandler::information(nullptr, QStringLiteral("AlreadyRunning"),
            tr("Waiting for %1").arg(name),
            tr("Another %1 instance is already running. Wait until it finishes, close it, or "
               "restart your system.").arg(name));
        return false;
    }

    m_content = AppSupport::readProgramContent(VarnixApp<QCoreApplication>::binaryFile());

    m_parser.parse(QCoreApplication::arguments());

    // Without verbose mode the vnx categories are silenced, and a logging rules option has no
    // effect. In verbose mode the rules are empty, or the option's list with one rule per line, as
    // Qt expects: "a=true,b=false" becomes two lines.
    QString rules = QStringLiteral("vnx.* = false");
    if (isVerboseMode()) {
        rules.clear();
        if (m_parser.isSet(option(LoggingRules)))
            rules = splitAtCommas(m_parser.value(option(LoggingRules))).join(QLatin1Char('\n'));
    }
    QLoggingCategory::setFilterRules(rules);

    const QStringList languages = QLocale().uiLanguages();
    qCDebug(translationsCategory).noquote() << "Language:"
        << (languages.isEmpty() ? QStringLiteral("No UI language set") : languages.first());
    qDebug().noquote() << QLatin1String("Arguments: ")
            + loggableArguments(QCoreApplication::arguments()).join(QLatin1String(", "));

    // The registered buffers belong to the application object, hence the callback. This has to
    // precede applyOptions(), which may point the control script into ":/metadata".
    registerMetaResources(m_content.registry.collectionByName("QResources"));

    QString socketName;
    QString key;
    Protocol::Mode mode = Protocol::Production;
    // A client started by hand names its server as "socketname,key", and a part left out gets its
    // default: "abc" gives the socket abc with the default key. Without the option, a name and a
    // key are generated for this run.
    if (m_parser.isSet(option(StartClient))) {
        const QStringList parts = splitAtCommas(m_parser.value(option(StartClient)));
        socketName = parts.value(0, QStringLiteral("vnx_srv"));
        key = parts.value(1, Protocol::defaultAuthorizationKey());
        mode = Protocol::Debug;
    } else {
        socketName = Protocol::generateSocketName();
        key = Protocol::generateAuthorizationKey();
    }
    m_core = std::make_unique<PackageManagerCore>(m_content.marker, m_content.operations,
        socketName, key, mode);

    BinaryFormatEngineHandler::instance()->registerCollections(m_content.registry.collections());
    AppSupport::dumpResourceTree();

    applyOptions();
    loadTranslations();
    return true;
}

// Carries the options over to the core one after another. An exception leaves those before it
// applied, so the object should not be used after one.
void Startup::applyOptions()
{
    PackageManagerCore &core = *m_core;
    // A script from the command line replaces the configured one and must exist. The configured
    // name is taken as a resource: "control.js" becomes ":/metadata/installer-config/control.js",
    // with no check here.
    if (m_parser.isSet(option(Script))) {
        m_controlScript = m_parser.value(option(Script));
        if (!QFileInfo(m_controlScript).exists())
            throw Error(tr("Script file does not exist."));
    } else {
        const QString configured = core.settings().controlScript();
        if (!configured.isEmpty())
            m_controlScript = QStringLiteral(":/metadata/installer-config/") + configured;
    }

    if (m_parser.isSet(option(Proxy))) {
        core.updateSettings([](Settings &settings) { settings.setProxyType(Settings::SystemProxy); });
        RzUpdater::FileDownloaderFactory::setProxyFactory(core.proxyFactory());
    }

    if (m_parser.isSet(option(ShowVirtualComponents))) {
        // Only the component views show the font, and they need widgets.
        if (m_widgets) {
            QFont font;
            font.setItalic(true);
            PackageManagerCore::setVirtualComponentsFont(font);
        }
        PackageManagerCore::setVirtualComponentsVisible(true);
    }

    if (m_parser.isSet(option(Updater))) {
        if (core.isInstaller())
            throw Error(tr("Cannot start installer binary as updater."));
        core.setUpdater();
    }
    if (m_parser.isSet(option(ManagePackages))) {
        if (core.isInstaller())
            throw Error(tr("Cannot start installer binary as package manager."));
        core.setPackageManager();
    }

    // Shared by the three repository options. Entries that compare equal collapse in the set, and
    // a list with no entries is refused instead of being passed on as an empty set.
    const auto repositoriesOf = [this](const char *name) {
        const QStringList list = repositories(m_parser.value(option(name)));
        if (list.isEmpty())
            throw Error(tr("Empty repository list for option '%1'.").arg(option(name)));
        QSet<Repository> set;
        for (const QString &url : list)
            set.insert(Repository::fromUserInput(url, RzUpdater::FileDownloaderFactory::supportedSchemes()));
        return set;
    };
    if (m_parser.isSet(option(AddRepository))) {
        const QSet<Repository> set = repositoriesOf(AddRepository);
        core.updateSettings([&set](Settings &settings) { settings.addUserRepositories(set); });
    }
    if (m_parser.isSet(option(AddTempRepository))) {
        const QSet<Repository> set = repositoriesOf(AddTempRepository);
        core.updateSettings([&set](Settings &settings) { settings.setTemporaryRepositories(set, false); });
    }
    // Differs from the option above in the flag alone. When both are given, this call comes
    // second.
    if (m_parser.isSet(option(SetTempRepository))) {
        const QSet<Repository> set = repositoriesOf(SetTempRepository);
        core.updateSettings([&set](Settings &settings) { settings.setTemporaryRepositories(set, true); });
    }

    // Both setters are static and are called even when their option is absent, so the flags do not
    // depend on an earlier value. For the local repository, either the option or the settings are
    // enough.
    PackageManagerCore::setNoForceInstallation(m_parser.isSet(option(NoForceInstallations)));
    PackageManagerCore::setCreateLocalRepositoryFromBinary(
        m_parser.isSet(option(CreateLocalRepository)) || core.settings().createLocalRepository());

    // Arguments without "=" are skipped silently. With "a=1 a=2" the hash ends up holding 2, and
    // the core receives both values in that order.
    for (const QString &argument : m_parser.positionalArguments()) {
        QString key;
        QString value;
        if (!splitKeyValue(argument, &key, &value))
            continue;
        m_installerValues.insert(key, value);
        core.setValue(key, value);
    }
}

void Startup::loadTranslations()
{
    const QString directory = QStringLiteral(":/translations");
    QCoreApplication *app = QCoreApplication::instance();
    const QStringList configured = m_core->settings().translations();
    if (!configured.isEmpty()) {
        // Names that do not load are passed over. Qt asks the translator installed last first, so
        // later names take precedence. The return below holds even when nothing loaded: a
        // configured list rules out the system languages.
        for (const QString &name : configured) {
            auto translator = std::make_unique<QTranslator>(app);
            if (translator->load(name, directory)) {
                qCDebug(translationsCategory) << "Loaded translation" << name;
                // The application is the translator's parent and deletes it, so the unique_ptr
                // must let go here. One that failed to load is deleted at once.
                QCoreApplication::installTranslator(translator.release());
            }
        }
        return;
    }

    // Walks the languages in order of preference and stops at the first usable one. With German
    // before English and no German toolkit file, German is skipped and English is taken, which
    // needs no toolkit file because the source texts are English.
    for (const QString &language : QLocale().uiLanguages()) {
        const QLocale locale(language);
        auto toolkit = std::make_unique<QTranslator>(app);
        const bool loaded = toolkit->load(locale, QStringLiteral("qt"), QStringLiteral("_"), directory);
        if (loaded) {
            qCDebug(translationsCategory) << "Loaded toolkit translation for" << language;
            QCoreApplication::installTranslator(toolkit.release());
        } else if (locale.language() != QLocale::English) {
            continue;
        }
        auto own = std::make_unique<QTranslator>(app);
        // With an empty name and prefix, the file is named by the locale alone, such as "de.qm".
        // It is installed after the toolkit's translator, so it is asked first.
        if (own->load(locale, QString(), QString(), directory)) {
            qCDebug(translationsCategory) << "Loaded translation for" << language;
            QCoreApplication::installTranslator(own.release());
        }
        // Stops even if the program's own translation did not load, so that two languages are not
        // mixed.
        break;
    }
}

int Startup::exitCode(const PackageManagerCore &core)
{
    if (core.status() == PackageManagerCore::Canceled)
        return 3;
    if (core.status() == PackageManagerCore::Success)
        return 0;
    // The error's message box may have been answered without a person.
    if (!core.error().isEmpty())
        qCritical().noquote() << withoutUserInfo(core.error());
    return 1;
}

// The user info is removed for the log alone; the returned URLs keep it.
QStringList Startup::repositories(const QString &text)
{
    const QStringList list = splitAtCommas(text);
    for (const QString &url : list)
        qDebug().noquote() << "Adding custom repository:" << withoutUserInfo(url);
    return list;
}

// Walks the arguments and remembers in keyIndexOfNext whether the next one is a value that holds a
// key. After "--startserver", the value "mode,name,abc" is logged as "mode,name,****".
QStringList Startup::loggableArguments(const QStringList &arguments)
{
    // "socketname,key" and "mode,socketname,key": where the key stands.
    const auto keyIndexOf = [](const QString &argument) {
        for (const auto &[name, index] : { std::make_pair(StartClient, 1), std::make_pair(StartServer, 2) }) {
            for (const QString &dashes : { QStringLiteral("-"), QStringLiteral("--") }) {
                if (argument == dashes + option(name))
                    return std::make_pair(index, false);
                // The "=" is part of the comparison, so a longer option that merely begins with
                // this name does not match.
                if (argument.startsWith(dashes + option(name) + QLatin1Char('=')))
                    return std::make_pair(index, true);
            }
        }
        return std::make_pair(-1, false);
    };
    // Splits without dropping empty parts, unlike splitAtCommas(), because the position counts: in
    // "mode,,key" the key must stay at index 2. A value with too few parts is returned unchanged.
    const auto maskKey = [](const QString &value, int keyIndex) {
        QStringList parts = value.split(QLatin1Char(','));
        if (parts.size() > keyIndex)
            parts[keyIndex] = QStringLiteral("****");
        return parts.join(QLatin1Char(','));
    };

    QStringList result;
    int keyIndexOfNext = -1;
    for (const QString &argument : arguments) {
        if (keyIndexOfNext >= 0) {
            result.append(maskKey(argument, keyIndexOfNext));
            keyIndexOfNext = -1;
            continue;
        }
        const auto [keyIndex, inline_] = keyIndexOf(argument);
        if (keyIndex >= 0 && inline_) {
            const int valueStart = argument.indexOf(QLatin1Char('=')) + 1;
            result.append(argument.left(valueStart) + maskKey(argument.mid(valueStart), keyIndex));
        } else {
            // For other arguments this stores -1, so the one that follows is treated as ordinary.
            keyIndexOfNext = keyIndex;
            result.append(withoutUserInfo(argument));
        }
    }
    return result;
}

// "a=b=c" gives the key "a" and the value "b=c"; "a=" gives an empty value, and "=x" an empty key,
// both with true. On false, key and value are left untouched.
bool Startup::splitKeyValue(const QString &argument, QString *key, QString *value)
{
    const int equals = argument.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    *key = argument.left(equals);
    *value = argument.mid(equals + 1);
    return true;
}
