#include "foundation/errors.h"
#include "config/settings.h"
#include "vnxtest.h"

#include <QtCore/QResource>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>

#include <functional>

using namespace Varnix;

Q_DECLARE_METATYPE(Varnix::Settings::RepositoryUpdates)

namespace {

const QString ResourcePrefix = QStringLiteral(":/metadata/installer-config/");

using Getter = std::function<QVariant(const Settings &)>;

const QHash<QString, Getter> &getters()
{
    static const QHash<QString, Getter> table = {
        { "applicationName", [](const Settings &s) { return QVariant(s.applicationName()); } },
        { "title", [](const Settings &s) { return QVariant(s.title()); } },
        { "maintenanceToolName", [](const Settings &s) { return QVariant(s.maintenanceToolName()); } },
        { "maintenanceToolIniFile", [](const Settings &s) { return QVariant(s.maintenanceToolIniFile()); } },
        { "removeTargetDir", [](const Settings &s) { return QVariant(s.removeTargetDir()); } },
        { "configurationFileName", [](const Settings &s) { return QVariant(s.configurationFileName()); } },
        { "translations", [](const Settings &s) { return QVariant(s.translations()); } },
        { "runProgramArguments", [](const Settings &s) { return s.value("RunProgramArguments"); } },
        { "allowSpaceInPath", [](const Settings &s) { return QVariant(s.allowSpaceInPath()); } },
        { "allowNonAsciiCharacters", [](const Settings &s) { return QVariant(s.allowNonAsciiCharacters()); } },
        { "createLocalRepository", [](const Settings &s) { return QVariant(s.createLocalRepository()); } },
        { "wizardDefaultWidth", [](const Settings &s) { return QVariant(s.wizardDefaultWidth()); } },
        { "logo", [](const Settings &s) { return QVariant(s.logo()); } },
        { "installerWindowIcon", [](const Settings &s) { return QVariant(s.installerWindowIcon()); } },
        { "uninstallerName", [](const Settings &s) { return s.value("UninstallerName"); } },
        // "url|displayname|enabled" of each default repository, sorted.
        { "repositories", [](const Settings &s) {
            QStringList list;
            for (const Repository &r : s.defaultRepositories()) {
                list << r.url().toString() + QLatin1Char('|') + r.displayname() + QLatin1Char('|')
                        + (r.isEnabled() ? "on" : "off") + (r.isDefault() ? "" : "|not-default");
            }
            list.sort();
            return QVariant(list);
        } },
    };
    return table;
}

QString writeConfig(const QTemporaryDir &dir, const QByteArray &xml)
{
    const QString path = dir.filePath(QStringLiteral("config.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        return QString();
    return path;
}

QByteArray installer(const QByteArray &body)
{
    return "<Installer><Name>P</Name><Version>1</Version>" + body + "</Installer>";
}

Repository repo(const char *host, const char *name = "")
{
    Repository repository(QUrl(QLatin1String("http://") + QLatin1String(host)), true);
    repository.setDisplayName(QLatin1String(name));
    return repository;
}

using Pair = QPair<Repository, Repository>;

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void minimalFileGetsDefaults()
    {
        QTemporaryDir dir;
        const Settings settings = Settings::fromFileAndPrefix(writeConfig(dir, installer("")), ResourcePrefix);
        const QList<QPair<QString, QVariant>> expected = {
            { "Prefix", ResourcePrefix }, { "Name", "P" }, { "Version", "1" },
            { "InstallerApplicationIcon", ":/installer" }, { "InstallerWindowIcon", ":/installer.ico" },
            { "RemoveTargetDir", "true" }, { "MaintenanceToolName", "maintenancetool" },
            { "TargetConfigurationFile", "components.xml" }, { "MaintenanceToolIniFile", "maintenancetool.ini" },
            { "DependsOnLocalInstallerBinary", false }, { "RepositorySettingsPageVisible", true },
            { "CreateLocalRepository", false },
        };
        for (const auto &entry : expected) {
            QVERIFY2(settings.containsValue(entry.first), qPrintable(entry.first));
            const QVariant value = settings.value(entry.first);
            QCOMPARE(value.type(), entry.second.type()); // booleans are stored as booleans
            QCOMPARE(value, entry.second);
        }
        for (const char *absent : { "Title", "TargetDir", "AllowSpaceInPath", "Repositories", "Translations" })
            QVERIFY2(!settings.containsValue(QLatin1String(absent)), absent);
        QVERIFY(settings.allowSpaceInPath());
        QVERIFY(!settings.allowNonAsciiCharacters());
        QCOMPARE(settings.wizardDefaultWidth(), 0);
        QCOMPARE(settings.logo(), QString());
        QVERIFY(settings.repositories().isEmpty());
        QCOMPARE(settings.proxyType(), int(Settings::NoProxy));
        QCOMPARE(settings.httpProxy().type(), QNetworkProxy::DefaultProxy);
        QVERIFY(settings.httpProxy().hostName().isEmpty());
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QVariant>("expected");

        const int strict = Settings::StrictParseMode;
        const int relaxed = Settings::RelaxedParseMode;
        QTest::newRow("ini-from-tool-name") << QByteArray("<MaintenanceToolName>setup</MaintenanceToolName>")
            << strict << "maintenanceToolIniFile" << QVariant("setup.ini");
        QTest::newRow("empty-tool-name-defaults") << QByteArray("<MaintenanceToolName/>")
            << strict << "maintenanceToolName" << QVariant("maintenancetool");
        QTest::newRow("empty-remove-target-dir-stays") << QByteArray("<RemoveTargetDir></RemoveTargetDir>")
            << strict << "removeTargetDir" << QVariant("");
        QTest::newRow("empty-configuration-file-defaults") << QByteArray("<TargetConfigurationFile/>")
            << strict << "configurationFileName" << QVariant("components.xml");
        QTest::newRow("legacy-uninstaller-name") << QByteArray("<UninstallerName>legacy</UninstallerName>")
            << relaxed << "maintenanceToolName" << QVariant("legacy");
        QTest::newRow("legacy-uninstaller-name-kept") << QByteArray("<UninstallerName>legacy</UninstallerName>")
            << relaxed << "uninstallerName" << QVariant("legacy");
        QTest::newRow("legacy-name-feeds-ini")
            << QByteArray("<UninstallerName>legacy</UninstallerName>")
            << relaxed << "maintenanceToolIniFile" << QVariant("legacy.ini");
        QTest::newRow("translation-children-lower-cased")
            << QByteArray("<Translations><Translation>DE</Translation><Translation>Fr</Translation></Translations>")
            << strict << "translations" << QVariant(QStringList { "de", "fr" });
        QTest::newRow("translation-loose-text-kept") << QByteArray("<Translations>DE Fr</Translations>")
            << strict << "translations" << QVariant(QStringList { "DE", "Fr" });
        QTest::newRow("arguments-text-and-children")
            << QByteArray("<RunProgramArguments>-a  -b<Argument>c d</Argument></RunProgramArguments>")
            << strict << "runProgramArguments" << QVariant(QStringList { "-a", "-b", "c d" });
        QTest::newRow("allow-space-no-is-true") << QByteArray("<AllowSpaceInPath>no</AllowSpaceInPath>")
            << strict << "allowSpaceInPath" << QVariant(true);
        QTest::newRow("allow-space-FALSE") << QByteArray("<AllowSpaceInPath>FALSE</AllowSpaceInPath>")
            << strict << "allowSpaceInPath" << QVariant(false);
        QTest::newRow("allow-space-empty-is-false") << QByteArray("<AllowSpaceInPath/>")
            << strict << "allowSpaceInPath" << QVariant(false);
        QTest::newRow("non-ascii-off-is-true") << QByteArray("<AllowNonAsciiCharacters>off</AllowNonAsciiCharacters>")
            << strict << "allowNonAsciiCharacters" << QVariant(true);
        QTest::newRow("local-repository-0") << QByteArray("<CreateLocalRepository>0</CreateLocalRepository>")
            << strict << "createLocalRepository" << QVariant(false);
        QTest::newRow("width-800") << QByteArray("<WizardDefaultWidth>800</WizardDefaultWidth>")
            << strict << "wizardDefaultWidth" << QVariant(800);
        QTest::newRow("width-800px") << QByteArray("<WizardDefaultWidth>800px</WizardDefaultWidth>")
            << strict << "wizardDefaultWidth" << QVariant(0);
        QTest::newRow("logo-relative-prefixed") << QByteArray("<Logo>logo.png</Logo>")
            << strict << "logo" << QVariant(ResourcePrefix + "/logo.png");
        QTest::newRow("logo-drive") << QByteArray("<Logo>C:/img/logo.png</Logo>")
            << strict << "logo" << QVariant("C:/img/logo.png");
        QTest::newRow("logo-resource") << QByteArray("<Logo>:/img/logo.png</Logo>")
            << strict << "logo" << QVariant(":/img/logo.png");
        QTest::newRow("logo-backslash") << QByteArray("<Logo>\\\\srv\\logo.png</Logo>")
            << strict << "logo" << QVariant("\\\\srv\\logo.png");
        QTest::newRow("window-icon-relative") << QByteArray("<InstallerWindowIcon>icon</InstallerWindowIcon>")
            << strict << "installerWindowIcon" << QVariant(ResourcePrefix + "/icon");
        QTest::newRow("unknown-top-level-child-text-skipped")
            << QByteArray("<Title>a<b>x</b>c</Title>") << strict << "title" << QVariant("ac");
        QTest::newRow("repository-fields")
            << QByteArray("<RemoteRepositories><Repository><Url>http://h/r</Url><DisplayName>R</DisplayName>"
                          "<Username>u</Username><Password>p</Password><Enabled>1</Enabled></Repository>"
                          "</RemoteRepositories>")
            << strict << "repositories" << QVariant(QStringList { "http://h/r|R|on" });
        QTest::newRow("enabled-true-disables-2-enables")
            << QByteArray("<RemoteRepositories><Repository><Url>http://a</Url><Enabled>true</Enabled></Repository>"
                          "<Repository><Url>http://b</Url><Enabled>2</Enabled></Repository></RemoteRepositories>")
            << strict << "repositories" << QVariant(QStringList { "http://a|http://a|off", "http://b|http://b|on" });
        QTest::newRow("equal-repositories-once")
            << QByteArray("<RemoteRepositories><Repository><Url>http://a</Url></Repository>"
                          "<Repository><Url>http://a</Url></Repository></RemoteRepositories>")
            << strict << "repositories" << QVariant(QStringList { "http://a|http://a|on" });
        QTest::newRow("second-remote-repositories-adds")
            << QByteArray("<RemoteRepositories><Repository><Url>http://a</Url></Repository></RemoteRepositories>"
                          "<RemoteRepositories><Repository><Url>http://b</Url></Repository></RemoteRepositories>")
            << strict << "repositories" << QVariant(QStringList { "http://a|http://a|on", "http://b|http://b|on" });
        QTest::newRow("attributes-on-repository-and-url-unreported")
            << QByteArray("<RemoteRepositories><Repository x=\"1\"><Url y=\"2\">http://a</Url></Repository>"
                          "</RemoteRepositories>")
            << strict << "repositories" << QVariant(QStringList { "http://a|http://a|on" });
        // Relaxed reading skips a reported element whole and keeps what follows.
        QTest::newRow("relaxed-unknown-in-repositories-keeps-rest")
            << QByteArray("<RemoteRepositories><Mirror><Url>http://x</Url></Mirror>"
                          "<Repository><Url>http://a</Url></Repository></RemoteRepositories>")
            << relaxed << "repositories" << QVariant(QStringList { "http://a|http://a|on" });
        QTest::newRow("relaxed-unknown-in-repository-keeps-rest")
            << QByteArray("<RemoteRepositories><Repository><Note a=\"1\"><b/></Note><Url>http://a</Url>"
                          "</Repository></RemoteRepositories>")
            << relaxed << "repositories" << QVariant(QStringList { "http://a|http://a|on" });
        QTest::newRow("relaxed-unknown-in-repositories-keeps-settings")
            << QByteArray("<RemoteRepositories><Mirror><Url>http://x</Url></Mirror></RemoteRepositories>"
                          "<Title>T</Title>")
            << relaxed << "title" << QVariant("T");
        QTest::newRow("relaxed-unknown-in-list-keeps-rest")
            << QByteArray("<Translations><Lang>x</Lang><Translation>DE</Translation></Translations><Title>T</Title>")
            << relaxed << "translations" << QVariant(QStringList { "de" });
        QTest::newRow("relaxed-attribute-in-list-reads-entry")
            << QByteArray("<Translations><Translation a=\"1\">DE</Translation><Translation>FR</Translation>"
                          "</Translations>")
            << relaxed << "translations" << QVariant(QStringList { "de", "fr" });
        QTest::newRow("relaxed-attribute-in-list-keeps-settings")
            << QByteArray("<Translations><Translation a=\"1\">DE</Translation></Translations><Title>T</Title>")
            << relaxed << "title" << QVariant("T");
        QTest::newRow("relaxed-top-level-attribute-read") << QByteArray("<Title lang=\"en\">T</Title>")
            << relaxed << "title" << QVariant("T");
    }

    void reading()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, mode);
        QFETCH(QString, getter);
        QFETCH(QVariant, expected);

        QTemporaryDir dir;
        const QString path = writeConfig(dir, installer(body));
        if (mode == Settings::RelaxedParseMode)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Ignoring following settings reader error in "
                + QRegularExpression::escape(path) + ", line 1, column \\d+: Unexpected (element|attribute)"));
        const Settings settings = Settings::fromFileAndPrefix(path, ResourcePrefix, Settings::ParseMode(mode));
        QVERIFY(getters().contains(getter));
        QCOMPARE(getters().value(getter)(settings), expected);
    }

    void blankNameIsAName()
    {
        QTemporaryDir dir;
        const QString path = writeConfig(dir, "<Installer><Name> </Name><Version>1</Version></Installer>");
        QCOMPARE(Settings::fromFileAndPrefix(path, ResourcePrefix).applicationName(), QStringLiteral(" "));
    }

    void errors_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("mode");
        // "@" stands for the path; a trailing "*" makes the rest the reader's own text.
        // The column is the reader's position: the end of the offending start tag.
        QTest::addColumn<QString>("message");

        const int strict = Settings::StrictParseMode;
        const int relaxed = Settings::RelaxedParseMode;
        for (const int mode : { strict, relaxed }) {
            const QByteArray tag = mode == strict ? "-strict" : "-relaxed";
            QTest::newRow("root-not-installer" + tag) << QByteArray("<Config/>") << mode
                << "Error in @, line 1, column 9: Unexpected element 'Config' as root element.";
            QTest::newRow("second-title" + tag) << installer("<Title/><Title/>") << mode
                << "Error in @, line 1, column 61: Element 'Title' has been defined before.";
            QTest::newRow("prefix-element" + tag) << installer("<Prefix>x</Prefix>") << mode
                << "Error in @, line 1, column 53: Element 'Prefix' has been defined before.";
            QTest::newRow("nested-in-argument" + tag)
                << installer("<RunProgramArguments><Argument><b/></Argument></RunProgramArguments>") << mode
                << "Error in @, line 1, column *";
            QTest::newRow("nested-in-url" + tag)
                << installer("<RemoteRepositories><Repository><Url><b/></Url></Repository></RemoteRepositories>")
                << mode << "Error in @, line 1, column *";
            QTest::newRow("malformed" + tag) << QByteArray("<Installer><Name>P</Nam></Installer>") << mode
                << "Error in @, line 1, column *";
            QTest::newRow("empty-file" + tag) << QByteArray() << mode << "Error in @, line 1, column *";
            QTest::newRow("missing-name" + tag) << QByteArray("<Installer><Version>1</Version></Installer>")
                << mode << "Missing or empty <Name> tag in @.";
            QTest::newRow("empty-name" + tag) << QByteArray("<Installer><Name/><Version>1</Version></Installer>")
                << mode << "Missing or empty <Name> tag in @.";
            QTest::newRow("missing-version" + tag) << QByteArray("<Installer><Name>P</Name></Installer>")
                << mode << "Missing or empty <Version> tag in @.";
        }
        QTest::newRow("unknown-element") << installer("<UninstallerName>legacy</UninstallerName>") << strict
            << "Error in @, line 1, column 62: Unexpected element 'UninstallerName'.";
        QTest::newRow("top-level-attribute") << installer("<Title a=\"1\">T</Title>") << strict
            << "Error in @, line 1, column 58: Unexpected attribute for element 'Title'.";
        QTest::newRow("unknown-with-attribute-last-report-wins") << installer("<Old a=\"1\"/>") << strict
            << "Error in @, line 1, column 57: Unexpected attribute for element 'Old'.";
        QTest::newRow("translation-attribute")
            << installer("<Translations><Translation a=\"1\">de</Translation></Translations>") << strict
            << "Error in @, line 1, column 78: Unexpected attribute for element 'Translation'.";
        QTest::newRow("unknown-in-list")
            << installer("<Translations><Lang>de</Lang></Translations>") << strict
            << "Error in @, line 1, column 65: Unexpected element 'Lang'.";
        QTest::newRow("unknown-in-repository")
            << installer("<RemoteRepositories><Repository><Host/></Repository></RemoteRepositories>") << strict
            << "Error in @, line 1, column 84: Unexpected element 'Host'.";
        QTest::newRow("unknown-in-repositories")
            << installer("<RemoteRepositories><Mirror/></RemoteRepositories>") << strict
            << "Error in @, line 1, column 74: Unexpected element 'Mirror'.";
    }

    void errors()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, mode);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString path = writeConfig(dir, xml);
        message.replace(QLatin1Char('@'), path);
        try {
            Settings::fromFileAndPrefix(path, ResourcePrefix, Settings::ParseMode(mode));
            QFAIL("no error thrown");
        } catch (const Error &error) {
            if (message.endsWith(QLatin1Char('*')))
                QVERIFY2(error.message().startsWith(message.chopped(1)), qPrintable(error.message()));
            else
                QCOMPARE(error.message(), message);
        }
    }

    void openFailureNamesPath()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing.xml"));
        try {
            Settings::fromFileAndPrefix(path, ResourcePrefix);
            QFAIL("no error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Could not open settings file %1 for reading: "
                "No such file or directory").arg(path));
        }
    }

    void overrideConfigWins_data()
    {
        QTest::addColumn<QByteArray>("override");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing-name-names-override") << QByteArray("<Installer><Version>1</Version></Installer>")
            << "Missing or empty <Name> tag in :/overrideconfig.xml.";
        QTest::newRow("reader-error-names-asked-path") << QByteArray("<Installer><Title/><Title/></Installer>")
            << "Error in @, line 1, column 27: Element 'Title' has been defined before.";
    }

    void overrideConfigWins()
    {
        QFETCH(QByteArray, override);
        QFETCH(QString, message);
        if (!VnxTest::haveProgram(QStringLiteral("rcc")))
            QSKIP("rcc is needed to build the override resource");

        QTemporaryDir dir;
        QFile xml(dir.filePath(QStringLiteral("overrideconfig.xml")));
        QFile qrc(dir.filePath(QStringLiteral("o.qrc")));
        QVERIFY(xml.open(QIODevice::WriteOnly) && xml.write(override) == override.size());
        xml.close();
        QVERIFY(qrc.open(QIODevice::WriteOnly));
        qrc.write("<RCC><qresource prefix=\"/\"><file>overrideconfig.xml</file></qresource></RCC>");
        qrc.close();
        const QString rccFile = dir.filePath(QStringLiteral("o.rcc"));
        QCOMPARE(VnxTest::run(QStringLiteral("rcc"), { "--binary", qrc.fileName(), "-o", rccFile }), 0);
        QVERIFY(QResource::registerResource(rccFile));
        const auto unregister = qScopeGuard([&] { QResource::unregisterResource(rccFile); });

        // The asked-for file does not even exist: the override is read instead.
        const QString path = dir.filePath(QStringLiteral("absent.xml"));
        message.replace(QLatin1Char('@'), path);
        try {
            Settings::fromFileAndPrefix(path, ResourcePrefix);
            QFAIL("no error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void copiesAreIndependent()
    {
        Settings original;
        original.setProxyType(Settings::UserDefinedProxy);
        original.addUserRepositories({ repo("a") });
        Settings copy = original;
        copy.setProxyType(Settings::SystemProxy);
        copy.setUserRepositories({ repo("b") });
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128,
            QStringLiteral("u"), QStringLiteral("p"));
        copy.setHttpProxy(proxy);

        QCOMPARE(original.proxyType(), int(Settings::UserDefinedProxy));
        QCOMPARE(original.userRepositories(), QSet<Repository>({ repo("a") }));
        QCOMPARE(original.httpProxy(), QNetworkProxy());
        QCOMPARE(copy.httpProxy(), proxy);
        QCOMPARE(copy.ftpProxy(), QNetworkProxy());
    }

    void effectiveSet()
    {
        Settings settings;
        Repository disabledA = repo("a");
        disabledA.setEnabled(false);
        settings.addDefaultRepositories({ repo("a"), disabledA });
        settings.addUserRepositories({ repo("a"), repo("u") });
        settings.addTemporaryRepositories({ repo("t") }, false);
        // Equal records once, records differing in a flag twice.
        QCOMPARE(settings.defaultRepositories().size(), 2);
        QCOMPARE(settings.repositories(), QSet<Repository>({ repo("a"), disabledA, repo("u"), repo("t") }));

        settings.addTemporaryRepositories({ repo("r") }, true);
        QVERIFY(settings.hasReplacementRepos());
        QCOMPARE(settings.repositories(), QSet<Repository>({ repo("t"), repo("r") }));

        settings.addTemporaryRepositories({}, false);
        QVERIFY(!settings.hasReplacementRepos());
        QCOMPARE(settings.repositories().size(), 5);

        settings.setTemporaryRepositories({ repo("only") }, true);
        QCOMPARE(settings.repositories(), QSet<Repository>({ repo("only") }));
        settings.setDefaultRepositories({});
        QVERIFY(settings.defaultRepositories().isEmpty());
        QCOMPARE(settings.userRepositories().size(), 2);
    }

    void updates_data()
    {
        QTest::addColumn<QList<Repository>>("stored");    // in the order added
        QTest::addColumn<Settings::RepositoryUpdates>("updates");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<Repository>>("expected");

        const int applied = Settings::UpdatesApplied;
        const int none = Settings::NoUpdatesApplied;
        using U = Settings::RepositoryUpdates;
        QTest::newRow("empty-table-empty-set") << QList<Repository>() << U() << none << QList<Repository>();
        QTest::newRow("empty-table-keeps-duplicates")
            << QList<Repository> { repo("a", "old"), repo("a", "new") } << U() << none
            << QList<Repository> { repo("a", "old"), repo("a", "new") };
        QTest::newRow("replace-missing") << QList<Repository> { repo("a") }
            << U { { "replace", Pair(repo("x"), repo("b")) } } << none << QList<Repository> { repo("a") };
        QTest::newRow("replace-matches-url-only") << QList<Repository> { repo("a", "mine") }
            << U { { "replace", Pair(repo("a", "other"), repo("b")) } } << applied << QList<Repository> { repo("b") };
        QTest::newRow("replace-onto-present") << QList<Repository> { repo("a"), repo("b", "old") }
            << U { { "replace", Pair(repo("a"), repo("b", "new")) } } << applied
            << QList<Repository> { repo("b", "new") };
        QTest::newRow("remove") << QList<Repository> { repo("a"), repo("b") }
            << U { { "remove", Pair(repo("a"), Repository()) } } << applied << QList<Repository> { repo("b") };
        QTest::newRow("remove-missing") << QList<Repository> { repo("a") }
            << U { { "remove", Pair(repo("x"), Repository()) } } << none << QList<Repository> { repo("a") };
        QTest::newRow("add-present-keeps-record") << QList<Repository> { repo("a", "mine") }
            << U { { "add", Pair(repo("a", "theirs"), Repository()) } } << none
            << QList<Repository> { repo("a", "mine") };
        QTest::newRow("add-new") << QList<Repository> { repo("a") }
            << U { { "add", Pair(repo("n"), Repository()) } } << applied << QList<Repository> { repo("a"), repo("n") };
        QTest::newRow("applied-update-collapses-duplicates-oldest-wins")
            << QList<Repository> { repo("a", "oldest"), repo("a", "newer"), repo("a", "newest") }
            << U { { "add", Pair(repo("n"), Repository()) } } << applied
            << QList<Repository> { repo("a", "oldest"), repo("n") };
        // Replacements run before removals, removals before additions.
        QTest::newRow("replace-then-remove-then-add") << QList<Repository> { repo("a") }
            << U { { "add", Pair(repo("b", "added"), Repository()) }, { "remove", Pair(repo("b"), Repository()) },
                   { "replace", Pair(repo("a"), repo("b", "replaced")) } }
            << applied << QList<Repository> { repo("b", "added") };
    }

    void updates()
    {
        QFETCH(QList<Repository>, stored);
        QFETCH(Settings::RepositoryUpdates, updates);
        QFETCH(int, result);
        QFETCH(QList<Repository>, expected);

        for (const bool userSet : { false, true }) {
            Settings settings;
            for (const Repository &repository : qAsConst(stored)) {
                if (userSet)
                    settings.addUserRepositories({ repository });
                else
                    settings.addDefaultRepositories({ repository });
            }
            const Repository untouched = repo("untouched");
            if (userSet)
                settings.addDefaultRepositories({ untouched });
            else
                settings.addUserRepositories({ untouched });

            const int got = userSet ? settings.updateUserRepositories(updates)
                                    : settings.updateDefaultRepositories(updates);
            QCOMPARE(got, result);
            QCOMPARE(userSet ? settings.userRepositories() : settings.defaultRepositories(),
                QSet<Repository>(expected.begin(), expected.end()));
            QCOMPARE(userSet ? settings.defaultRepositories() : settings.userRepositories(),
                QSet<Repository>({ untouched }));
        }
    }
};

VNX_TEST_MAIN_CORE(tst_Settings)
#include "tst_settings.moc"
