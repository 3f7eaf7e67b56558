/*
 * Exercises an XML-backed list of update sources and the application context that owns such a list
 * together with a package record. Most tests point an object at a path inside a temporary
 * directory, change it, let an explicit save or destruction write it, then compare the file, the
 * error state or a second object that reads it back. The last tests turn to the process-wide
 * Application instance and to where its list of files for delayed deletion is kept: a hash, the
 * settings or nowhere.
 */
#include "config/configurationinterface.h"
#include "memoryconfiguration.h"
#include "config/packagesinfo.h"
#include "config/updaterapplication.h"
#include "config/updatesourcesinfo.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

using RzUpdater::Application;
using RzUpdater::UpdateSourceInfo;
using RzUpdater::UpdateSourcesInfo;

namespace {

// Title and URL derive from the name, so two calls with the same name and description differ at
// most in priority. For example, source("five", 5) and source("five", 9) both have the title "five
// title" and the same URL.
UpdateSourceInfo source(const QString &name, int priority, const QString &description = QString())
{
    return { name, name + QLatin1String(" title"), description,
        QUrl(QLatin1String("http://example.com/") + name), priority };
}

} // namespace

class tst_UpdateSourcesInfo : public QObject
{
    Q_OBJECT

private slots:
    void missingFileIsValid()
    {
        QTemporaryDir dir;
        UpdateSourcesInfo info;
        QCOMPARE(info.error(), UpdateSourcesInfo::NotYetReadError);
        // The spy is attached after construction, so it counts only what setFileName() emits: one
        // reset even though there is no file to read.
        QSignalSpy resets(&info, &UpdateSourcesInfo::reset);
        info.setFileName(dir.filePath(QStringLiteral("UpdateSources.xml")));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(info.error(), UpdateSourcesInfo::NoError);
        QVERIFY(info.isValid());
        QCOMPARE(info.updateSourceInfoCount(), 0);
        // Both indexes are out of range for an empty list. The lookup must answer with an entry
        // that has an empty name and priority -1.
        for (const int index : { -1, 0 }) {
            QCOMPARE(info.updateSourceInfo(index).priority, -1);
            QVERIFY(info.updateSourceInfo(index).name.isEmpty());
        }
    }

    void sortedWithoutDuplicates()
    {
        UpdateSourcesInfo info;
        QSignalSpy added(&info, &UpdateSourcesInfo::updateSourceInfoAdded);
        info.addUpdateSourceInfo(source("zero", 0));
        info.addUpdateSourceInfo(source("five", 5));
        info.addUpdateSourceInfo(source("two", 2));
        info.addUpdateSourceInfo(source("five", 9)); // equal but for the priority
        // Four calls give three signals, because the second "five" is rejected. The first one
        // stays with priority 5 instead of being raised to 9, and the list runs from highest to
        // lowest: 5, 2, 0.
        QCOMPARE(added.count(), 3);
        QCOMPARE(info.updateSourceInfoCount(), 3);
        QCOMPARE(info.updateSourceInfo(0).name, QStringLiteral("five"));
        QCOMPARE(info.updateSourceInfo(0).priority, 5);
        QCOMPARE(info.updateSourceInfo(1).name, QStringLiteral("two"));
        QCOMPARE(info.updateSourceInfo(2).name, QStringLiteral("zero"));
    }

    void saveAndReadBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("UpdateSources.xml"));
        // This text starts with markup, so it is written as CDATA. Its "]]>" would end the section
        // early, so the writer closes the section after "]]" and opens another one for ">".
        const QString leadingMarkup = QStringLiteral("<b>bold ]]> & more</b>");
        // Markup that comes later in the text is escaped instead. A plain ">" stays as it is, but
        // the one in "]]>" becomes an entity because XML forbids that sequence in character data.
        const QString laterMarkup = QStringLiteral("plain <i>then</i> & ]]> end");
        {
            UpdateSourcesInfo info;
            info.setFileName(path);
            info.addUpdateSourceInfo(source("a", 1, leadingMarkup));
            info.addUpdateSourceInfo(source("b", 7, laterMarkup));
        } // destruction saves
        // The comparison is byte for byte, so indentation and element order count. Source b comes
        // first although it was added last, because 7 outranks 1. No priority is written.
        const QByteArray expected =
            "<UpdateSources>\n"
            "  <UpdateSource>\n"
            "    <Name>b</Name>\n"
            "    <Title>b title</Title>\n"
            "    <Description>plain &lt;i>then&lt;/i> &amp; ]]&gt; end</Description>\n"
            "    <Url>http://example.com/b</Url>\n"
            "  </UpdateSource>\n"
            "  <UpdateSource>\n"
            "    <Name>a</Name>\n"
            "    <Title>a title</Title>\n"
            "    <Description><![CDATA[<b>bold ]]]]><![CDATA[> & more</b>]]></Description>\n"
            "    <Url>http://example.com/a</Url>\n"
            "  </UpdateSource>\n"
            "</UpdateSources>\n";
        QCOMPARE(VnxTest::fileContents(path), expected);
        // The outside check of well-formedness is skipped where xmllint is not installed.
        if (VnxTest::haveProgram(QStringLiteral("xmllint")))
            QCOMPARE(VnxTest::run(QStringLiteral("xmllint"), { "--noout", path }), 0);

        UpdateSourcesInfo reread;
        reread.setFileName(path);
        QCOMPARE(reread.error(), UpdateSourcesInfo::NoError);
        QCOMPARE(reread.updateSourceInfoCount(), 2);
        QCOMPARE(reread.updateSourceInfo(0).description, laterMarkup);
        QCOMPARE(reread.updateSourceInfo(1).description, leadingMarkup);
        QCOMPARE(reread.updateSourceInfo(1).url, QUrl(QStringLiteral("http://example.com/a")));
        // Priorities are not in the file, so both entries come back with -1 instead of 7 and 1.
        // With equal priorities the file order is kept, which is why b is still at index 0.
        QCOMPARE(reread.updateSourceInfo(0).priority, -1);
        QCOMPARE(reread.updateSourceInfo(1).priority, -1);
    }

    void brokenFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        // In the expected messages "@" stands for the path, known only at run time, and a final
        // "*" means that just the text before it must match.
        QTest::addColumn<QString>("message");
        QTest::newRow("not-well-formed") << QByteArray("<UpdateSources><UpdateSource>")
            << int(UpdateSourcesInfo::InvalidXmlError) << "XML Parse error in @ at 1, *";
        QTest::newRow("wrong-root") << QByteArray("<Sources/>") << int(UpdateSourcesInfo::InvalidContentError)
            << "@ contains invalid content: Root element Sources unexpected, should be \"UpdateSources\"";
        QTest::newRow("directory-not-readable") << QByteArray() << int(UpdateSourcesInfo::CouldNotReadSourceFileError)
            << "Could not read \"@\"";
    }

    void brokenFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Update%2Sources.xml")); // "%2" must stay as it is
        // A directory at the path exists but cannot be read as a file, so it gives a read error
        // where a missing file would count as valid.
        if (error == UpdateSourcesInfo::CouldNotReadSourceFileError)
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(VnxTest::writeTestFile(path, content));

        UpdateSourcesInfo info;
        QSignalSpy resets(&info, &UpdateSourcesInfo::reset);
        info.setFileName(path);
        // A failed read still announces one reset.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(int(info.error()), error);
        QVERIFY(!info.isValid());
        message.replace(QLatin1Char('@'), path);
        if (message.endsWith(QLatin1Char('*')))
            QVERIFY2(info.errorString().startsWith(message.chopped(1)), qPrintable(info.errorString()));
        else
            QCOMPARE(info.errorString(), message);
    }

    void emptyEntriesSkipped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("UpdateSources.xml"));
        // The entry without content is skipped and the unknown element is ignored, including the
        // name inside it. In the remaining entry the URL may precede the name, and the last of two
        // names wins.
        QVERIFY(VnxTest::writeTestFile(path, "<UpdateSources><UpdateSource/><Other><Name>x</Name></Other>"
            "<UpdateSource><Url>ftp://h/u</Url><Name>a</Name><Name>b</Name></UpdateSource></UpdateSources>"));
        UpdateSourcesInfo info;
        info.setFileName(path);
        QCOMPARE(info.updateSourceInfoCount(), 1);
        QCOMPARE(info.updateSourceInfo(0).name, QStringLiteral("b"));
        QCOMPARE(info.updateSourceInfo(0).url, QUrl(QStringLiteral("ftp://h/u")));
    }

    void saveErrors()
    {
        QTemporaryDir dir;
        // The folder is not created yet. Loading from it succeeds as a missing file, but saving
        // has nowhere to write.
        const QString folder = dir.filePath(QStringLiteral("later"));
        const QString path = folder + QLatin1String("/UpdateSources.xml");

        UpdateSourcesInfo info;
        info.setFileName(path);
        info.addUpdateSourceInfo(source("a", 1));
        info.saveChanges();
        QCOMPARE(info.error(), UpdateSourcesInfo::CouldNotSaveChangesError);
        QVERIFY2(info.errorString().startsWith(QStringLiteral("Could not save changes to \"%1\": ").arg(path)),
            qPrintable(info.errorString()));

        // The second save can only work if the failed one left the list marked as modified.
        // Success then clears both the error code and its text.
        QVERIFY(QDir().mkpath(folder));
        info.saveChanges(); // still modified: tried again
        QCOMPARE(info.error(), UpdateSourcesInfo::NoError);
        QVERIFY(info.errorString().isEmpty());
        QVERIFY(QFile::exists(path));

        // A read error is not cleared by saving.
        const QString broken = dir.filePath(QStringLiteral("broken.xml"));
        QVERIFY(VnxTest::writeTestFile(broken, "<"));
        UpdateSourcesInfo other;
        other.setFileName(broken);
        QCOMPARE(other.error(), UpdateSourcesInfo::InvalidXmlError);
        other.addUpdateSourceInfo(source("b", 1));
        other.saveChanges();
        QCOMPARE(other.error(), UpdateSourcesInfo::InvalidXmlError);
        // The save itself still takes place and replaces the broken content, although the error
        // remains.
        QVERIFY(VnxTest::fileContents(broken).contains("<Name>b</Name>"));
    }

    void fileNameChanges()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("UpdateSources.xml"));

        UpdateSourcesInfo memoryOnly;
        memoryOnly.addUpdateSourceInfo(source("a", 3));
        memoryOnly.saveChanges(); // no file name: nothing to do
        QCOMPARE(memoryOnly.error(), UpdateSourcesInfo::NotYetReadError);
        // The new name is stored first, so the list is saved there and read back.
        memoryOnly.setFileName(path);
        // The count alone would not show a reread. The priority does: it was 3 in memory and is -1
        // after passing through the file.
        QCOMPARE(memoryOnly.updateSourceInfoCount(), 1);
        QCOMPARE(memoryOnly.updateSourceInfo(0).priority, -1);
        QVERIFY(QFile::exists(path));

        memoryOnly.addUpdateSourceInfo(source("b", 1));
        // As the empty name is stored before the pending change is saved, there is no file to
        // write to. Source b is lost and the old file stays untouched.
        memoryOnly.setFileName(QString()); // dropped unsaved
        QCOMPARE(memoryOnly.updateSourceInfoCount(), 0);
        QVERIFY(!VnxTest::fileContents(path).contains("<Name>b</Name>"));
    }

    void applicationContext()
    {
        // Holds only while no earlier test leaves an Application alive.
        QCOMPARE(Application::instance(), nullptr);
        QTemporaryDir dir;
        // This path is never created, while the other one exists. Construction must delete the
        // existing file and drop both paths from the stored list.
        const QString gone = dir.filePath(QStringLiteral("gone"));
        const QString stale = dir.filePath(QStringLiteral("stale"));
        QVERIFY(VnxTest::writeTestFile(stale, "x"));

        QHash<QString, QVariant> store;
        store.insert(QStringLiteral("FilesForDelayedDeletion"), QStringList { gone, stale });
        {
            Application first(new MemoryConfiguration(&store));
            QCOMPARE(Application::instance(), &first);
            QVERIFY(!QFile::exists(stale));
            QCOMPARE(store.value(QStringLiteral("FilesForDelayedDeletion")).toStringList(), QStringList());
            // The list is stored at once, not on destruction. The path is accepted although the
            // file has just been deleted.
            first.addFilesForDelayedDeletion({ stale });
            QCOMPARE(store.value(QStringLiteral("FilesForDelayedDeletion")).toStringList(), QStringList { stale });

            first.setApplicationDirectory(dir.path());
            QCOMPARE(first.packagesInfo()->fileName(), dir.path() + QLatin1String("/Packages.xml"));
            QCOMPARE(first.updateSourcesInfo()->fileName(), dir.path() + QLatin1String("/UpdateSources.xml"));
            // A missing file is valid: its (empty) recorded name wins over the process's.
            QCoreApplication::setApplicationName(QStringLiteral("process"));
            QCOMPARE(first.applicationName(), QString());
            first.packagesInfo()->setApplicationName(QStringLiteral("recorded"));
            QCOMPARE(first.applicationName(), QStringLiteral("recorded"));

            first.packagesInfo()->installPackage(QStringLiteral("p"), QStringLiteral("1"));
            first.addUpdateSource(QStringLiteral("s"), QString(), QString(), QUrl(QStringLiteral("http://h")), 1);

            {
                Application second(new Varnix::DummyConfigurationInterface);
                QCOMPARE(Application::instance(), &second);
                // The folder "missing" does not exist, so the path has to be cleaned as text,
                // without asking the file system.
                second.setApplicationDirectory(dir.filePath(QStringLiteral("missing/..")));
                QCOMPARE(second.applicationDirectory(), dir.path());
            }
            // The first context is still alive here, but the instance pointer does not fall back
            // to it.
            QCOMPARE(Application::instance(), nullptr); // the newest one is gone
        } // destruction writes both records
        QVERIFY(VnxTest::fileContents(dir.filePath(QStringLiteral("Packages.xml"))).contains("<Name>p</Name>"));
        QVERIFY(VnxTest::fileContents(dir.filePath(QStringLiteral("UpdateSources.xml"))).contains("<Name>s</Name>"));
    }

    void defaultConfigurationUsesSettings()
    {
        QTemporaryDir dir;
        const QString stale = dir.filePath(QStringLiteral("stale"));
        {
            // A null configuration selects the default one, which keeps its values in QSettings
            // under the "RzUpdater/" prefix.
            Application context(nullptr);
            context.addFilesForDelayedDeletion({ stale });
        }
        // A default-constructed QSettings finds its store through the organization and application
        // names of QCoreApplication, so these must not change between the write and this read.
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("RzUpdater/FilesForDelayedDeletion")).toStringList(),
            QStringList { stale });
        Application next(nullptr); // the path no longer exists: dropped
        QCOMPARE(QSettings().value(QStringLiteral("RzUpdater/FilesForDelayedDeletion")).toStringList(),
            QStringList());
    }

    void dummyConfigurationStoresNothing()
    {
        Varnix::DummyConfigurationInterface dummy;
        // Must be registered before the call it covers. QtTest fails the test if the message does
        // not arrive, so this also checks the debug output.
        QTest::ignoreMessage(QtDebugMsg, "DummyConfigurationInterface called with key: \"k\" and value: QVariant(Invalid)");
        dummy.setValue(QStringLiteral("k"), QVariant());
        // A valid value is written as well, otherwise the invalid result below could simply be the
        // stored one.
        dummy.setValue(QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY(!dummy.value(QStringLiteral("k")).isValid());
    }
};

// The class uses Q_OBJECT inside a source file, so its moc file has to be included after the class
// definition.
VNX_TEST_MAIN_CORE(tst_UpdateSourcesInfo)
#include "tst_updatesourcesinfo.moc"
