/*
 * Holds the variables and settings of a run and answers lookups by name. A lookup tries the
 * variables, then the registry if the name is a registry path, then the settings; replaceLocked()
 * swaps each @name@ in a text for the result of such a lookup. The public methods take m_lock,
 * while valueLocked() and replaceLocked() expect it to be held and call each other without locking
 * again. The constructor calls replaceLocked() without the lock, as no other thread can know the
 * object yet.
 */
#include "config/packagemanagercoredata.h"

#include "foundation/fileutils.h"
#include "platform/knownfolders.h"
#include "remote/qsettingswrapper.h"
#include "platform/registry.h"
#include "foundation/utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QSet>

namespace Varnix {

namespace {

const QString UserShellFolders = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
const QString MachineShellFolders = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");

QString shellFolder(const QString &key, const QString &name, const QString &fallback)
{
    QSettingsWrapper settings(key, QSettings::NativeFormat);
    const QString value = settings.value(name).toString();
    // Entries under User Shell Folders can hold references such as %USERPROFILE%, so the text is
    // expanded before it serves as a path. A missing or empty entry gives way to the fallback.
    return expandPercentEnvironmentVariables(value.isEmpty() ? fallback : value);
}

// The names being looked up in this thread: a variable whose value refers to
// itself, directly or through others, reads as the empty text instead of
// recursing without end.
thread_local QSet<QString> t_resolving;

// A guard for a name already in the set does not enter, and so leaves the outer guard's entry
// alone when it ends. With @TargetDir@/x as the TargetDir setting, the inner reference reads as
// empty and /x remains.
struct ResolvingGuard
{
    explicit ResolvingGuard(const QString &name) : m_name(name), m_entered(!t_resolving.contains(name))
    { if (m_entered) t_resolving.insert(name); }
    ~ResolvingGuard() { if (m_entered) t_resolving.remove(m_name); }
    bool entered() const { return m_entered; }

    QString m_name;
    bool m_entered;
};

} // namespace

PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables)
    : m_variables(variables)
{
    const QString root = QDir::rootPath();
    const QString home = QDir::homePath();
    m_variables.insert(QStringLiteral("rootDir"), root);
    m_variables.insert(QStringLiteral("homeDir"), home);
    m_variables.insert(QStringLiteral("RootDir"), root);
    m_variables.insert(QStringLiteral("HomeDir"), home);
    m_variables.insert(QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml"));
    m_variables.insert(QStringLiteral("InstallerDirPath"), QCoreApplication::applicationDirPath());
    m_variables.insert(QStringLiteral("InstallerFilePath"), QCoreApplication::applicationFilePath());

    const QString programFiles = KnownFolders::programFiles();
    m_variables.insert(QStringLiteral("ApplicationsDir"), programFiles);
    m_variables.insert(QStringLiteral("ApplicationsDirX64"), programFiles);
    m_variables.insert(QStringLiteral("os"), QStringLiteral("win"));

    // Comes from the variables handed in, as the settings are not loaded yet. It is read only
    // once: a later setValue() of AllUsers leaves DesktopDir as it is.
    const bool allUsers = m_variables.value(QStringLiteral("AllUsers")) == QLatin1String("true");
    m_variables.insert(QStringLiteral("DesktopDir"), shellFolder(allUsers ? MachineShellFolders
        : UserShellFolders, QStringLiteral("Desktop"), KnownFolders::desktop()));
    m_variables.insert(QStringLiteral("UserStartMenuProgramsPath"), shellFolder(UserShellFolders,
        QStringLiteral("Programs"), KnownFolders::userPrograms()));
    m_variables.insert(QStringLiteral("AllUsersStartMenuProgramsPath"),
        shellFolder(MachineShellFolders, QStringLiteral("Common Programs"),
            KnownFolders::allUsersPrograms()));

    m_settings = Settings::fromFileAndPrefix(
        QStringLiteral(":/metadata/installer-config/config.xml"),
        QStringLiteral(":/metadata/installer-config/"), Settings::RelaxedParseMode);

    m_variables.insert(QStringLiteral("ProductName"), m_settings.applicationName());
    m_variables.insert(QStringLiteral("ProductVersion"), m_settings.version());
    m_variables.insert(QStringLiteral("Title"), m_settings.title());
    m_variables.insert(QStringLiteral("Publisher"), m_settings.publisher());
    m_variables.insert(QStringLiteral("Url"), m_settings.url());
    m_variables.insert(QStringLiteral("StartMenuDir"), m_settings.startMenuDir());
    m_variables.insert(QStringLiteral("TargetConfigurationFile"), m_settings.configurationFileName());
    m_variables.insert(QStringLiteral("LogoPixmap"), m_settings.logo());
    m_variables.insert(QStringLiteral("WatermarkPixmap"), m_settings.watermark());
    m_variables.insert(QStringLiteral("BannerPixmap"), m_settings.banner());
    const QString description = m_settings.runProgramDescription();
    // An empty description must not overwrite one that was handed in.
    if (!description.isEmpty())
        m_variables.insert(QStringLiteral("RunProgramDescription"), description);
    // These two compute a variable: a reference to it inside reads as empty.
    {
        const ResolvingGuard guard(QStringLiteral("TargetDir"));
        // Comes after the other variables, so the text may refer to them, and before
        // RemoveTargetDir, which may refer to TargetDir. With C:/Users/me as HomeDir,
        // @HomeDir@/app becomes C:/Users/me/app.
        m_variables.insert(QStringLiteral("TargetDir"), replaceLocked(m_settings.targetDir()));
    }
    {
        const ResolvingGuard guard(QStringLiteral("RemoveTargetDir"));
        m_variables.insert(QStringLiteral("RemoveTargetDir"),
            replaceLocked(m_settings.removeTargetDir()));
    }
}

const Settings PackageManagerCoreData::settings() const
{
    // The caller gets a copy made under the lock; later updates do not reach it.
    QReadLocker _(&m_lock);
    return m_settings;
}

void PackageManagerCoreData::updateSettings(const std::function<void(Settings &)> &change)
{
    // The change runs under the write lock, so it must not call this object's reading methods:
    // they would wait for that lock forever.
    QWriteLocker _(&m_lock);
    change(m_settings);
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    QReadLocker _(&m_lock);
    // The registry is not consulted here, unlike in value().
    return m_variables.contains(key) || m_settings.containsValue(key);
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    QReadLocker _(&m_lock);
    return valueLocked(key, defaultValue);
}

bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    QWriteLocker _(&m_lock);
    // A missing name reads as the empty text, so setting it to empty text returns false and adds
    // no entry.
    if (m_variables.value(key) == value)
        return false;
    m_variables.insert(key, value);
    return true;
}

QString PackageManagerCoreData::replaceVariables(const QString &text) const
{
    QReadLocker _(&m_lock);
    return replaceLocked(text);
}

QStringList PackageManagerCoreData::variableNames() const
{
    QReadLocker _(&m_lock);
    return m_variables.keys();
}

QString PackageManagerCoreData::registryValue(const QString &key, bool *found) const
{
    *found = false;
    // The last separator of either kind splits path and value name:
    // HKEY_CURRENT_USER\Software\Foo\Path is the value Path under HKEY_CURRENT_USER\Software\Foo.
    const int separator = qMax(key.lastIndexOf(QLatin1Char('/')), key.lastIndexOf(QLatin1Char('\\')));
    // Rules out a key without a separator (-1), with only a leading one (0), or with nothing after
    // the last one.
    if (separator <= 0 || separator == key.size() - 1)
        return QString();
    const QString location = key.left(separator);
    // Only registry paths: a name such as /some/file.ini/key never opens a file.
    if (!Registry::isRegistryPath(location))
        return QString();
    const QString name = key.mid(separator + 1);
    QSettingsWrapper registry(location, QSettings::NativeFormat);
    if (!registry.contains(name))
        return QString();
    *found = true;
    return registry.value(name).toString();
}

QVariant PackageManagerCoreData::valueLocked(const QString &key, const QVariant &defaultValue) const
{
    const ResolvingGuard guard(key);
    if (!guard.entered())
        return QString();

    // Unlike other names, an empty TargetDir variable falls back to the setting, whose own
    // references are expanded, and the result is normalized as a path.
    if (key == QLatin1String("TargetDir")) {
        QString dir = m_variables.value(key);
        if (dir.isEmpty())
            dir = replaceLocked(m_settings.value(key, defaultValue).toString());
        return normalizedPathName(dir);
    }

    // An existing variable wins even when its text is empty; the registry and settings are asked
    // only when there is no entry.
    const auto it = m_variables.constFind(key);
    if (it == m_variables.constEnd()) {
        bool found = false;
        const QString fromRegistry = registryValue(key, &found);
        if (found)
            return fromRegistry;
        return m_settings.value(key, defaultValue);
    }
    return it.value();
}

QString PackageManagerCoreData::replaceLocked(const QString &text) const
{
    // Most texts name no variable: they are handed back without a copy.
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString result;
    int pos = 0;
    while (true) {
        const int first = text.indexOf(QLatin1Char('@'), pos);
        if (first < 0)
            break;
        const int second = text.indexOf(QLatin1Char('@'), first + 1);
        if (second < 0)
            break;
        result += text.midRef(pos, first - pos);
        // The inserted value is not scanned again: if a variable holds @b@, that text appears in
        // the result as it stands.
        result += valueLocked(text.mid(first + 1, second - first - 1), QVariant()).toString();
        pos = second + 1;
    }
    // Takes the rest after the last complete pair, including a lone @. In @HomeDir@/x@y the pair
    // at 0 and 8 is replaced, pos becomes 9, and /x@y is kept as it is.
    result += text.midRef(pos);
    return result;
}

} // namespace Varnix
