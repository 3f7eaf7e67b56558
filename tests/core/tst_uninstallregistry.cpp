/*
 * Checks where an uninstall entry is stored, which values it gets and that removal takes them all
 * away. Entries go in through write() under a key from keyPath() and are read back through a
 * separate QSettings on the ini file below Registry::root(). A wrong path or value name therefore
 * shows up instead of cancelling out between writing and reading. Qt Test runs keyPath() once for
 * each row of keyPath_data().
 */
#include "core/uninstallregistry.h"
#include "platform/registry.h"
#include "vnxtest.h"

#include <QtCore/QSettings>

using namespace Varnix;

class tst_UninstallRegistry : public QObject
{
    Q_OBJECT

private slots:
    void keyPath_data()
    {
        QTest::addColumn<bool>("allUsers");
        QTest::addColumn<QString>("expected");
        QTest::newRow("user") << false << "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
            "CurrentVersion\\Uninstall\\{id}";
        QTest::newRow("machine") << true << "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\"
            "CurrentVersion\\Uninstall\\{id}";
    }

    void keyPath()
    {
        QFETCH(bool, allUsers);
        QFETCH(QString, expected);
        QCOMPARE(UninstallRegistry::keyPath(allUsers, QStringLiteral("{id}")), expected);
    }

    // Written into the stand-in and removed again with everything under it.
    void writeAndRemove()
    {
        const QString key = UninstallRegistry::keyPath(false, QStringLiteral("{product}"));
        UninstallEntry entry;
        entry.displayName = QStringLiteral("Product");
        entry.displayVersion = QStringLiteral("2.0");
        // The space makes the quoting matter: the two commands below must carry the path in
        // quotes, while DisplayIcon keeps it bare.
        entry.toolPath = QStringLiteral("/opt/my app/maintenancetool");
        entry.installLocation = QStringLiteral("/opt/my app");
        entry.estimatedSizeKiB = 1234;
        UninstallRegistry::write(key, entry);

        // Opened after write(), so the first read sees the stored entry.
        QSettings hive(Registry::root() + QLatin1String("/HKEY_CURRENT_USER.ini"),
            QSettings::IniFormat);
        hive.beginGroup(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/"
            "{product}"));
        QCOMPARE(hive.value(QStringLiteral("DisplayName")).toString(), entry.displayName);
        QCOMPARE(hive.value(QStringLiteral("DisplayIcon")).toString(), entry.toolPath);
        QCOMPARE(hive.value(QStringLiteral("InstallLocation")).toString(), entry.installLocation);
        QCOMPARE(hive.value(QStringLiteral("UninstallString")).toString(),
            QStringLiteral("\"/opt/my app/maintenancetool\""));
        // Only the path stands in quotes; with the argument inside them, the whole text would name
        // the program.
        QCOMPARE(hive.value(QStringLiteral("ModifyPath")).toString(),
            QStringLiteral("\"/opt/my app/maintenancetool\" --manage-packages"));
        QCOMPARE(hive.value(QStringLiteral("EstimatedSize")).toUInt(), 1234u);
        QCOMPARE(hive.value(QStringLiteral("NoModify")).toInt(), 0);
        QCOMPARE(hive.value(QStringLiteral("NoRepair")).toInt(), 1);
        // The test sets no date, so write() has to supply one and only its presence can be
        // checked.
        QVERIFY(!hive.value(QStringLiteral("InstallDate")).toString().isEmpty());
        hive.endGroup();

        UninstallRegistry::remove(key);
        // QSettings caches what it has read, so without sync() the removed values could still be
        // listed. The group had to be closed first, because allKeys() lists only what lies below
        // the current group.
        hive.sync();
        QCOMPARE(hive.allKeys().filter(QStringLiteral("{product}")), QStringList());
    }

    void sizeBeyond32BitsIsLeftOut()
    {
        const QString key = UninstallRegistry::keyPath(false, QStringLiteral("{big}"));
        UninstallEntry entry;
        entry.toolPath = QStringLiteral("/opt/big/tool");
        // Bytes become KiB rounded down: 2048 gives 2, 5 * 2^40 gives 5 * 2^30, and the 1023 adds
        // nothing.
        entry.estimatedSizeKiB = UninstallRegistry::estimatedSizeKiB(2048, 5ull << 40, 1023);
        QCOMPARE(entry.estimatedSizeKiB, 2ull + (5ull << 30));
        // 5368709122 is above the 32-bit limit of 4294967295. Cut to 32 bits it would read as
        // 1073741826, about 1 TiB instead of 5.
        UninstallRegistry::write(key, entry);
        QSettings hive(Registry::root() + QLatin1String("/HKEY_CURRENT_USER.ini"),
            QSettings::IniFormat);
        hive.beginGroup(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/{big}"));
        // NoRepair proves that the entry was written, so the missing size can't come from a failed
        // write or a wrong group.
        QVERIFY(hive.contains(QStringLiteral("NoRepair")));
        QVERIFY(!hive.contains(QStringLiteral("EstimatedSize")));
    }
};

VNX_TEST_MAIN_CORE(tst_UninstallRegistry)
#include "tst_uninstallregistry.moc"
