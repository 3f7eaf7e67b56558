/*
 * Checks a registry that is kept in ini files, one per hive, below a root folder. The locate rows
 * turn a key name into a file and a group inside that file, without touching the disk. The other
 * tests write through QSettingsWrapper and then inspect the hive file, either with a plain
 * QSettings or by asking whether it exists. The root folder comes from the environment, so a test
 * that wants its own must set VNX_REGISTRY_ROOT before it creates a wrapper.
 */
#include "remote/qsettingswrapper.h"
#include "platform/registry.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QSysInfo>
#include <QtCore/QTemporaryDir>

#include <limits>

using namespace Varnix;

class tst_Registry : public QObject
{
    Q_OBJECT

private slots:
    void locate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("isRegistry");
        // For a registry row this is the bare name of the hive file, which locate() puts behind
        // "/reg/". For other rows it is the name as given, unchanged.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("group");

        // A value streamed into a row must have exactly the type of its column, so the enum is
        // turned into an int first. locate() casts it back.
        const int native = QSettings::NativeFormat;
        QTest::newRow("long-hive") << "HKEY_CURRENT_USER\\Software\\Maker\\Product" << native
                                   << true << "HKEY_CURRENT_USER.ini" << "Software/Maker/Product";
        QTest::newRow("short-hive-forward-slashes") << "HKCU/Software/Maker" << native << true
                                                    << "HKEY_CURRENT_USER.ini" << "Software/Maker";
        // The hive is recognised in any case and by its short form, and the file takes the long
        // upper-case name. The rest of the key keeps its case.
        QTest::newRow("hive-any-case") << "hklm\\SOFTWARE\\Classes" << native << true
                                       << "HKEY_LOCAL_MACHINE.ini" << "SOFTWARE/Classes";
        // Empty parts are dropped, both between two separators and after the last one, so the
        // group is ".txt" with no slash around it.
        QTest::newRow("doubled-separators") << "HKEY_CLASSES_ROOT\\\\.txt\\" << native << true
                                            << "HKEY_CLASSES_ROOT.ini" << ".txt";
        QTest::newRow("hive-alone") << "HKEY_USERS" << native << true << "HKEY_USERS.ini" << "";
        // Only the native format stands for the registry. With an explicit ini format the same
        // text is an ordinary file name.
        QTest::newRow("ini-format-keeps-its-meaning") << "HKEY_CURRENT_USER\\x"
            << int(QSettings::IniFormat) << false << "HKEY_CURRENT_USER\\x" << "";
        QTest::newRow("plain-file") << "/etc/product.ini" << native << false
                                    << "/etc/product.ini" << "";
        // The hive must fill the whole first part of the name. HKEY_CURRENT_USERS merely begins
        // like one and so stays a file name.
        QTest::newRow("hive-prefix-of-a-word") << "HKEY_CURRENT_USERS\\a" << native << false
                                               << "HKEY_CURRENT_USERS\\a" << "";
        // Key names are names, never paths: nothing leaves the hive's file.
        QTest::newRow("dotdot-is-a-key-name") << "HKCU\\..\\..\\etc\\passwd" << native << true
                                              << "HKEY_CURRENT_USER.ini" << "../../etc/passwd";
        QTest::newRow("hive-not-first") << "Software\\HKCU" << native << false
                                        << "Software\\HKCU" << "";
    }

    void locate()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(bool, isRegistry);
        QFETCH(QString, file);
        QFETCH(QString, group);

        const Registry::Location location =
            Registry::locate(name, QSettings::Format(format), QLatin1String("/reg"));
        QCOMPARE(location.isRegistry, isRegistry);
        QCOMPARE(location.fileName, isRegistry ? QLatin1String("/reg/") + file : file);
        QCOMPARE(location.group, group);
        // A registry location switches from the native format to ini, since a file is what gets
        // opened. Other names keep the format they came with.
        QCOMPARE(location.format, isRegistry ? QSettings::IniFormat : QSettings::Format(format));
    }

    void rootFromEnvironment()
    {
        const QByteArray saved = qgetenv("VNX_REGISTRY_ROOT");
        // A failing QCOMPARE returns from the test at once. The guard still runs then, so later
        // tests do not inherit the changed variable.
        const auto restore = qScopeGuard([&]() { qputenv("VNX_REGISTRY_ROOT", saved); });
        // The slash at the end must be dropped, because callers append "/" and a file name to the
        // root.
        qputenv("VNX_REGISTRY_ROOT", "/somewhere/else/");
        QCOMPARE(Registry::root(), QLatin1String("/somewhere/else"));
        qunsetenv("VNX_REGISTRY_ROOT");
        // Without the variable the root falls back to a folder below XDG_CONFIG_HOME. The expected
        // value reads that variable too, so it follows the environment of the run.
        QCOMPARE(Registry::root(), qEnvironmentVariable("XDG_CONFIG_HOME")
            + QLatin1String("/vnx/registry"));
    }

    // The settings objects over a key behave as they would on the registry:
    // they stay inside their key, whatever the caller does with groups.
    void keysStayInsideTheirKey()
    {
        {
            // The inner block ends the life of both wrappers before the hive file is opened below.
            // One uses the short and one the long hive name, and both must reach the same file.
            QSettingsWrapper sibling(QStringLiteral("HKCU\\Software\\Other"), QSettings::NativeFormat);
            sibling.setValue(QLatin1String("Keep"), 1);
            QSettingsWrapper key(QStringLiteral("HKEY_CURRENT_USER\\Software\\Mine"),
                QSettings::NativeFormat);
            key.setValue(QLatin1String("Drop"), 2);
            key.endGroup(); // nothing was begun: must not leave the key
            key.setValue(QLatin1String("Also"), 3);
            QCOMPARE(key.group(), QString());
            // The names are relative to the key, with no "Software/Mine/" before them. "Also"
            // being listed proves that the surplus endGroup() did not move the later write
            // elsewhere.
            QCOMPARE(key.allKeys(), QStringList({ QLatin1String("Also"), QLatin1String("Drop") }));
            // On a plain QSettings clear() removes the entries of the whole file, whatever the
            // group. Here it may empty only this key, which the surviving sibling proves below.
            key.clear();
            QVERIFY(key.allKeys().isEmpty());
            QVERIFY(!key.isConnectedToServer());
        }
        QSettings hive(Registry::root() + QLatin1String("/HKEY_CURRENT_USER.ini"),
            QSettings::IniFormat);
        // The exact list means that a key left in this hive by another test would make this one
        // fail.
        QCOMPARE(hive.allKeys(), QStringList(QLatin1String("Software/Other/Keep")));
    }

    // Removing the last key of a hive leaves no file behind, as if the hive
    // had never been written; a hive that keeps a key keeps its file.
    void emptiedHiveLeavesNoFile_data()
    {
        QTest::addColumn<bool>("keepSibling");
        QTest::newRow("last key removed") << false;
        QTest::newRow("a sibling key stays") << true;
    }

    void emptiedHiveLeavesNoFile()
    {
        QFETCH(bool, keepSibling);
        QTemporaryDir root;
        const QByteArray saved = qgetenv("VNX_REGISTRY_ROOT");
        const auto restore = qScopeGuard([&]() { qputenv("VNX_REGISTRY_ROOT", saved); });
        qputenv("VNX_REGISTRY_ROOT", QFile::encodeName(root.path()));
        const QString file = root.filePath(QStringLiteral("HKEY_LOCAL_MACHINE.ini"));
        if (keepSibling) {
            // The wrapper is a temporary that is destroyed at the end of the statement. The checks
            // on the file further down count on the value being on disk by then.
            QSettingsWrapper(QStringLiteral("HKLM\\Software\\Other"), QSettings::NativeFormat)
                .setValue(QLatin1String("Keep"), 1);
        }
        QSettingsWrapper(QStringLiteral("HKLM\\Software\\Mine"), QSettings::NativeFormat)
            .setValue(QLatin1String("Entry"), 2);
        QVERIFY(QFile::exists(file));
        // remove() with an empty name deletes everything in the current group, which is the key
        // Mine here.
        QSettingsWrapper(QStringLiteral("HKLM\\Software\\Mine"), QSettings::NativeFormat)
            .remove(QString());
        QCOMPARE(QFile::exists(file), keepSibling);
        if (keepSibling) {
            QSettings hive(file, QSettings::IniFormat);
            QCOMPARE(hive.allKeys(), QStringList(QLatin1String("Software/Other/Keep")));
            // With the sibling gone as well the hive is empty, so this row now has to end like the
            // other one, without a file.
            QSettingsWrapper(QStringLiteral("HKLM\\Software\\Other"), QSettings::NativeFormat)
                .remove(QString());
            QVERIFY(!QFile::exists(file));
        }
    }

    // What a run that ended midway may leave: the registry folder as a file
    // holding a dead writer's lock record, or that lock beside the hive. A
    // write then fails or goes through, promptly, and the process lives on.
    void leftoversOfADeadWriter_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::addColumn<bool>("written");
        QTest::newRow("the registry folder is a file") << QString() << false;
        QTest::newRow("a lock beside the hive") << QStringLiteral("HKEY_CURRENT_USER.ini.lock") << true;
    }

    void leftoversOfADeadWriter()
    {
        QFETCH(QString, leftover);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("registry"));
        // An empty leftover puts the record at the path of the registry folder itself, so no hive
        // can be created below it. Otherwise the folder exists and the record lies in it as
        // HKEY_CURRENT_USER.ini.lock.
        const QString record = leftover.isEmpty() ? root : root + QLatin1Char('/') + leftover;
        // A process id no process has, the way a lock file records its holder.
        const QByteArray lock = QByteArray::number(std::numeric_limits<int>::max())
            + "\ninstaller\n" + QSysInfo::machineHostName().toUtf8() + '\n';
        // The record holds a process id, a program name and a host name, one per line. The host
        // must be this machine, since a process id can only be checked for life on the host it
        // belongs to.
        QVERIFY(VnxTest::writeTestFile(record, lock));
        const QByteArray saved = qgetenv("VNX_REGISTRY_ROOT");
        const auto restore = qScopeGuard([&]() { qputenv("VNX_REGISTRY_ROOT", saved); });
        qputenv("VNX_REGISTRY_ROOT", QFile::encodeName(root));

        QElapsedTimer timer;
        timer.start();
        {
            // The wrapper lives in its own block so that the time measured includes its
            // destruction, where unsaved changes may be tried once more.
            QSettingsWrapper settings(QStringLiteral("HKCU\\Software\\Maker"), QSettings::NativeFormat);
            settings.setValue(QLatin1String("Entry"), 1);
            // Forces the write now, so that status() reports its outcome and not just that of
            // opening the file.
            settings.sync();
            QCOMPARE(settings.status(), written ? QSettings::NoError : QSettings::AccessError);
        }
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        QSettings hive(root + QLatin1String("/HKEY_CURRENT_USER.ini"), QSettings::IniFormat);
        // A missing entry reads as 0, so 0 means that nothing was written and 1 that the value
        // reached the file.
        QCOMPARE(hive.value(QLatin1String("Software/Maker/Entry")).toInt(), written ? 1 : 0);
        // The failed write must not replace or alter the file that stands where the folder should
        // be.
        if (!written)
            QCOMPARE(VnxTest::fileContents(record), lock);
    }
};

VNX_TEST_MAIN_CORE(tst_Registry)
#include "tst_registry.moc"
