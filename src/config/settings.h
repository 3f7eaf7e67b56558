/*
 * Declares the value type that holds an installer's configuration, together with its parse modes,
 * proxy kinds and repository update results. An instance normally comes from fromFileAndPrefix(),
 * which reads the file and fills in defaults; later changes go through the setters. The data sits
 * behind one shared pointer, so a change made through one copy is not seen in the others.
 */
#ifndef VARNIX_SETTINGS_H
#define VARNIX_SETTINGS_H

#include "config/repository.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMultiMap>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

// A forward declaration is enough for the signatures below; code that calls the proxy methods has
// to include QNetworkProxy itself. The macros keep it valid for a Qt built inside a namespace.
QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Varnix {

class SettingsData;

// The product configuration read from config.xml, plus the values that change
// at run time (proxies, repository sets, run-program arguments, translations).
// Implicitly shared: copies are cheap and independent.
class Settings
{
    // Provides tr() without making the class a QObject, which could not be copied.
    Q_DECLARE_TR_FUNCTIONS(Settings)

public:
    // The relaxed mode tolerates unexpected elements and attributes. Malformed XML, a wrong root
    // element and duplicates that are detected stop both modes.
    enum ParseMode {
        StrictParseMode = 0,
        RelaxedParseMode = 1
    };

    enum ProxyType {
        NoProxy = 0,
        SystemProxy = 1,
        UserDefinedProxy = 2
    };

    // Success is 0, so a result has to be compared by name and not tested as a boolean.
    enum UpdateResult {
        UpdatesApplied = 0,
        NoUpdatesApplied = 1
    };

    // Action name ("replace", "remove", "add") to (first, second) pairs.
    using RepositoryUpdates = QMultiMap<QString, QPair<Repository, Repository>>;

    // Starts with an empty store, without the defaults that fromFileAndPrefix() sets.
    Settings();
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);
    ~Settings();

    // Throws Varnix::Error.
    static Settings fromFileAndPrefix(const QString &path, const QString &prefix,
        ParseMode parseMode = StrictParseMode);

    static QString systemIconSuffix();

    // The newest value for a key that holds several.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // True also for a key that is stored with empty text.
    bool containsValue(const QString &key) const;

    QString applicationName() const;
    QString version() const;
    QString title() const;
    QString publisher() const;
    QString url() const;
    QString targetDir() const;
    QString installerWindowIcon() const;
    QString logo() const;
    QString watermark() const;
    QString banner() const;
    QString startMenuDir() const;
    QString maintenanceToolName() const;
    QString maintenanceToolIniFile() const;
    QString removeTargetDir() const;
    QString runProgramDescription() const;
    bool dependsOnLocalInstallerBinary() const;
    bool allowSpaceInPath() const;
    bool allowNonAsciiCharacters() const;
    QString wizardStyle() const;
    QString titleColor() const;
    int wizardDefaultWidth() const;
    int wizardDefaultHeight() const;
    bool repositorySettingsPageVisible() const;
    QString configurationFileName() const;
    QString controlScript() const;
    bool createLocalRepository() const;

    QStringList translations() const;
    void setTranslations(const QStringList &translations);
    // Read back with value("RunProgramArguments").
    void setRunProgramArguments(const QStringList &arguments);

    int proxyType() const;
    void setProxyType(ProxyType type);
    QNetworkProxy ftpProxy() const;
    void setFtpProxy(const QNetworkProxy &proxy);
    QNetworkProxy httpProxy() const;
    void setHttpProxy(const QNetworkProxy &proxy);

    QSet<Repository> defaultRepositories() const;
    QSet<Repository> userRepositories() const;
    QSet<Repository> temporaryRepositories() const;
    bool hasReplacementRepos() const;
    QSet<Repository> repositories() const;

    void addDefaultRepositories(const QSet<Repository> &repositories);
    void addUserRepositories(const QSet<Repository> &repositories);
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void setDefaultRepositories(const QSet<Repository> &repositories);
    void setUserRepositories(const QSet<Repository> &repositories);
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);

    UpdateResult updateDefaultRepositories(const RepositoryUpdates &updates);
    UpdateResult updateUserRepositories(const RepositoryUpdates &updates);

private:
    // The reader stores elements directly in the shared data, past the public setters.
    friend class SettingsReader;

    QString prefixedPath(const QString &key, const QString &suffix = QString()) const;
    QSet<Repository> repositorySet(const QString &key) const;
    void addRepositories(const QString &key, const QSet<Repository> &repositories);
    UpdateResult updateRepositories(const QString &key, const RepositoryUpdates &updates);

    // Non-const access through this pointer copies the data if it is shared, even when only
    // reading.
    QSharedDataPointer<SettingsData> d;
};

} // namespace Varnix

// Lets a Settings be stored in a QVariant. It stands outside the namespace, as the macro requires,
// and relies on the public default constructor, copy constructor and destructor.
Q_DECLARE_METATYPE(Varnix::Settings)

#endif // VARNIX_SETTINGS_H
