/*
 * Runs MetadataJob against repositories written into a temporary folder and checks the fetched
 * files, the error texts and the changes to the settings. A test fills a FakeCore, gives it to a
 * job and calls runJob(), which waits for the asynchronous job and returns a Run to compare. The
 * same folders are reached by file URL or through a test HTTP server, whose request log shows what
 * was asked for. packageItems() and repositoryActions() leave the job out and pass parsed XML
 * straight to the UpdatesXml functions. cleanup() follows each row, fails if a fetch folder is
 * left and removes the log, so tests that count requests start from an empty one.
 */
#include "repositories/metadatajob.h"
#include "repositories/metadatajob_p.h"

#include "config/settings.h"

#include "scriptedcredentialsprompt.h"
#include "support/repositorywriter.h"
#include "fixtures.h"
#include "testfiles.h"
#include "testserver.h"
#include "vnxtest.h"
#include "testservers.h"

#include <QtCore/QBuffer>
#include <QtCore/QStorageInfo>
#include <QtNetwork/QTcpServer>

using namespace Varnix;

namespace {

// The core as the job sees it: modes, settings and values.
class FakeCore : public MetadataJobCore
{
public:
    // The defaults describe an online installer, a mode that fetches. A test therefore sets a flag
    // only when it needs another mode.
    bool installer = true;
    bool offlineOnly = false;
    bool updater = false;
    bool packageManager = false;
    QHash<QString, QString> values;
    Settings currentSettings;
    // Counts the calls to writeMaintenanceConfigFiles(), so a test can tell whether a changed
    // repository or account was also asked to be saved.
    int configWrites = 0;

    bool isInstaller() const override { return installer; }
    bool isOfflineOnly() const override { return offlineOnly; }
    bool isUpdater() const override { return updater; }
    bool isPackageManager() const override { return packageManager; }
    QString value(const QString &key) const override { return values.value(key); }
    Settings settings() const override { return currentSettings; }
    // Applies the change at once to currentSettings, which the tests read back after the run to
    // see what the job stored.
    void updateSettings(const std::function<void(Settings &)> &change) override
    {
        change(currentSettings);
    }
    RzUpdater::FileDownloaderProxyFactory *proxyFactory() const override { return nullptr; }
    void setProxyCredentials(const QNetworkProxy &, const QString &, const QString &) override {}
    void writeMaintenanceConfigFiles() override { ++configWrites; }

    // Replaces the default repositories. They pass through a QSet, so equal ones collapse into one
    // and the order of urls is lost; tests with several repositories must not rely on an order.
    void setRepositories(const QList<QUrl> &urls)
    {
        QSet<Repository> repositories;
        for (const QUrl &url : urls)
            repositories.insert(Repository(url, true));
        currentSettings.setDefaultRepositories(repositories);
    }
};

// A copy of the job's outcome. A negative error does not come from the job: -1 is the unset value,
// and -2 means that runJob() gave up waiting.
struct Run
{
    int error = -1;
    QString errorString;
    QList<Metadata> metadata;
};

// cancelWhen, when given, tells when the run has come far enough: the job is
// cancelled as soon as it holds.
Run runJob(MetadataJob &job, const std::function<bool()> &cancelWhen = {})
{
    // The spy is set up before start(), so that a job which finishes immediately is noticed too.
    QSignalSpy finished(&job, &RzJob::finished);
    job.start();
    if (cancelWhen) {
        // The condition is polled while the event loop runs, so the job makes progress meanwhile.
        // If it never holds, the run is reported as -2 instead of being cancelled at an arbitrary
        // point.
        if (!QTest::qWaitFor(cancelWhen, 60000))
            return Run{ -2, QStringLiteral("<never came far enough to cancel>"), {} };
        job.cancel();
    }
    if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 60000))
        return Run{ -2, QStringLiteral("<timeout>"), {} };
    // The job is read after it has finished, so callers must switch off auto-deletion before they
    // pass it in; otherwise it could already be gone here.
    return Run{ job.error(), job.errorString(), job.metadata() };
}

// Finds the folders that fetches create, by their name prefix in the system's temporary folder. A
// folder left there by another process counts as well, so two runs sharing one temporary folder
// would disturb each other.
QStringList temporaryFolders()
{
    return QDir(QDir::tempPath()).entryList({ QStringLiteral("remoterepo-*") }, QDir::Dirs);
}

// Builds a package with one script, one form, one licence and one archive. The version stays at
// the default of TestPackage, which the tests meet as 1.0.0 in names such as A/1.0.0meta.7z. The
// contents given here are compared literally in fetch().
VnxTest::TestPackage package(const QString &name)
{
    VnxTest::TestPackage p;
    p.name = name;
    p.script = QStringLiteral("installscript.qs");
    p.userInterfaces = QStringList{ QStringLiteral("page.ui") };
    p.licenses.insert(QStringLiteral("Licence"), QStringLiteral("license.txt"));
    p.metaFiles = { { QStringLiteral("installscript.qs"), "function Component() {}" },
        { QStringLiteral("page.ui"), "<ui version=\"4.0\"/>" },
        { QStringLiteral("license.txt"), "Be nice." } };
    p.archives.insert(QStringLiteral("content.7z"), { { QStringLiteral("bin/tool"), "tool" } });
    return p;
}

// Parses XML without a job. A failed read is only logged, since QVERIFY returns without a value
// and cannot be used in a function that returns one; the caller's comparisons then show the
// difference.
UpdatesXml::Content readContent(const QByteArray &xml)
{
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    UpdatesXml::Content content;
    QString error;
    qint64 line = 0;
    qint64 column = 0;
    if (!UpdatesXml::read(&buffer, &content, &error, &line, &column))
        qWarning().noquote() << "not read:" << error;
    return content;
}

} // namespace

class tst_MetadataJob : public QObject
{
    Q_OBJECT

private:
    // Declared before the server, so it is destroyed after it: the folder being served and the log
    // in it outlast the server object.
    QTemporaryDir m_root;
    std::unique_ptr<TestServer> m_server;
    QString m_log;

    // The three helpers take the same name and lead to the same folder below srv. With httpRepo()
    // a prefix in front of the name, such as auth/good or stall/good, asks the server for special
    // treatment of that repository.
    QString repoPath(const QString &name) const { return m_root.filePath(QLatin1String("srv/") + name); }
    QUrl fileRepo(const QString &name) const { return QUrl::fromLocalFile(repoPath(name)); }
    QUrl httpRepo(const QString &name) const { return QUrl(m_server->url(name)); }

    // Removes what an earlier row wrote under this name before writing. Otherwise an archive from
    // that row could stand in for one that the new repository lacks.
    void writeRepo(const QString &name, const VnxTest::TestRepository &repository)
    {
        QDir(repoPath(name)).removeRecursively();
        const QString error = VnxTest::writeRepository(repoPath(name), repository);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private slots:
    // Without 7zz or the server the tests could not work, so both are checked here, where a
    // failure stops the whole class. The repository "good" is written once and shared, so a test
    // must not change it; those that need damage write one under another name.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY2(VnxTest::haveProgram(QStringLiteral("7zz")), "7zz (package 7zip) makes the repositories");
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("srv"))));
        m_log = m_root.filePath(QStringLiteral("requests.log"));
        m_server.reset(new TestServer(m_root.filePath(QStringLiteral("srv")), m_log));
        QVERIFY2(m_server->isRunning(), "the test HTTP server did not start");

        VnxTest::TestRepository repository;
        repository.packages << package(QStringLiteral("A")) << package(QStringLiteral("B"));
        writeRepo(QStringLiteral("good"), repository);
    }

    // Runs after each row, when the locals of the test function, the job among them, are already
    // destroyed. A folder still present at this point was therefore left behind by the fetch.
    // Removing the log keeps requests of one row from being counted in the next.
    void cleanup()
    {
        QVERIFY2(temporaryFolders().isEmpty(), qPrintable(temporaryFolders().join(' ')));
        QFile::remove(m_log);
    }

    // A job that was never given a core has to end as cancelled, with a text, rather than start to
    // fetch.
    void withoutCore()
    {
        MetadataJob job;
        job.setAutoDelete(false);
        const Run run = runJob(job);
        QCOMPARE(run.error, int(RzJob::Canceled));
        QCOMPARE(run.errorString, QStringLiteral("Missing package manager core engine."));
    }

    // The fetch depends on the mode: an installer fetches unless it is offline only, an updater
    // fetches, and with none of the mode flags set nothing is fetched.
    void modes_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("fetches");
        QTest::newRow("online-installer") << true << false << false << true;
        QTest::newRow("offline-installer") << true << true << false << false;
        QTest::newRow("uninstaller") << false << false << false << false;
        QTest::newRow("updater") << false << false << true << true;
    }

    void modes()
    {
        QFETCH(bool, installer);
        QFETCH(bool, offline);
        QFETCH(bool, updater);
        QFETCH(bool, fetches);
        FakeCore core;
        core.installer = installer;
        core.offlineOnly = offline;
        core.updater = updater;
        core.setRepositories({ fileRepo(QStringLiteral("good")) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QCOMPARE(run.error, 0);
        // A mode that does not fetch is no failure: the job ends with error 0 and an empty list.
        // "good" is the one repository configured, so a fetching mode yields one record.
        QCOMPARE(run.metadata.count(), fetches ? 1 : 0);
    }

    // A disabled repository is skipped, and having nothing left to fetch counts as success with no
    // records.
    void noEnabledRepository()
    {
        FakeCore core;
        Repository disabled(fileRepo(QStringLiteral("good")), true);
        disabled.setEnabled(false);
        core.currentSettings.setDefaultRepositories({ disabled });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QCOMPARE(run.error, 0);
        QVERIFY(run.metadata.isEmpty());
    }

    void fetch_data()
    {
        QTest::addColumn<bool>("http");
        QTest::newRow("file") << false;
        QTest::newRow("http") << true;
    }

    // One successful fetch from start to end, by file and by HTTP, with the same result expected
    // of both.
    void fetch()
    {
        QFETCH(bool, http);
        FakeCore core;
        const QUrl url = http ? httpRepo(QStringLiteral("good")) : fileRepo(QStringLiteral("good"));
        core.setRepositories({ url });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        QSignalSpy progress(&job, &RzJob::progress);
        const Run run = runJob(job);
        QVERIFY2(run.error == 0, qPrintable(run.errorString));
        QCOMPARE(run.metadata.count(), 1);
        const QString dir = run.metadata.first().directory;
        QCOMPARE(run.metadata.first().repository.url(), url);
        // The lookup leads from a fetch folder back to its repository. For a folder the job did
        // not create it returns an invalid Repository, which callers can test for.
        QCOMPARE(job.repositoryForDirectory(dir).url(), url);
        QVERIFY(!job.repositoryForDirectory(QStringLiteral("/elsewhere")).isValid());
        QVERIFY(QFile::exists(dir + QLatin1String("/Updates.xml")));
        for (const char *name : { "A", "B" }) {
            const QString folder = dir + QLatin1Char('/') + QLatin1String(name);
            QCOMPARE(VnxTest::fileContents(folder + QLatin1String("/installscript.qs")),
                QByteArray("function Component() {}"));
            QCOMPARE(VnxTest::fileContents(folder + QLatin1String("/license.txt")), QByteArray("Be nice."));
            QVERIFY(QFile::exists(folder + QLatin1String("/page.ui")));
            // The meta archive stays beside the folder it was unpacked into. Its local name joins
            // name and version with dashes, A-1.0.0-meta.7z, unlike A/1.0.0meta.7z in the
            // repository.
            QVERIFY(QFile::exists(dir + QLatin1Char('/') + QLatin1String(name) + QLatin1String("-1.0.0-meta.7z")));
        }
        // The second argument of the progress signal is the percentage; the last one sent has to
        // be 100.
        QCOMPARE(progress.last().at(1).toULongLong(), quint64(100));
        // The folder must still be there while job and run are alive, since the caller goes on to
        // read from it. That it disappears afterwards is checked in cleanup().
        QVERIFY(QFile::exists(dir));
    }

    // One name at several versions in one Updates.xml: the folder named
    // after it holds the meta files of the version the update finder
    // chooses (the highest), and of no other.
    void duplicateNames_data()
    {
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<int>("chosen");
        QTest::newRow("higher version last") << QStringList { "1.0.0", "2.0.0" } << 1;
        QTest::newRow("higher version first") << QStringList { "2.0.0", "1.0.0" } << 0;
        QTest::newRow("highest in the middle") << QStringList { "1.0.0", "3.0.0", "2.0.0" } << 1;
    }

    // Writes each version with its own marks, fetches over HTTP and looks for the marks of the
    // chosen entry.
    void duplicateNames()
    {
        QFETCH(QStringList, versions);
        QFETCH(int, chosen);
        VnxTest::TestRepository repository;
        for (int i = 0; i < versions.size(); ++i) {
            VnxTest::TestPackage p = package(QStringLiteral("A"));
            p.version = versions.at(i);
            // The entry's index goes into the file contents, so each file tells which version it
            // was unpacked from.
            const QByteArray mark = QByteArray::number(i);
            p.metaFiles.insert(QStringLiteral("installscript.qs"), "// entry " + mark);
            p.metaFiles.insert(QStringLiteral("license.txt"), "licence of entry " + mark);
            // This file name differs per version. If two versions were unpacked over each other,
            // the shared names would hide it, but two only-*.txt files would remain.
            p.metaFiles.insert(QStringLiteral("only-") + QString::number(i) + QLatin1String(".txt"), mark);
            repository.packages << p;
        }
        repository.packages << package(QStringLiteral("B"));
        // Counts up over the rows, giving duplicates-1 to duplicates-3, so no row fetches from a
        // URL that an earlier one used.
        static int written = 0;
        const QString name = QStringLiteral("duplicates-%1").arg(++written);
        writeRepo(name, repository);

        FakeCore core;
        // Fetched over HTTP because the check on the log below needs the requests; a file URL
        // would leave none.
        core.setRepositories({ httpRepo(name) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QVERIFY2(run.error == 0, qPrintable(run.errorString));
        QCOMPARE(run.metadata.count(), 1);
        const QString folder = run.metadata.first().directory + QLatin1String("/A/");
        const QByteArray mark = QByteArray::number(chosen);
        QCOMPARE(VnxTest::fileContents(folder + QLatin1String("installscript.qs")), "// entry " + mark);
        QCOMPARE(VnxTest::fileContents(folder + QLatin1String("license.txt")), "licence of entry " + mark);
        const QStringList onlyFiles = QDir(folder).entryList({ QStringLiteral("only-*") }, QDir::Files);
        QCOMPARE(onlyFiles, QStringList { QStringLiteral("only-%1.txt").arg(chosen) });
        QVERIFY(QFile::exists(run.metadata.first().directory + QLatin1String("/B/installscript.qs")));
        // The others' meta archives are not even fetched.
        const QByteArray log = VnxTest::fileContents(m_log);
        for (int i = 0; i < versions.size(); ++i) {
            // For versions 1.0.0 and 2.0.0 with chosen = 1, the log must hold /A/2.0.0meta.7z and
            // must not hold /A/1.0.0meta.7z.
            const QByteArray path = "/A/" + versions.at(i).toUtf8() + "meta.7z";
            QVERIFY2(log.contains(path) == (i == chosen), path.constData());
        }
    }

    // Which meta archive of each listed package is fetched, from where and
    // to where, and which listings are refused.
    void packageItems_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QByteArray>("packages"); // inside <Updates>
        QTest::addColumn<QStringList>("items");   // "source target sha1"
        QTest::addColumn<QString>("refusal");     // part of it; empty: none

        const QByteArray a = "<PackageUpdate><Name>A</Name><Version>1.0</Version><SHA1>aa</SHA1></PackageUpdate>";
        // The source is repository/name/version followed by meta.7z, the target
        // folder/name-version-meta.7z, and the SHA1 comes from the listing.
        QTest::newRow("online") << "http://repo.test/r" << a
            << QStringList{ "http://repo.test/r/A/1.0meta.7z /d/A-1.0-meta.7z aa" } << "";
        // The version becomes empty in both names, which leaves two dashes in a row in the target:
        // A--meta.7z.
        QTest::newRow("no scheme: no version in the names") << "repo/r" << a
            << QStringList{ "repo/r/A/meta.7z /d/A--meta.7z aa" } << "";
        // With checksums off the item carries no SHA1, so the described text ends in the blank
        // that separates it. Listings without a SHA1 element end the same way.
        QTest::newRow("checksums off") << "http://repo.test/r" << "<Checksum>False</Checksum>" + a
            << QStringList{ "http://repo.test/r/A/1.0meta.7z /d/A-1.0-meta.7z " } << "";
        // The first element says true and the second false; the SHA1 is kept, so the second has no
        // effect.
        QTest::newRow("first checksum element counts")
            << "http://repo.test/r" << "<Checksum>true</Checksum><Checksum>false</Checksum>" + a
            << QStringList{ "http://repo.test/r/A/1.0meta.7z /d/A-1.0-meta.7z aa" } << "";
        // The children are read in whatever order they come. Version is given twice, and the later
        // 2 replaces 1 in both names.
        QTest::newRow("later child overwrites, any order") << "http://repo.test/r"
            << QByteArray("<PackageUpdate><SHA1>x</SHA1><Version>1</Version><Name>B</Name>"
                          "<Version>2</Version></PackageUpdate>")
            << QStringList{ "http://repo.test/r/B/2meta.7z /d/B-2-meta.7z x" } << "";
        // A is listed as 1.0, 2.0 and 1.5. One item remains for it, with 2.0, and it stands before
        // B because the first A did. The 1.5 that comes last must not win by its position.
        QTest::newRow("highest version of a name, in the first one's place") << "http://repo.test/r"
            << QByteArray("<PackageUpdate><Name>A</Name><Version>1.0</Version></PackageUpdate>"
                          "<PackageUpdate><Name>B</Name><Version>1</Version></PackageUpdate>"
                          "<PackageUpdate><Name>A</Name><Version>2.0</Version></PackageUpdate>"
                          "<PackageUpdate><Name>A</Name><Version>1.5</Version></PackageUpdate>")
            << QStringList{ "http://repo.test/r/A/2.0meta.7z /d/A-2.0-meta.7z ",
                            "http://repo.test/r/B/1meta.7z /d/B-1-meta.7z " } << "";
        // Blank, # and + are percent-encoded in the source, where # would otherwise begin a
        // fragment. The local target keeps the name as it is written in the listing.
        QTest::newRow("name encoded in the URL") << "http://repo.test/r"
            << QByteArray("<PackageUpdate><Name>a b#c</Name><Version>1+x</Version></PackageUpdate>")
            << QStringList{ "http://repo.test/r/a%20b%23c/1%2Bxmeta.7z /d/a b#c-1+x-meta.7z " } << "";
        // The leading line break puts the package on the second line, which the error text has to
        // report.
        QTest::newRow("name leaving the folder") << "http://repo.test/r"
            << QByteArray("\n<PackageUpdate><Name>..</Name><Version>1</Version></PackageUpdate>")
            << QStringList() << "The package '..' version '1' on line 2 of Updates.xml is not a plain name.";
        // The version becomes part of the paths just as the name does, so slashes in it are
        // refused too.
        QTest::newRow("version leaving the folder") << "http://repo.test/r"
            << QByteArray("<PackageUpdate><Name>A</Name><Version>1/../../x</Version></PackageUpdate>")
            << QStringList() << "version '1/../../x'";
        QTest::newRow("no name") << "http://repo.test/r"
            << QByteArray("<PackageUpdate><Version>1</Version></PackageUpdate>")
            << QStringList() << "The package '' version '1'";
    }

    // Calls UpdatesXml::packageItems() for the folder /d and describes each item as one string, so
    // that order, paths and checksum are compared together. A refused listing is judged by its
    // reason alone.
    void packageItems()
    {
        QFETCH(QString, repository);
        QFETCH(QByteArray, packages);
        QFETCH(QStringList, items);
        QFETCH(QString, refusal);
        const UpdatesXml::Content content = readContent("<Updates>" + packages + "</Updates>");
        QList<FileTaskItem> made;
        const QString reason = UpdatesXml::packageItems(content,
            Repository(QUrl(repository), true), QStringLiteral("/d"), &made);
        QVERIFY2(refusal.isEmpty() ? reason.isEmpty() : reason.contains(refusal), qPrintable(reason));
        if (!refusal.isEmpty())
            return;
        QStringList described;
        for (const FileTaskItem &item : qAsConst(made)) {
            // The fetch folder travels with the item under UserRole, so a finished download can be
            // matched to its folder.
            QCOMPARE(item.value(UserRole).toString(), QStringLiteral("/d"));
            described << QStringLiteral("%1 %2 %3").arg(item.source(), item.target(),
                QString::fromLatin1(item.value(Checksum).toByteArray()));
        }
        QCOMPARE(described, items);
    }

    // What each repository action asks to change, URLs resolved against
    // where the file came from.
    void repositoryActions_data()
    {
        QTest::addColumn<QByteArray>("update"); // inside <RepositoryUpdate>
        QTest::addColumn<QStringList>("updates"); // "action first [second]"
        QTest::addColumn<QString>("refusal");

        QTest::newRow("add, relative, with account and name")
            << QByteArray("<Repository action=\"add\" url=\"../mirror\" username=\"u\" password=\"p\" "
                          "displayname=\"Mirror\"/>")
            << QStringList{ "add http://host.test/mirror u p Mirror" } << "";
        QTest::newRow("replace: old first, then the new one with its account")
            << QByteArray("<Repository action=\"replace\" oldUrl=\"http://old.test/r\" newUrl=\"sub\" "
                          "username=\"u\" displayname=\"New\"/>")
            << QStringList{ "replace http://old.test/r    | http://host.test/base/sub u  New" } << "";
        // The user name given with a remove action is dropped, while the display name is kept.
        QTest::newRow("remove keeps no account")
            << QByteArray("<Repository action=\"remove\" url=\"/gone\" username=\"u\" displayname=\"Gone\"/>")
            << QStringList{ "remove http://host.test/gone   Gone" } << "";
        QTest::newRow("unknown actions and other elements change nothing")
            << QByteArray("<Repository action=\"rename\" url=\"x\"/><Other action=\"add\" url=\"y\"/>")
            << QStringList() << "";
        QTest::newRow("one refused action, nothing to change")
            << QByteArray("<Repository action=\"add\" url=\"../mirror\"/>\n"
                          "<Repository action=\"remove\" url=\"#frag\"/>")
            << QStringList() << "The repository action \"remove\" on line 2 of Updates.xml has no usable url (\"#frag\").";
    }

    void repositoryActions()
    {
        QFETCH(QByteArray, update);
        QFETCH(QStringList, updates);
        QFETCH(QString, refusal);
        // A second RepositoryUpdate block is added to each row. Its action must never show up in
        // the result, because only the first block counts.
        const UpdatesXml::Content content = readContent("<Updates><RepositoryUpdate>" + update
            + "</RepositoryUpdate><RepositoryUpdate><Repository action=\"add\" url=\"http://ignored\"/>"
              "</RepositoryUpdate></Updates>");
        Settings::RepositoryUpdates found;
        // The base URL carries a query, as the URL of a fetched Updates.xml does. None of the
        // resolved URLs may inherit it.
        const QString reason = UpdatesXml::repositoryUpdates(content.repositoryActions,
            QUrl(QStringLiteral("http://host.test/base/Updates.xml?123")), Repository(), &found);
        QCOMPARE(reason, refusal);
        // A display name equal to the URL is treated as not set, so a repository without a name of
        // its own is described with an empty last field.
        const auto describe = [](const Repository &r) {
            return QStringLiteral("%1 %2 %3 %4").arg(r.url().toString(), r.username(), r.password(),
                r.displayname() == r.url().toString() ? QString() : r.displayname());
        };
        QStringList described;
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            QString text = it.key() + QLatin1Char(' ') + describe(it.value().first);
            // The second repository of a pair is valid for a replace action, which needs both the
            // old and the new one; the other actions fill just the first.
            if (it.value().second.isValid())
                text += QLatin1String(" | ") + describe(it.value().second);
            described << text;
        }
        QCOMPARE(described, updates);
    }

    // A local repository's archives are read where they lie: the fetch
    // leaves them as they were, also once its folders are gone, and keeps
    // the archive in the folder as a downloaded one would be.
    void localArchivesLeftAsTheyWere()
    {
        const QString archive = repoPath(QStringLiteral("good")) + QLatin1String("/A/1.0.0meta.7z");
        const QByteArray before = VnxTest::fileContents(archive);
        // Permissions are compared as well as bytes, because a change made through a link in the
        // fetch folder would reach the original file.
        const QFile::Permissions permissions = QFile::permissions(archive);
        QVERIFY(!before.isEmpty());
        {
            // The block ends the life of the job, and with it the fetch folder, before the archive
            // is looked at again. Removing the folder must not touch what its links lead to.
            FakeCore core;
            core.setRepositories({ fileRepo(QStringLiteral("good")) });
            MetadataJob job;
            job.setAutoDelete(false);
            job.setPackageManagerCore(&core);
            const Run run = runJob(job);
            QVERIFY2(run.error == 0, qPrintable(run.errorString));
            const QString kept = run.metadata.first().directory + QLatin1String("/A-1.0.0-meta.7z");
            QCOMPARE(VnxTest::fileContents(kept), before);
        }
        QCOMPARE(VnxTest::fileContents(archive), before);
        QCOMPARE(QFile::permissions(archive), permissions);
    }

    // Where the archive cannot be linked into the folder (another volume),
    // a copy of it is kept there.
    void localArchiveOnAnotherVolume()
    {
        // A folder on the other volume holds the repository, while the fetch folder stays in the
        // normal temporary one. If both paths report the same volume root a link would succeed and
        // the copy would go untested, so the test is skipped then.
        QTemporaryDir other(QStringLiteral("/dev/shm/tst_metadatajob-XXXXXX"));
        if (!other.isValid() || QStorageInfo(other.path()).rootPath() == QStorageInfo(QDir::tempPath()).rootPath())
            QSKIP("needs a folder on another volume than the temporary one (/dev/shm)");
        VnxTest::TestRepository repository;
        repository.packages << package(QStringLiteral("A"));
        const QString path = other.filePath(QStringLiteral("repo"));
        const QString error = VnxTest::writeRepository(path, repository);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        FakeCore core;
        core.setRepositories({ QUrl::fromLocalFile(path) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QVERIFY2(run.error == 0, qPrintable(run.errorString));
        const QString dir = run.metadata.first().directory;
        // The kept archive must equal the original byte for byte, and the unpacked script shows
        // that extraction works from there as well.
        QCOMPARE(VnxTest::fileContents(dir + QLatin1String("/A-1.0.0-meta.7z")),
            VnxTest::fileContents(path + QLatin1String("/A/1.0.0meta.7z")));
        QCOMPARE(VnxTest::fileContents(dir + QLatin1String("/A/installscript.qs")),
            QByteArray("function Component() {}"));
    }

    // The request for Updates.xml ends in a number in either case. A configured query comes before
    // it, joined by &, so a=b gives ?a=b& and digits; without one the digits follow the question
    // mark directly.
    void urlQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("set") << "a=b" << "^/good/Updates\\.xml\\?a=b&\\d+$";
        QTest::newRow("unset") << QString() << "^/good/Updates\\.xml\\?\\d+$";
    }

    void urlQuery()
    {
        QFETCH(QString, query);
        QFETCH(QString, pattern);
        FakeCore core;
        // The job asks the core for this value; an empty string means that no query is set.
        core.values.insert(QStringLiteral("UrlQueryString"), query);
        core.setRepositories({ httpRepo(QStringLiteral("good")) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        QCOMPARE(runJob(job).error, 0);
        const QStringList requests = QString::fromUtf8(VnxTest::fileContents(m_log)).split('\n', Qt::SkipEmptyParts);
        // Exactly one match also proves that Updates.xml was requested once. This relies on
        // cleanup() having removed the log of the previous row.
        QVERIFY2(requests.filter(QRegularExpression(pattern)).count() == 1, qPrintable(requests.join(' ')));
        // The list is searched for the complete line, so the query must not have been added to the
        // request for the meta archive.
        QVERIFY(requests.contains(QStringLiteral("/good/A/1.0.0meta.7z")));
    }

    // Checksums are on unless the element turns them off: a missing element and true in mixed case
    // keep them, false and 0 disable them.
    void checksumElement_data()
    {
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<bool>("checked");
        QTest::newRow("absent") << QString() << true;
        QTest::newRow("true-mixed-case") << "TrUe" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("zero") << "0" << false;
    }

    // A wrong SHA1 fails the job exactly when checksums are on.
    void checksumElement()
    {
        QFETCH(QString, checksum);
        QFETCH(bool, checked);
        VnxTest::TestRepository repository;
        repository.checksum = checksum;
        VnxTest::TestPackage p = package(QStringLiteral("A"));
        // Replaces the SHA1 in the listing with one that does not match the archive. The archive
        // itself is intact, so with checksums off the job succeeds.
        p.values.insert(QStringLiteral("SHA1"), QString(40, QLatin1Char('0')));
        repository.packages << p;
        writeRepo(QStringLiteral("sums"), repository);

        FakeCore core;
        core.setRepositories({ fileRepo(QStringLiteral("sums")) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QCOMPARE(run.error, checked ? int(MetadataJob::DownloadError) : 0);
        if (checked)
            QVERIFY2(run.errorString.startsWith("Checksum mismatch detected"), qPrintable(run.errorString));
    }

    // The text has to stand at the start of the error string. The reason is looked for only where
    // the text is the general fetch failure. Fetch and download failures end with 150278, failed
    // extractions with 150281.
    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason"); // after the repository's URL, for a fetch failure
        const QString fetchFailure = QStringLiteral("Failure to fetch repositories.");
        QTest::newRow("missing-file-repository") << "file-missing" << 150278 << fetchFailure
            << "Error opening ";
        QTest::newRow("404-html-page") << "http-missing" << 150278 << fetchFailure
            << "HTTP status 404 (Not Found)";
        // The HTTP status is what gets reported here, whatever the body contains.
        QTest::newRow("403-xml-error-body") << "http-403" << 150278 << fetchFailure
            << "HTTP status 403 (Forbidden)";
        QTest::newRow("connection-refused") << "refused" << 150278 << fetchFailure
            << "Connection refused";
        QTest::newRow("untrusted-certificate") << "tls" << 150278 << fetchFailure
            << "SSL handshake failed (The certificate is self-signed, and untrusted)";
        // The column is left open, as it depends on where the parser notices the end of the input;
        // the line is fixed by the file written in failures().
        QTest::newRow("not-well-formed") << "broken-xml" << 150278 << fetchFailure
            << "Updates.xml is not valid XML at line 2, column ";
        // The answer is well-formed XML and could be taken for a listing without packages. The
        // root element decides that it is not one.
        QTest::newRow("200-xml-error-body") << "error-root" << 150278 << fetchFailure
            << "Updates.xml has the root element Error where Updates belongs.";
        QTest::newRow("dotdot-package-name") << "dotdot-name" << 150278 << fetchFailure
            << "The package '..' version 'evil' on line ";
        QTest::newRow("missing-meta-archive") << "no-meta" << 150278 << "Network error while downloading" << "";
        QTest::newRow("dotdot-meta-entry") << "dotdot-entry" << 150281 << "Error while extracting" << "";
        QTest::newRow("truncated-meta-archive") << "truncated" << 150281 << "Error while extracting" << "";
        QTest::newRow("refused-credentials") << "auth" << 150278 << "Authentication failed." << "";
    }

    // Sets up one kind of failure by choosing a URL or damaging a fresh repository, then runs the
    // job as usual and compares code and text.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        // The kinds that write a repository of their own name keep this URL; the others replace it
        // below.
        QUrl url = fileRepo(kind);
        // Declared outside the branches, so the server lives until the job has run, although the
        // tls kind alone starts it.
        VnxTest::NginxServer nginx;
        VnxTest::TestRepository repository;
        repository.packages << package(QStringLiteral("A"));
        if (kind == QLatin1String("file-missing")) {
            url = fileRepo(QStringLiteral("nowhere"));
        } else if (kind == QLatin1String("http-missing")) {
            url = httpRepo(QStringLiteral("nowhere"));
        } else if (kind == QLatin1String("http-403")) {
            url = httpRepo(QStringLiteral("status/403/good"));
        } else if (kind == QLatin1String("auth")) {
            url = httpRepo(QStringLiteral("auth/good"));
        } else if (kind == QLatin1String("refused")) {
            // Listening makes the system assign a free port. The server object goes out of scope
            // at the end of this branch, so nothing listens on that port when the job connects.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/repo").arg(closed.serverPort()));
        } else if (kind == QLatin1String("tls")) {
            QVERIFY2(nginx.start(QString(), true), qPrintable(nginx.errorText()));
            QVERIFY(nginx.writeFile(QStringLiteral("repo/Updates.xml"), "<Updates/>"));
            url = nginx.url(QStringLiteral("repo"), QStringLiteral("https"));
        } else if (kind == QLatin1String("broken-xml")) {
            writeRepo(kind, repository);
            QVERIFY(VnxTest::writeTestFile(repoPath(kind) + QLatin1String("/Updates.xml"),
                "<Updates>\n<Pack"));
        } else if (kind == QLatin1String("error-root")) {
            writeRepo(kind, repository);
            QVERIFY(VnxTest::writeTestFile(repoPath(kind) + QLatin1String("/Updates.xml"),
                "<?xml version=\"1.0\"?>\n<Error><Code>NoSuchKey</Code></Error>\n"));
        } else if (kind == QLatin1String("dotdot-name")) {
            repository.extraXml = QStringLiteral("<PackageUpdate><Name>..</Name><Version>evil</Version>"
                "<ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>");
            writeRepo(kind, repository);
        } else if (kind == QLatin1String("no-meta")) {
            writeRepo(kind, repository);
            // Updates.xml still lists the package, so the fetch of the listing succeeds and the
            // failure comes with the archive.
            QVERIFY(QFile::remove(repoPath(kind) + QLatin1String("/A/1.0.0meta.7z")));
        } else if (kind == QLatin1String("dotdot-entry")) {
            // Unpacked in the package's folder inside the fetch folder, two levels up is the
            // temporary folder itself. The check for escaped.txt further down looks exactly there.
            repository.packages.first().metaFiles.insert(QStringLiteral("../../escaped.txt"), "x");
            writeRepo(kind, repository);
        } else if (kind == QLatin1String("truncated")) {
            // With a SHA1 in the listing, the shortened archive would already fail as a checksum
            // mismatch. Without one it gets as far as the extraction, the step this kind is about.
            repository.sha1 = false;
            writeRepo(kind, repository);
            QFile archive(repoPath(kind) + QLatin1String("/A/1.0.0meta.7z"));
            QVERIFY(archive.resize(archive.size() - 40));
        }

        VnxTest::ScopedPrompt prompt; // refuses
        FakeCore core;
        core.setRepositories({ url });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QCOMPARE(run.error, error);
        QVERIFY2(run.errorString.startsWith(text), qPrintable(run.errorString));
        if (text == QLatin1String("Failure to fetch repositories.")) {
            // The repository, its URL and why, on a line of its own.
            const QString line = QStringLiteral("\n%1: ").arg(url.toString());
            QVERIFY2(run.errorString.contains(line + reason), qPrintable(run.errorString));
        }
        // A failed run hands out no metadata, so a caller cannot go on with half a fetch.
        QVERIFY(run.metadata.isEmpty());
        QVERIFY(!QFile::exists(QDir::tempPath() + QLatin1String("/escaped.txt")));
        if (kind == QLatin1String("auth")) {
            // The refusal is final: the user is asked once, and the job then fails instead of
            // asking again.
            QCOMPARE(prompt->requests.count(), 1);
            QCOMPARE(prompt->requests.first().kind, QStringLiteral("server"));
            QCOMPARE(prompt->requests.first().description,
                QStringLiteral("Test Realm at 127.0.0.1"));
        }
    }

    // Two of three repositories fail, for different reasons. The error must have one line for each
    // of these two and none for the good one.
    void everyFailingRepositoryNamed()
    {
        FakeCore core;
        Repository named(httpRepo(QStringLiteral("nowhere")), true);
        // With a display name the line begins with that name and puts the URL in brackets; without
        // one it begins with the URL.
        named.setDisplayName(QStringLiteral("Mirror"));
        named.setUsername(QStringLiteral("user"));
        named.setPassword(QStringLiteral("secret"));
        QUrl withAccount = fileRepo(QStringLiteral("gone"));
        // Here the account is part of the URL itself rather than set on the repository. The
        // expected line shows the URL without it.
        withAccount.setUserInfo(QStringLiteral("user:secret"));
        core.currentSettings.setDefaultRepositories({ named, Repository(fileRepo(QStringLiteral("good")), true),
            Repository(withAccount, true) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QCOMPARE(run.error, int(MetadataJob::DownloadError));
        QStringList lines = run.errorString.split(QLatin1Char('\n'));
        QCOMPARE(lines.takeFirst(), QStringLiteral("Failure to fetch repositories."));
        // The repositories come from a set, so their lines may appear in either order. Sorting
        // puts "Mirror" before "file", as upper case letters come first.
        lines.sort();
        QCOMPARE(lines.count(), 2);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("Mirror (%1): HTTP status 404")
            .arg(httpRepo(QStringLiteral("nowhere")).toString())), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(fileRepo(QStringLiteral("gone")).toString() + QLatin1String(": ")),
            qPrintable(lines.at(1)));
        // Covers both places where the password was given, the repository's own field and the URL.
        QVERIFY2(!run.errorString.contains(QLatin1String("secret")), qPrintable(run.errorString));
    }

    // A repository that demands an account is fetched after one question, and the answer is
    // remembered in the record, the settings and the configuration files.
    void serverCredentials()
    {
        FakeCore core;
        core.updater = true;
        core.installer = false;
        VnxTest::ScopedPrompt prompt;
        // One scripted answer, accepted with an account. A second question would raise the request
        // count that is checked below.
        prompt->answers << VnxTest::ScriptedCredentialsPrompt::Answer{ true, "user", "secret" };
        core.setRepositories({ httpRepo(QStringLiteral("auth/good")) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QVERIFY2(run.error == 0, qPrintable(run.errorString));
        QCOMPARE(prompt->requests.count(), 1);
        QCOMPARE(run.metadata.count(), 1);
        QCOMPARE(run.metadata.first().repository.username(), QStringLiteral("user"));
        // The settings must hold the new password too, not just the record of this run, or the
        // next fetch would have to ask again.
        QCOMPARE(core.currentSettings.defaultRepositories().values().first().password(),
            QStringLiteral("secret"));
        QCOMPARE(core.configWrites, 1);
    }

    // The same question for a temporary repository, in the installer mode that FakeCore starts
    // with.
    void temporaryRepositoryCredentials()
    {
        FakeCore core;
        VnxTest::ScopedPrompt prompt;
        prompt->answers << VnxTest::ScriptedCredentialsPrompt::Answer{ true, "user", "secret" };
        core.currentSettings.setTemporaryRepositories({ Repository(httpRepo(QStringLiteral("auth/good")), false) }, true);
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QVERIFY2(run.error == 0, qPrintable(run.errorString));
        // The record with the old credentials is gone, so nobody asks again.
        QCOMPARE(core.currentSettings.temporaryRepositories().count(), 1);
        QCOMPARE(prompt->requests.count(), 1);
    }

    // Each row states the default repositories after the run and the number of records. An applied
    // or ignored action ends with error 0; a refused one ends with 150278, no records and the
    // repositories unchanged.
    void repositoryUpdates_data()
    {
        QTest::addColumn<QString>("update");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("repositories"); // default repositories afterwards
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("refusal"); // part of the error text
        // The added repository is fetched in the same run, so there are two records: one for
        // "other", which carried the update, and one for "good".
        QTest::newRow("add-relative") << "<Repository action=\"add\" url=\"../good\" displayname=\"Good\"/>"
            << 0 << QStringList{ "other", "good" } << 2 << "";
        QTest::newRow("unknown-action") << "<Repository action=\"frobnicate\" url=\"../good\"/>"
            << 0 << QStringList{ "other" } << 1 << "";
        // Without a URL it can use, an action would resolve to the fetched
        // file itself: refused, and nothing changes.
        const QString refused = QStringLiteral("\"%1\" on line \\d+ of Updates.xml has no usable %2 ");
        QTest::newRow("add-bad-scheme") << "<Repository action=\"add\" url=\"javascript:alert(1)\"/>"
            << 150278 << QStringList{ "other" } << 0 << refused.arg("add", "url");
        // Attribute names are case-sensitive in XML, so URL is not url, and the action counts as
        // having none.
        QTest::newRow("add-url-typo") << "<Repository action=\"add\" URL=\"../good\"/>"
            << 150278 << QStringList{ "other" } << 0 << refused.arg("add", "url");
        QTest::newRow("add-empty-url") << "<Repository action=\"add\" url=\"\"/>"
            << 150278 << QStringList{ "other" } << 0 << refused.arg("add", "url");
        // The new URL is a single blank, which is treated like an empty one.
        QTest::newRow("replace-empty-new") << "<Repository action=\"replace\" oldUrl=\"../other\" newUrl=\" \"/>"
            << 150278 << QStringList{ "other" } << 0 << refused.arg("replace", "newUrl");
        QTest::newRow("replace-without-old") << "<Repository action=\"replace\" newUrl=\"../good\"/>"
            << 150278 << QStringList{ "other" } << 0 << refused.arg("replace", "oldUrl");
        QTest::newRow("remove-without-url") << "<Repository action=\"remove\"/>"
            << 150278 << QStringList{ "other" } << 0 << refused.arg("remove", "url");
        QTest::newRow("add-query-only") << "<Repository action=\"add\" url=\"?x=1\"/>"
            << 150278 << QStringList{ "other" } << 0 << refused.arg("add", "url");
        // The old repository is not among the defaults, so there is nothing to replace. The new
        // one is not added in its stead, and this is no error.
        QTest::newRow("replace-unknown-old") << "<Repository action=\"replace\" oldUrl=\"../nothere\" newUrl=\"../good\"/>"
            << 0 << QStringList{ "other" } << 1 << "";
        // The repository that carried the update is itself replaced. Its record goes with it,
        // which leaves one record, for "good".
        QTest::newRow("replace-self") << "<Repository action=\"replace\" oldUrl=\"../other\" newUrl=\"../good\"/>"
            << 0 << QStringList{ "good" } << 1 << "";
        // Removing the only repository leaves nothing to fetch; the job still ends without an
        // error.
        QTest::newRow("remove-self") << "<Repository action=\"remove\" url=\"../other\"/>"
            << 0 << QStringList{} << 0 << "";
    }

    // Writes the action into the repository "other", lets an updater fetch it and compares the
    // settings, records and saved configuration afterwards.
    void repositoryUpdates()
    {
        QFETCH(QString, update);
        QFETCH(int, error);
        QFETCH(QStringList, repositories);
        QFETCH(int, records);
        QFETCH(QString, refusal);
        VnxTest::TestRepository repository;
        repository.packages << package(QStringLiteral("C"));
        repository.extraXml = QLatin1String("<RepositoryUpdate>") + update + QLatin1String("</RepositoryUpdate>");
        writeRepo(QStringLiteral("other"), repository);

        FakeCore core;
        core.updater = true;
        core.setRepositories({ fileRepo(QStringLiteral("other")) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        const Run run = runJob(job);
        QCOMPARE(run.error, error);
        if (!refusal.isEmpty()) {
            // The URL is escaped because its dots would match other characters; the refusal is
            // already a pattern and goes in as it is.
            const QRegularExpression expected(QStringLiteral("\n%1: The repository action %2")
                .arg(QRegularExpression::escape(fileRepo(QStringLiteral("other")).toString()), refusal));
            QVERIFY2(expected.match(run.errorString).hasMatch(), qPrintable(run.errorString));
        }
        QStringList names;
        const QSet<Repository> defaults = core.currentSettings.defaultRepositories();
        for (const Repository &r : defaults)
            names << QFileInfo(r.url().toLocalFile()).fileName();
        names.sort();
        repositories.sort();
        QCOMPARE(names, repositories);
        QCOMPARE(run.metadata.count(), records);
        // The configuration is written once when the repositories changed, and not at all when
        // "other" is still the only one.
        QCOMPARE(core.configWrites, repositories == QStringList{ "other" } ? 0 : 1);
    }

    // Each repository asks to be replaced by the other, so following the updates would never end.
    // The job has to notice this and fail.
    void cyclicRepositoryUpdates()
    {
        // The first pass makes ping lead to pong, the second pong to ping; the run starts at ping.
        for (const auto &pair : { qMakePair(QStringLiteral("ping"), QStringLiteral("pong")),
                 qMakePair(QStringLiteral("pong"), QStringLiteral("ping")) }) {
            VnxTest::TestRepository repository;
            repository.extraXml = QStringLiteral("<RepositoryUpdate><Repository action=\"replace\" "
                "oldUrl=\"../%1\" newUrl=\"../%2\"/></RepositoryUpdate>").arg(pair.first, pair.second);
            writeRepo(pair.first, repository);
        }
        FakeCore core;
        core.setRepositories({ fileRepo(QStringLiteral("ping")) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        // A spy of its own, since the one in runJob() is gone when that returns. It has to see
        // signals that arrive after the first.
        QSignalSpy finished(&job, &RzJob::finished);
        const Run run = runJob(job);
        QCOMPARE(run.error, int(MetadataJob::DownloadError));
        QVERIFY2(run.errorString.contains(QLatin1String("keep updating")), qPrintable(run.errorString));
        // Lets outstanding events run before counting, so that a second finished signal from a
        // late repository would be noticed.
        QVERIFY(VnxTest::waitUntilSettled());
        QCOMPARE(finished.count(), 1);
    }

    // One repository stalls while the other can be fetched at once, so the cancel meets a job with
    // one transfer still open.
    void cancelWhileFetching()
    {
        FakeCore core;
        core.setRepositories({ httpRepo(QStringLiteral("stall/good")), fileRepo(QStringLiteral("good")) });
        MetadataJob job;
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);
        QSignalSpy finished(&job, &RzJob::finished);
        // Cancelled once the stalling server has the request.
        const Run run = runJob(job, [this] {
            return QString::fromUtf8(VnxTest::fileContents(m_log)).contains(QLatin1String("/stall/good/"));
        });
        QCOMPARE(run.error, int(RzJob::Canceled));
        QCOMPARE(run.errorString, QStringLiteral("Meta data download canceled."));
        // The cancelled transfer may report back late; that must not make the job finish a second
        // time.
        QVERIFY(VnxTest::waitUntilSettled());
        QCOMPARE(finished.count(), 1);
        // Polls until the global thread pool has no active thread: the cancel must also free the
        // worker that waits on the stalled server, not just end the job.
        QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0, 10000);
    }
};

VNX_TEST_MAIN_CORE(tst_MetadataJob)

#include "tst_metadatajob.moc"
