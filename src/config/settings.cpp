/*
 * Loads a product configuration from XML into a shared key-to-value store and answers typed
 * questions about it. Settings::fromFileAndPrefix opens the file, has XmlGuard check it, lets
 * SettingsReader fill the store element by element, and then adds defaults for what the file left
 * out. The accessors convert stored values on each call, so a badly formed number or boolean
 * raises no error while loading. Repository sets live in the same store under keys of their own,
 * one entry per record, and are rebuilt as sets when asked for. The prefix has to be stored before
 * reading starts, and the defaults have to come after it.
 */
#include "config/settings.h"

#include "foundation/errors.h"
#include "foundation/xmlguard.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QXmlStreamReader>
#include <QtNetwork/QNetworkProxy>

namespace Varnix {

namespace {

// These texts serve both as element names in config.xml and as keys of SettingsData::data.
// Matching is exact and case-sensitive, so an element called "name" is not Name.
const QString NameKey = QStringLiteral("Name");
const QString VersionKey = QStringLiteral("Version");
const QString TitleKey = QStringLiteral("Title");
const QString PublisherKey = QStringLiteral("Publisher");
const QString ProductUrlKey = QStringLiteral("ProductUrl");
const QString TargetDirKey = QStringLiteral("TargetDir");
const QString AdminTargetDirKey = QStringLiteral("AdminTargetDir");
const QString InstallerApplicationIconKey = QStringLiteral("InstallerApplicationIcon");
const QString InstallerWindowIconKey = QStringLiteral("InstallerWindowIcon");
const QString LogoKey = QStringLiteral("Logo");
const QString WatermarkKey = QStringLiteral("Watermark");
const QString BannerKey = QStringLiteral("Banner");
const QString BackgroundKey = QStringLiteral("Background");
const QString StartMenuDirKey = QStringLiteral("StartMenuDir");
const QString MaintenanceToolNameKey = QStringLiteral("MaintenanceToolName");
const QString MaintenanceToolIniFileKey = QStringLiteral("MaintenanceToolIniFile");
const QString RemoveTargetDirKey = QStringLiteral("RemoveTargetDir");
const QString RunProgramKey = QStringLiteral("RunProgram");
const QString RunProgramArgumentsKey = QStringLiteral("RunProgramArguments");
const QString RunProgramDescriptionKey = QStringLiteral("RunProgramDescription");
const QString DependsOnLocalInstallerBinaryKey = QStringLiteral("DependsOnLocalInstallerBinary");
const QString AllowSpaceInPathKey = QStringLiteral("AllowSpaceInPath");
const QString AllowNonAsciiCharactersKey = QStringLiteral("AllowNonAsciiCharacters");
const QString WizardStyleKey = QStringLiteral("WizardStyle");
const QString TitleColorKey = QStringLiteral("TitleColor");
const QString WizardDefaultWidthKey = QStringLiteral("WizardDefaultWidth");
const QString WizardDefaultHeightKey = QStringLiteral("WizardDefaultHeight");
const QString RepositorySettingsPageVisibleKey = QStringLiteral("RepositorySettingsPageVisible");
const QString TargetConfigurationFileKey = QStringLiteral("TargetConfigurationFile");
const QString RemoteRepositoriesKey = QStringLiteral("RemoteRepositories");
const QString TranslationsKey = QStringLiteral("Translations");
const QString ControlScriptKey = QStringLiteral("ControlScript");
const QString CreateLocalRepositoryKey = QStringLiteral("CreateLocalRepository");

// None of these is in knownElements(), so as an element in the file each is reported as
// unexpected. The code uses them as store keys. The two Uninstaller keys are fallbacks for the
// maintenance tool's name and ini file; a file can supply them only in the relaxed mode, where a
// reported element is still stored.
const QString PrefixKey = QStringLiteral("Prefix");
const QString ProxyTypeKey = QStringLiteral("ProxyType");
const QString FtpProxyKey = QStringLiteral("FtpProxy");
const QString HttpProxyKey = QStringLiteral("HttpProxy");
const QString RepositoriesKey = QStringLiteral("Repositories");
const QString UserRepositoriesKey = QStringLiteral("UserRepositories");
const QString TemporaryRepositoriesKey = QStringLiteral("TemporaryRepositories");
const QString UninstallerNameKey = QStringLiteral("UninstallerName");
const QString UninstallerIniFileKey = QStringLiteral("UninstallerIniFile");

// The list is built on the first call and lives until the program ends, so a reference to it can
// be returned. A new element needs its key here as well as a constant above; otherwise the strict
// mode stops at it.
const QStringList &knownElements()
{
    static const QStringList elements = {
        NameKey, VersionKey, TitleKey, PublisherKey, ProductUrlKey, TargetDirKey, AdminTargetDirKey,
        InstallerApplicationIconKey, InstallerWindowIconKey, LogoKey, WatermarkKey, BannerKey,
        BackgroundKey, StartMenuDirKey, MaintenanceToolNameKey, MaintenanceToolIniFileKey,
        RemoveTargetDirKey, RunProgramKey, RunProgramArgumentsKey, RunProgramDescriptionKey,
        DependsOnLocalInstallerBinaryKey, AllowSpaceInPathKey, AllowNonAsciiCharactersKey,
        WizardStyleKey, TitleColorKey, WizardDefaultWidthKey, WizardDefaultHeightKey,
        RepositorySettingsPageVisibleKey, TargetConfigurationFileKey, RemoteRepositoriesKey,
        TranslationsKey, ControlScriptKey, CreateLocalRepositoryKey
    };
    return elements;
}

// Stored booleans stay as they are; stored texts are false only when empty,
// "0" or "false" in any case.
bool toBool(const QVariant &value)
{
    // Accessor defaults arrive as real booleans, while values read from the file are texts.
    if (value.type() == QVariant::Bool)
        return value.toBool();
    // There is no list of accepted words: "FALSE" gives false, but "no" and "off" give true.
    const QString text = value.toString();
    return !(text.isEmpty() || text == QLatin1String("0")
        || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

} // namespace

// The reference-counted state behind Settings. It is copied as a whole when a shared instance is
// about to be changed, so its members must stay copyable.
class SettingsData : public QSharedData
{
public:
    // Single values are written with replace(), which overwrites the newest entry of a key;
    // repository records are written with insert(), which adds one more. Mixing them up would
    // either drop repositories or pile up stale values behind the newest one.
    QMultiHash<QString, QVariant> data; // only the repository keys hold several values
    // While this is set, repositories() answers with the temporary set alone. As part of the
    // shared data it travels with every copy of the Settings.
    bool replacementRepos = false;
};

// Reads config.xml into a Settings. Problems that the relaxed mode tolerates
// are logged and reading goes on; all others stop the reader.
class SettingsReader
{
public:
    // Only a reference to the reader is kept, so the reader has to outlive this object. Errors
    // stay in the reader, where the caller finds them with hasError() after read().
    SettingsReader(QXmlStreamReader &reader, Settings::ParseMode mode)
        : m_reader(reader), m_mode(mode) {}

    void read(Settings &settings);

private:
    void report(const QString &message);
    void reportUnexpectedElement() { report(QString::fromLatin1("Unexpected element '%1'.").arg(m_reader.name())); }
    void reportAttributes();
    void skipReportedElement();
    QStringList readArgumentList(const QString &tag, bool lowerCase);
    QSet<Repository> readRepositories(bool isDefault);

    QXmlStreamReader &m_reader;
    const Settings::ParseMode m_mode;
};

// In the strict mode the message becomes the reader's error, after which it delivers no further
// elements and the loops here run out. In the relaxed mode only a warning is written and the
// reader stays where it is, so the caller must still read or skip the element.
void SettingsReader::report(const QString &message)
{
    if (m_mode == Settings::StrictParseMode) {
        m_reader.raiseError(message);
        return;
    }
    // The reader knows its source only as a QIODevice; a file name can be given only if that is
    // really a QFile.
    if (const QFile *file = qobject_cast<const QFile *>(m_reader.device())) {
        // All four values go into one arg() call, so a "%1" inside a file name or message is left
        // as it is. The "%s" format likewise keeps percent signs in the text from being taken as
        // directives.
        qWarning("%s", qPrintable(QString::fromLatin1("Ignoring following settings reader error in %1, "
            "line %2, column %3: %4").arg(file->fileName(), QString::number(m_reader.lineNumber()),
            QString::number(m_reader.columnNumber()), message)));
    } else {
        qWarning("Ignoring following settings reader error: %s", qPrintable(message));
    }
}

// Looks at the current start element, so it has to run before anything reads on.
void SettingsReader::reportAttributes()
{
    if (!m_reader.attributes().isEmpty())
        report(QString::fromLatin1("Unexpected attribute for element '%1'.").arg(m_reader.name()));
}

// A reported element inside a list or a repository is skipped whole: left
// current, its end tag would end its parent's loop and drop what follows.
void SettingsReader::skipReportedElement()
{
    if (!m_reader.hasError())
        m_reader.skipCurrentElement();
}

// Accepts two spellings, which may be mixed: one child element per entry, or plain text split at
// blanks. An Argument element with the text "-a -b" gives one entry, while the same text directly
// inside the list gives the two entries "-a" and "-b". lowerCase acts on child elements only.
// After an error the entries gathered so far are returned, but fromFileAndPrefix then throws and
// discards them.
QStringList SettingsReader::readArgumentList(const QString &tag, bool lowerCase)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList list;
    while (!m_reader.atEnd()) {
        switch (m_reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // A stray attribute is reported; in the relaxed mode the entry is
            // still read, so that the entries after it are not lost.
            reportAttributes();
            if (m_reader.hasError())
                return list;
            if (m_reader.name() != tag) {
                reportUnexpectedElement();
                skipReportedElement();
                // Skipping reads on through the element and may itself run into malformed XML, so
                // the error state is checked again.
                if (m_reader.hasError())
                    return list;
                break;
            }
            // An element nested inside an entry is an error in both modes, because the XML reader
            // raises it itself and it does not pass through report().
            const QString text = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (m_reader.hasError())
                return list;
            list.append(lowerCase ? text.toLower() : text);
            break;
        }
        // Indentation between child elements also arrives as text; being blank, it adds no entry.
        case QXmlStreamReader::Characters:
            if (!m_reader.isWhitespace())
                list.append(m_reader.text().toString().split(blanks, Qt::SkipEmptyParts));
            break;
        // Children are consumed together with their end tags, so an end tag seen here is that of
        // the list itself.
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Invalid:
            return list;
        default:
            break;
        }
    }
    return list;
}

// Reads Repository children until the end tag of the enclosing element. Records that compare equal
// end up in the set once. isDefault is handed to the constructor of each record.
QSet<Repository> SettingsReader::readRepositories(bool isDefault)
{
    QSet<Repository> set;
    while (m_reader.readNextStartElement()) {
        if (m_reader.name() != QLatin1String("Repository")) {
            // Both reports describe the current element, so they come before the skip, which moves
            // on to its end tag.
            reportUnexpectedElement();
            reportAttributes();
            skipReportedElement();
            continue;
        }

        // The children may come in any order, and one that is left out keeps the value the
        // constructor gave it.
        Repository repository(QUrl(), isDefault);
        while (m_reader.readNextStartElement()) {
            // This refers to the reader's own storage and may no longer be valid once a branch has
            // read the text. It is therefore used only for the comparisons that come before.
            const QStringRef name = m_reader.name();
            if (name == QLatin1String("Url")) {
                repository.setUrl(QUrl(m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement),
                    QUrl::TolerantMode));
            } else if (name == QLatin1String("Username")) {
                repository.setUsername(m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
            } else if (name == QLatin1String("Password")) {
                repository.setPassword(m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
            } else if (name == QLatin1String("DisplayName")) {
                repository.setDisplayName(m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
            } else if (name == QLatin1String("Enabled")) {
                // The text is taken as a number, unlike in toBool(): "1" enables the repository,
                // "0" disables it, and so does "true", because toInt() gives 0 for text that is
                // not a number.
                repository.setEnabled(m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement)
                    .toInt() != 0);
            } else {
                reportUnexpectedElement();
                reportAttributes();
                skipReportedElement();
            }
        }
        set.insert(repository);
    }
    return set;
}

// Walks the children of the root element once. Lists and repositories go through the setters of
// Settings; other elements are stored as text under their own name. That includes tolerated
// unknown ones: in the relaxed mode an element Foo with the text "1" can be read back with
// value("Foo").
void SettingsReader::read(Settings &settings)
{
    // A wrong root is an error in both modes. Once it is raised, the loop below gets no element
    // and the function ends.
    if (m_reader.readNextStartElement() && m_reader.name() != QLatin1String("Installer")) {
        m_reader.raiseError(QString::fromLatin1("Unexpected element '%1' as root element.")
            .arg(m_reader.name()));
    }

    while (m_reader.readNextStartElement()) {
        // A copy is needed, since the name is still used as a key after the element's text has
        // been read and the reader's own storage has changed.
        const QString name = m_reader.name().toString();
        if (!knownElements().contains(name))
            reportUnexpectedElement();
        reportAttributes();
        // Each check raises on its own, in both modes the last raised text is
        // the one reported: a duplicate wins over an unknown name.
        if (settings.d->data.contains(name))
            m_reader.raiseError(QString::fromLatin1("Element '%1' has been defined before.").arg(name));
        // The duplicate check also catches an element named Prefix, because fromFileAndPrefix has
        // stored that key beforehand.
        if (m_reader.hasError())
            break;

        if (name == TranslationsKey) {
            settings.setTranslations(readArgumentList(QStringLiteral("Translation"), true));
        } else if (name == RunProgramArgumentsKey) {
            settings.setRunProgramArguments(readArgumentList(QStringLiteral("Argument"), false));
        } else if (name == RemoteRepositoriesKey) {
            // The records are stored under RepositoriesKey, not under the element's name, and join
            // those already there.
            settings.addDefaultRepositories(readRepositories(true));
        } else {
            // Text inside child elements is left out; only the element's own text is stored. An
            // empty element still creates an entry, which matters for the defaults set later.
            settings.d->data.replace(name, m_reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }
}


// -- Settings

Settings::Settings()
    : d(new SettingsData)
{
}

// These are defaulted here and not in the header, because QSharedDataPointer needs the full
// SettingsData to copy or delete it.
Settings::Settings(const Settings &other) = default;
Settings &Settings::operator=(const Settings &other) = default;
Settings::~Settings() = default;

// Either returns a completely read Settings or throws; a partly filled one is not handed out. Name
// and Version are the only elements it insists on. The prefix is merely stored here and is applied
// when prefixedPath() is asked for a path.
Settings Settings::fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode parseMode)
{
    // A build may carry a replacement configuration that wins over any file.
    static const QString overrideConfig = QStringLiteral(":/overrideconfig.xml");
    QFile file(QFileInfo::exists(overrideConfig) ? overrideConfig : path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Could not open settings file %1 for reading: %2")
            .arg(path, file.errorString()));
    }

    qint64 line = 0;
    qint64 column = 0;
    // A non-empty answer is the reason for refusing the file and ends loading in both parse modes.
    // The stream reader below starts at the file's current position, so it relies on this check
    // leaving the file at its beginning.
    const QString refusal = XmlGuard::check(&file, &line, &column);
    if (!refusal.isEmpty()) {
        throw Error(QString::fromLatin1("Error in %1, line %2, column %3: %4").arg(path,
            QString::number(line), QString::number(column), refusal));
    }

    QXmlStreamReader reader(&file);
    Settings settings;
    settings.d->data.replace(PrefixKey, prefix);
    SettingsReader(reader, parseMode).read(settings);

    if (reader.hasError()) {
        throw Error(QString::fromLatin1("Error in %1, line %2, column %3: %4").arg(path,
            QString::number(reader.lineNumber()), QString::number(reader.columnNumber()),
            reader.errorString()));
    }

    // An absent key gives an invalid QVariant, whose text is null.
    if (settings.value(NameKey).toString().isNull())
        throw Error(QString::fromLatin1("Missing or empty <Name> tag in %1.").arg(file.fileName()));
    if (settings.value(VersionKey).toString().isNull())
        throw Error(QString::fromLatin1("Missing or empty <Version> tag in %1.").arg(file.fileName()));

    // The tests below differ on purpose of use: contains() leaves an element alone that is present
    // but empty, while isEmpty() replaces it as well. An empty RemoveTargetDir stays empty,
    // whereas an empty TargetConfigurationFile becomes "components.xml".
    QMultiHash<QString, QVariant> &data = settings.d->data;
    if (!data.contains(InstallerApplicationIconKey))
        data.replace(InstallerApplicationIconKey, QLatin1String(":/installer"));
    // The default becomes ":/installer.ico", which prefixedPath() returns unchanged because of its
    // leading colon.
    if (!data.contains(InstallerWindowIconKey))
        data.replace(InstallerWindowIconKey, QString(QLatin1String(":/installer") + systemIconSuffix()));
    if (!data.contains(RemoveTargetDirKey))
        data.replace(RemoveTargetDirKey, QLatin1String("true"));
    if (data.value(MaintenanceToolNameKey).toString().isEmpty()) {
        data.replace(MaintenanceToolNameKey, data.contains(UninstallerNameKey)
            ? data.value(UninstallerNameKey).toString() : QLatin1String("maintenancetool"));
    }
    if (data.value(TargetConfigurationFileKey).toString().isEmpty())
        data.replace(TargetConfigurationFileKey, QLatin1String("components.xml"));
    // This has to follow the default for the tool's name, from which the ini name is derived. With
    // neither the maintenance tool keys nor the Uninstaller keys given, the results are
    // "maintenancetool" and "maintenancetool.ini".
    if (data.value(MaintenanceToolIniFileKey).toString().isEmpty()) {
        data.replace(MaintenanceToolIniFileKey, data.contains(UninstallerIniFileKey)
            ? data.value(UninstallerIniFileKey).toString()
            : data.value(MaintenanceToolNameKey).toString() + QLatin1String(".ini"));
    }
    if (!data.contains(DependsOnLocalInstallerBinaryKey))
        data.replace(DependsOnLocalInstallerBinaryKey, false);
    if (!data.contains(RepositorySettingsPageVisibleKey))
        data.replace(RepositorySettingsPageVisibleKey, true);
    if (!data.contains(CreateLocalRepositoryKey))
        data.replace(CreateLocalRepositoryKey, false);

    return settings;
}

QString Settings::systemIconSuffix()
{
    return QStringLiteral(".ico");
}

// The default counts only for a key without an entry. A key stored with empty text gives that
// empty text.
QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->data.value(key, defaultValue);
}

bool Settings::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

// Resource paths, rooted paths and paths with a drive letter are returned without the prefix. With
// the prefix "/cfg", "logo.png" becomes "/cfg/logo.png", while ":/logo.png" and "C:/logo.png" stay
// as they are. An empty value gives an empty result, not the bare prefix.
QString Settings::prefixedPath(const QString &key, const QString &suffix) const
{
    const QString path = value(key).toString();
    if (path.isEmpty())
        return QString();
    const QString result = path + suffix;
    const bool absolute = result.startsWith(QLatin1Char(':')) || result.startsWith(QLatin1Char('/'))
        || result.startsWith(QLatin1Char('\\')) || (result.size() > 1 && result.at(1) == QLatin1Char(':'));
    return absolute ? result : value(PrefixKey).toString() + QLatin1Char('/') + result;
}

QString Settings::applicationName() const { return value(NameKey).toString(); }
QString Settings::version() const { return value(VersionKey).toString(); }
QString Settings::title() const { return value(TitleKey).toString(); }
QString Settings::publisher() const { return value(PublisherKey).toString(); }
QString Settings::url() const { return value(ProductUrlKey).toString(); }
QString Settings::targetDir() const { return value(TargetDirKey).toString(); }
QString Settings::installerWindowIcon() const { return prefixedPath(InstallerWindowIconKey); }
QString Settings::logo() const { return prefixedPath(LogoKey); }
QString Settings::watermark() const { return prefixedPath(WatermarkKey); }
QString Settings::banner() const { return prefixedPath(BannerKey); }
QString Settings::startMenuDir() const { return value(StartMenuDirKey).toString(); }
QString Settings::maintenanceToolName() const { return value(MaintenanceToolNameKey).toString(); }
QString Settings::maintenanceToolIniFile() const { return value(MaintenanceToolIniFileKey).toString(); }
// Handed out as text, not as a bool; the default set while loading is the text "true".
QString Settings::removeTargetDir() const { return value(RemoveTargetDirKey).toString(); }
QString Settings::runProgramDescription() const { return value(RunProgramDescriptionKey).toString(); }
QString Settings::wizardStyle() const { return value(WizardStyleKey).toString(); }
QString Settings::titleColor() const { return value(TitleColorKey).toString(); }
QString Settings::configurationFileName() const { return value(TargetConfigurationFileKey).toString(); }
QString Settings::controlScript() const { return value(ControlScriptKey).toString(); }

bool Settings::dependsOnLocalInstallerBinary() const { return toBool(value(DependsOnLocalInstallerBinaryKey, false)); }
// The default true holds only if the element is absent: an empty AllowSpaceInPath element is
// stored as empty text, which toBool() takes as false.
bool Settings::allowSpaceInPath() const { return toBool(value(AllowSpaceInPathKey, true)); }
bool Settings::allowNonAsciiCharacters() const { return toBool(value(AllowNonAsciiCharactersKey, false)); }
bool Settings::repositorySettingsPageVisible() const { return toBool(value(RepositorySettingsPageVisibleKey, true)); }
bool Settings::createLocalRepository() const { return toBool(value(CreateLocalRepositoryKey, false)); }

// An absent element or text that is not a decimal number gives 0, so callers have to treat 0 as
// "no width given".
int Settings::wizardDefaultWidth() const { return value(WizardDefaultWidthKey).toString().toInt(nullptr, 10); }
int Settings::wizardDefaultHeight() const { return value(WizardDefaultHeightKey).toString().toInt(nullptr, 10); }

QStringList Settings::translations() const
{
    return value(TranslationsKey).toStringList();
}

void Settings::setTranslations(const QStringList &translations)
{
    d->data.replace(TranslationsKey, translations);
}

void Settings::setRunProgramArguments(const QStringList &arguments)
{
    d->data.replace(RunProgramArgumentsKey, arguments);
}

// Without a stored type the answer is NoProxy.
int Settings::proxyType() const
{
    return value(ProxyTypeKey, NoProxy).toInt();
}

void Settings::setProxyType(ProxyType type)
{
    d->data.replace(ProxyTypeKey, int(type));
}

// A key that was not set yields an invalid QVariant and thus a default-constructed QNetworkProxy,
// which stands for the application's default proxy and not for "no proxy".
static QNetworkProxy toProxy(const QVariant &value)
{
    return value.canConvert<QNetworkProxy>() ? value.value<QNetworkProxy>() : QNetworkProxy();
}

QNetworkProxy Settings::ftpProxy() const
{
    return toProxy(value(FtpProxyKey));
}

void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    d->data.replace(FtpProxyKey, QVariant::fromValue(proxy));
}

QNetworkProxy Settings::httpProxy() const
{
    return toProxy(value(HttpProxyKey));
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    d->data.replace(HttpProxyKey, QVariant::fromValue(proxy));
}


// -- repository sets

QSet<Repository> Settings::repositorySet(const QString &key) const
{
    QSet<Repository> set;
    const QList<QVariant> values = d->data.values(key);
    for (const QVariant &value : values)
        set.insert(value.value<Repository>());
    return set;
}

// Adds to what the key already holds. A record added twice is stored twice; repositorySet() merges
// equal ones when reading.
void Settings::addRepositories(const QString &key, const QSet<Repository> &repositories)
{
    for (const Repository &repository : repositories)
        d->data.insert(key, QVariant::fromValue(repository));
}

QSet<Repository> Settings::defaultRepositories() const { return repositorySet(RepositoriesKey); }
QSet<Repository> Settings::userRepositories() const { return repositorySet(UserRepositoriesKey); }
QSet<Repository> Settings::temporaryRepositories() const { return repositorySet(TemporaryRepositoriesKey); }

bool Settings::hasReplacementRepos() const
{
    return d->replacementRepos;
}

// With replacement on, the default and user sets are ignored even if the temporary set is empty.
// Otherwise the three sets are merged into a new one and the stored data stays untouched.
QSet<Repository> Settings::repositories() const
{
    if (d->replacementRepos)
        return temporaryRepositories();
    return defaultRepositories().unite(userRepositories()).unite(temporaryRepositories());
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    addRepositories(RepositoriesKey, repositories);
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    addRepositories(UserRepositoriesKey, repositories);
}

void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    // The latest call decides for the whole temporary set: adding with false after an earlier true
    // brings the default and user repositories back into repositories().
    d->replacementRepos = replace;
    addRepositories(TemporaryRepositoriesKey, repositories);
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    // Without this removal the add would leave the old records in place beside the new ones.
    d->data.remove(RepositoriesKey);
    addDefaultRepositories(repositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->data.remove(UserRepositoriesKey);
    addUserRepositories(repositories);
}

void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->data.remove(TemporaryRepositoriesKey);
    addTemporaryRepositories(repositories, replace);
}

// Works in the fixed order replace, remove, add, whatever order the updates were inserted in.
// Starting with A, the updates replace A by B, remove B and add B end with B in the table. Only
// "replace" uses the second half of a pair; other action names are ignored. Returns whether at
// least one step took effect.
static bool applyRepositoryUpdates(const Settings::RepositoryUpdates &updates,
    QHash<QUrl, Repository> *table)
{
    bool changed = false;
    const auto replacements = updates.values(QStringLiteral("replace"));
    for (const auto &pair : replacements) {
        // A replacement for a URL that is not in the table is dropped and does not add the new
        // record.
        if (table->remove(pair.first.url()) > 0) {
            table->insert(pair.second.url(), pair.second);
            changed = true;
        }
    }
    const auto removals = updates.values(QStringLiteral("remove"));
    for (const auto &pair : removals) {
        if (table->remove(pair.first.url()) > 0)
            changed = true;
    }
    // QMultiMap lists the values of a key newest first, so of several additions with one URL the
    // one inserted last is taken and the others find the URL occupied.
    const auto additions = updates.values(QStringLiteral("add"));
    for (const auto &pair : additions) {
        if (!table->contains(pair.first.url())) {
            table->insert(pair.first.url(), pair.first);
            changed = true;
        }
    }
    return changed;
}

Settings::UpdateResult Settings::updateRepositories(const QString &key, const RepositoryUpdates &updates)
{
    if (updates.isEmpty())
        return NoUpdatesApplied;

    // Values come newest first and a later insert wins: of several stored
    // records with one URL the oldest is kept.
    QHash<QUrl, Repository> table;
    // Going through constData() avoids the copy that d-> would make of shared data in a non-const
    // method, which would be wasted if no update applies.
    const QList<QVariant> values = d.constData()->data.values(key);
    for (const QVariant &value : values) {
        const Repository repository = value.value<Repository>();
        table.insert(repository.url(), repository);
    }
    if (!applyRepositoryUpdates(updates, &table))
        return NoUpdatesApplied;

    QSet<Repository> set;
    for (const Repository &repository : qAsConst(table))
        set.insert(repository);
    // The old entries go first, so the key ends up with one record per URL.
    d->data.remove(key);
    addRepositories(key, set);
    return UpdatesApplied;
}

Settings::UpdateResult Settings::updateDefaultRepositories(const RepositoryUpdates &updates)
{
    return updateRepositories(RepositoriesKey, updates);
}

Settings::UpdateResult Settings::updateUserRepositories(const RepositoryUpdates &updates)
{
    return updateRepositories(UserRepositoriesKey, updates);
}

} // namespace Varnix
