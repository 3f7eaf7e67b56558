/*
 * Checks how PackageManagerCoreData finds a named value among its variables, the configuration and
 * the registry, and how it replaces @Name@ in text. A config.xml registered before the first test
 * serves all of them, and each test builds its own data object from it. Environment variables and
 * registry keys are shared by the whole process, so tests that depend on them set them before
 * creating the object. Tables in the _data slots feed the slots of the same name.
 */
#include "foundation/errors.h"
#include "platform/knownfolders.h"
#include "config/packagemanagercoredata.h"
#include "platform/registry.h"
#include "vnxtest.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

namespace {

// The per-user values may contain %NAME% references to environment variables, which the tests
// expect to be expanded. The machine-wide counterpart follows.
const QString UserShellFolders = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
const QString MachineShellFolders = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");

// Replaces every value of a registry key with the given ones.
void setRegistryKey(const QString &key, const QMap<QString, QString> &values)
{
    // Splits the registry path into what QSettings needs: a file name, a format and a group inside
    // it.
    const Registry::Location where = Registry::locate(key, QSettings::NativeFormat);
    QSettings registry(where.fileName, where.format);
    registry.beginGroup(where.group);
    // An empty name removes everything in the current group, so beginGroup() has to come first.
    // With an empty map the key is left without values, as the fallback row needs.
    registry.remove(QString());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        registry.setValue(it.key(), it.value());
}

} // namespace

// TargetDir mentions itself at the end. The inner reference reads as empty, so with
// ApplicationsDir set to /opt/programs the result is /opt/programs/Corvid.
static const char ConfigXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<Installer>\n"
    "  <Name>Corvid</Name>\n"
    "  <Version>3.0</Version>\n"
    "  <Title>Corvid Setup</Title>\n"
    "  <Publisher>Corvid Works</Publisher>\n"
    "  <ProductUrl>https://example.invalid/</ProductUrl>\n"
    "  <StartMenuDir>Corvid</StartMenuDir>\n"
    "  <TargetDir>@ApplicationsDir@/@ProductName@@TargetDir@</TargetDir>\n"
    "  <RemoveTargetDir>true</RemoveTargetDir>\n"
    "  <ControlScript>control.js</ControlScript>\n"
    "</Installer>\n";

class tst_PackageManagerCoreData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Makes the text above available as config.xml under the given resource path, so no file
        // on disk is needed.
        QVERIFY(VnxTest::registerResourceFiles(QStringLiteral("/metadata/installer-config"),
            {{QStringLiteral("config.xml"), QByteArray(ConfigXml)}}));
    }

    void predefinedVariables()
    {
        // Set before the object is created, since ApplicationsDir is expected to come from it. It
        // stays set for the tests that run later.
        qputenv("VNX_PROGRAM_FILES", "/opt/programs");
        // Extra is unknown and must be kept, while os is predefined and must win over the value
        // passed in.
        PackageManagerCoreData data({{QStringLiteral("Extra"), QStringLiteral("x")},
                                     {QStringLiteral("os"), QStringLiteral("overwritten")}});
        const auto v = [&data](const char *name) { return data.value(QLatin1String(name)).toString(); };
        QCOMPARE(v("Extra"), QStringLiteral("x"));
        QCOMPARE(v("os"), QStringLiteral("win"));
        QCOMPARE(v("ApplicationsDir"), QStringLiteral("/opt/programs"));
        QCOMPARE(v("ApplicationsDirX64"), v("ApplicationsDir"));
        QCOMPARE(v("ProductName"), QStringLiteral("Corvid"));
        QCOMPARE(v("ProductVersion"), QStringLiteral("3.0"));
        QCOMPARE(v("TargetConfigurationFile"), QStringLiteral("components.xml"));
        QCOMPARE(v("TargetDir"), QStringLiteral("/opt/programs/Corvid"));
        QCOMPARE(v("homeDir"), QDir::homePath());
        // The configuration has no such element, so the name must not count as present. The next
        // two checks show that contains() covers both settings and variables.
        QVERIFY(!data.contains(QStringLiteral("RunProgramDescription")));
        QVERIFY(data.contains(QStringLiteral("Name")));      // a settings key
        QVERIFY(data.contains(QStringLiteral("TargetDir"))); // a variable
    }

    void shellFolders_data()
    {
        using Values = QMap<QString, QString>;
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<Values>("user");
        QTest::addColumn<Values>("machine");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("userPrograms");
        QTest::addColumn<QString>("allUsersPrograms");

        // VNXTEST_BASE is /base during the test, so the user's desktop becomes /base/UserDesk.
        const Values user{{"Desktop", "%VNXTEST_BASE%/UserDesk"}, {"Programs", "%VNXTEST_BASE%/Programs"}};
        // Both maps have a Desktop value, which shows which key was read. The leaf expands to
        // Menu, giving /pub/Menu.
        const Values machine{{"Desktop", "/pub/Desk"}, {"Common Programs", "/pub/%VNXTEST_LEAF%"}};
        // The null string means that AllUsers is not set at all, and the desktop then comes from
        // the user's key.
        QTest::newRow("registry-values-expanded") << QString() << user << machine
            << "/base/UserDesk" << "/base/Programs" << "/pub/Menu";
        // AllUsers moves the desktop to the machine's key but leaves both program folders as they
        // were.
        QTest::newRow("all-users-desktop") << "true" << user << machine
            << "/pub/Desk" << "/base/Programs" << "/pub/Menu";
        // The comparison is case-sensitive, so "True" behaves as if AllUsers were not set.
        QTest::newRow("all-users-only-exact-true") << "True" << user << machine
            << "/base/UserDesk" << "/base/Programs" << "/pub/Menu";
        // With both registry keys empty the paths must equal those that KnownFolders reports.
        QTest::newRow("no-registry-values") << QString() << Values() << Values()
            << KnownFolders::desktop() << KnownFolders::userPrograms()
            << KnownFolders::allUsersPrograms();
    }

    void shellFolders()
    {
        using Values = QMap<QString, QString>;
        QFETCH(QString, allUsers);
        QFETCH(Values, user);
        QFETCH(Values, machine);
        qputenv("VNXTEST_BASE", "/base");
        qputenv("VNXTEST_LEAF", "Menu");
        // Replaces what the previous row left behind, so the rows do not depend on their order.
        setRegistryKey(UserShellFolders, user);
        setRegistryKey(MachineShellFolders, machine);

        QHash<QString, QString> initial;
        // isNull() tells a row without the variable from one that would pass an empty value.
        if (!allUsers.isNull())
            initial.insert(QStringLiteral("AllUsers"), allUsers);
        PackageManagerCoreData data(initial);
        // QTEST compares with the column named in its second argument, so these names must match
        // the ones in shellFolders_data().
        QTEST(data.value(QStringLiteral("DesktopDir")).toString(), "desktop");
        QTEST(data.value(QStringLiteral("UserStartMenuProgramsPath")).toString(), "userPrograms");
        QTEST(data.value(QStringLiteral("AllUsersStartMenuProgramsPath")).toString(), "allUsersPrograms");
    }

    void replaceVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("variable") << "@ProductName@ setup" << "Corvid setup";
        // A sign without a partner is ordinary text and stays.
        QTest::newRow("single-sign") << "a@b" << "a@b";
        QTest::newRow("unknown-name") << "@NoSuchName@x" << "x";
        // Two signs in a row enclose an empty name, which has no value, so both disappear.
        QTest::newRow("empty-name") << "x@@y" << "xy";
        QTest::newRow("settings-key") << "@ControlScript@" << "control.js";
        // The first two signs enclose ProductName and are replaced. The third has no partner left
        // and stays, giving "Corvid@x".
        QTest::newRow("three-signs") << "@ProductName@@x" << "Corvid@x";
        // The value of Nested itself looks like a reference. Inserted text is not searched again,
        // so it comes out unchanged.
        QTest::newRow("not-repeated") << "@Nested@" << "@ProductName@";
    }

    void replaceVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        PackageManagerCoreData data({});
        data.setValue(QStringLiteral("Nested"), QStringLiteral("@ProductName@"));
        QCOMPARE(data.replaceVariables(text), expected);
    }

    void setValue()
    {
        PackageManagerCoreData data({});
        // The result tells whether something changed. An empty value for an unknown name changes
        // nothing and must not create the variable either.
        QVERIFY(!data.setValue(QStringLiteral("New"), QString()));
        QVERIFY(!data.contains(QStringLiteral("New")));
        QVERIFY(data.setValue(QStringLiteral("New"), QStringLiteral("1")));
        // Setting the same value again reports no change.
        QVERIFY(!data.setValue(QStringLiteral("New"), QStringLiteral("1")));
        QCOMPARE(data.value(QStringLiteral("New")).toString(), QStringLiteral("1"));
    }

    void registryPaths()
    {
        const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Corvid");
        {
            // The inner block destroys the QSettings object, which writes the value out before the
            // data object looks for it.
            const Registry::Location where = Registry::locate(key, QSettings::NativeFormat);
            QSettings registry(where.fileName, where.format);
            registry.beginGroup(where.group);
            registry.setValue(QStringLiteral("InstallPath"), QStringLiteral("C:/corvid"));
        }
        PackageManagerCoreData data({});
        QCOMPARE(data.value(key + QLatin1String("\\InstallPath")).toString(), QStringLiteral("C:/corvid"));
        // The short root name and a slash before the value name must lead to the same entry.
        QCOMPARE(data.value(QStringLiteral("HKCU\\Software\\Corvid/InstallPath")).toString(),
            QStringLiteral("C:/corvid"));
        // The default is returned when the registry has no such value, and contains() must say no
        // for the same name.
        QCOMPARE(data.value(key + QLatin1String("\\Missing"), QStringLiteral("dflt")).toString(),
            QStringLiteral("dflt"));
        // A variable of that name wins over the registry.
        data.setValue(key + QLatin1String("\\InstallPath"), QStringLiteral("variable"));
        QCOMPARE(data.value(key + QLatin1String("\\InstallPath")).toString(), QStringLiteral("variable"));
        QVERIFY(!data.contains(key + QLatin1String("\\Missing")));
    }

    void filePathsNeverOpenFiles()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("secret.ini"));
        {
            // Written and closed in its own block, so the file really holds the key when the
            // lookup runs.
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("key"), QStringLiteral("leaked"));
        }
        PackageManagerCoreData data({});
        // QSettings could open this path as a file, so an empty result shows that the lookup
        // accepts registry paths but not file paths.
        QCOMPARE(data.replaceVariables(QLatin1Char('@') + ini + QLatin1String("/key@")), QString());
    }

    void selfReferenceEndsEmpty()
    {
        // The configured TargetDir refers to itself: the inner reference
        // reads as empty, at construction and when the variable is empty.
        PackageManagerCoreData data({});
        const QString expected = data.value(QStringLiteral("ApplicationsDir")).toString()
            + QLatin1String("/Corvid");
        QCOMPARE(data.value(QStringLiteral("TargetDir")).toString(), expected);
        // An empty variable falls back to the configured text, which is expanded again and must
        // give the same result as at construction.
        data.setValue(QStringLiteral("TargetDir"), QString());
        QCOMPARE(data.value(QStringLiteral("TargetDir")).toString(), expected);
        // The brackets make it visible that replaceVariables() adds nothing before or after the
        // path.
        QCOMPARE(data.replaceVariables(QStringLiteral("[@TargetDir@]")), QLatin1Char('[') + expected
            + QLatin1Char(']'));
    }

    void usableFromPoolThreads()
    {
        PackageManagerCoreData data({});
        QList<QFuture<void>> futures;
        // Four tasks each write their own variable and read all four, so reads and writes overlap.
        // The names V0 to V3 have one writer each, which keeps the final values predictable.
        for (int t = 0; t < 4; ++t) {
            futures.append(QtConcurrent::run([&data, t] {
                for (int i = 0; i < 2000; ++i) {
                    data.setValue(QStringLiteral("V%1").arg(t), QString::number(i));
                    data.replaceVariables(QStringLiteral("@V0@-@V1@-@V2@-@V3@-@ProductName@"));
                }
            }));
        }
        // The tasks hold a reference to data, so they must all end before it is read or destroyed.
        for (auto &f : futures)
            f.waitForFinished();
        // The loop counts from 0 to 1999, so the last write of the fourth task leaves "1999".
        QCOMPARE(data.value(QStringLiteral("V3")).toString(), QStringLiteral("1999"));
    }
};

VNX_TEST_MAIN_CORE(tst_PackageManagerCoreData)
#include "tst_packagemanagercoredata.moc"
