/*
 * Builds a small offline installer and checks the repository that CreateLocalRepositoryOperation
 * makes from it. The input has two halves: Metadata registers the package descriptions as Qt
 * resources while it lives, and writeInstaller() produces a file with the data archives appended.
 * Perform joins them under target/repository, and undo, often on an object restored from XML, must
 * bring the temporary directory back to a snapshot taken beforehand. Metadata therefore has to be
 * registered before perform, and the snapshot taken after the installer is written.
 */
#include "../foundation/contentfixture.h"
#include "operations/createlocalrepositoryoperation.h"
#include "operations/init.h"
#include "operationstep.h"
#include "core/packagemanagercore.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QResource>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

using namespace Varnix;
using OperationStep::Perform;
using OperationStep::Undo;

namespace {

const QByteArray ConfigXml = "<Installer><Name>A</Name><Version>1</Version></Installer>";

// Names and versions are escaped, so hostile ones still give well-formed XML and reach the
// operation's own checks instead of failing in the parser. An empty list gives a valid document
// without packages.
QByteArray updatesXml(const QList<QPair<QString, QString>> &packages)
{
    QByteArray xml = "<Updates><ApplicationName>A</ApplicationName>"
                     "<ApplicationVersion>1</ApplicationVersion>";
    for (const auto &package : packages) {
        xml += "<PackageUpdate><Name>" + package.first.toHtmlEscaped().toUtf8()
            + "</Name><Version>" + package.second.toHtmlEscaped().toUtf8()
            + "</Version></PackageUpdate>";
    }
    return xml + "</Updates>";
}

const QByteArray DefaultUpdates = updatesXml({{"A", "1.0"}, {"B", "2.1"}, {"C", "0.1"}});

// The embedded metadata of an offline installer, registered under
// :/metadata while the object lives.
class Metadata
{
public:
    explicit Metadata(const QByteArray &updates)
    {
        // The last three entries belong to the installer and not to a package. They are here to
        // show that the repository leaves them out, as the expected listings do not contain them.
        m_bundle = VnxTest::buildResourceBundle(QStringLiteral("/metadata"), {
            {QStringLiteral("Updates.xml"), updates},
            {QStringLiteral("A/script.qs"), "function Component() {}"},
            {QStringLiteral("A/license.txt"), "licence of A"},
            {QStringLiteral("A/sub/page.ui"), "<ui/>"},
            {QStringLiteral("B/script.qs"), "// B"},
            {QStringLiteral("C/package.xml"), "<Package/>"},
            {QStringLiteral("installer-config/config.xml"), ConfigXml},
            {QStringLiteral("config/control.qs"), "// control"},
            {QStringLiteral("installer.qrc"), "<RCC/>"},
        });
        // An empty bundle path means that building failed. Then nothing is registered, and
        // isValid() lets the test stop before it performs anything.
        m_registered = !m_bundle.isEmpty() && QResource::registerResource(m_bundle);
    }
    ~Metadata()
    {
        // Unregistering needs the same path as registering, which is why m_bundle is kept. Without
        // this step the descriptions of one row would still be visible under :/metadata in the
        // next, which registers different ones.
        if (m_registered)
            QResource::unregisterResource(m_bundle);
    }
    bool isValid() const { return m_registered; }

private:
    QString m_bundle;
    bool m_registered = false;
};

// Returns the exit code, so 0 means that the archive was read without errors.
int sevenZip(const QStringList &arguments, QByteArray *output)
{
    return VnxTest::run(QStringLiteral("7zz"), arguments, output);
}

} // namespace

class tst_CreateLocalRepositoryOperation : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // metadataVariants() points this at an installer with a hostile archive name; init() writes a
    // normal one again before the next row.
    QString m_installer;

    // init() creates just the "target" part, so unless a test fills it first, perform has to make
    // the repository folder itself.
    QString repository() const { return m_dir->filePath(QStringLiteral("target/repository")); }

    // An installer executable whose appended content holds the packages'
    // data archives as resource collections.
    QString writeInstaller(const QList<ContentFixture::Collection> &collections)
    {
        // Returns an empty path when the file cannot be written, which the callers check.
        ContentFixture::Plan plan;
        plan.image = "#!not really an executable\n";
        plan.collections = collections;
        const QString path = m_dir->filePath(QStringLiteral("installer.bin"));
        if (!ContentFixture::writeFile(path, ContentFixture::build(plan).bytes))
            return QString();
        return path;
    }

    // Each collection bears the name of its package. A has one archive, B has two, one of them
    // 70000 bytes long, and C has none, so C must end up with a meta archive alone.
    static QList<ContentFixture::Collection> defaultCollections()
    {
        return {{"A", {{"a.7z", "archive a"}}},
                {"B", {{"b.7z", QByteArray(70000, 'b')}, {"c.7z", "archive c"}}}};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::haveProgram(QStringLiteral("7zz")));
        // Registered once for the whole class, apart from the Metadata bundles that come and go.
        // The core of repositoryOfOfflineContent() must report offline only, or perform would
        // refuse the installer.
        QVERIFY(VnxTest::registerResourceFiles(QStringLiteral("/metadata/config"),
            {{QStringLiteral("config-internal.ini"), "[General]\nofflineOnly=true\n"}}));
        Varnix::init();
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("target"))));
        m_installer = writeInstaller(defaultCollections());
        QVERIFY(!m_installer.isEmpty());
    }

    void repositoryOfOfflineContent()
    {
        Metadata metadata(DefaultUpdates);
        QVERIFY(metadata.isValid());
        const QMap<QString, QByteArray> before = VnxTest::treeContents(m_dir->path(), true);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QVERIFY(core.isOfflineOnly());

        CreateLocalRepositoryOperation op;
        op.setArguments({m_installer, repository()});
        // The value holds a bare pointer to the core. The core is declared before the operation
        // and so outlives it.
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        // The spy is read after run() has returned, when the pool thread has finished with the
        // operation.
        QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));

        const QString repo = repository();
        QCOMPARE(op.value(QStringLiteral("local-repo")).toString(), repo + QLatin1Char('/'));
        const QMap<QString, QByteArray> written = VnxTest::treeContents(repo, true);
        // A package's top-level files move into an archive named after the version plus "meta.7z",
        // so version 2.1 of B gives B/2.1meta.7z. Files in a subfolder are packed as well but also
        // stay in place, as A/sub/page.ui shows.
        QCOMPARE(written.keys(), (QStringList{"A", "A/1.0meta.7z", "A/a.7z", "A/sub",
            "A/sub/page.ui", "B", "B/2.1meta.7z", "B/b.7z", "B/c.7z", "C", "C/0.1meta.7z",
            "Updates.xml"}));
        QCOMPARE(VnxTest::fileContents(repo + QLatin1String("/Updates.xml")), DefaultUpdates);
        QCOMPARE(VnxTest::fileContents(repo + QLatin1String("/A/a.7z")), QByteArray("archive a"));
        QCOMPARE(VnxTest::fileContents(repo + QLatin1String("/B/b.7z")), QByteArray(70000, 'b'));
        QCOMPARE(VnxTest::fileContents(repo + QLatin1String("/B/c.7z")), QByteArray("archive c"));
        // Files copied out of Qt resources come out read-only, so the operation has to add the
        // write permission itself.
        QVERIFY(QFileInfo(repo + QLatin1String("/Updates.xml")).isWritable());

        // Each meta archive is a 7z archive of the package's folder under its
        // own name, as a repository reader expects it.
        const QMap<QString, QStringList> metaFiles = {
            {QStringLiteral("A/1.0meta.7z"), {"A/license.txt", "A/script.qs", "A/sub/page.ui"}},
            {QStringLiteral("B/2.1meta.7z"), {"B/script.qs"}},
            {QStringLiteral("C/0.1meta.7z"), {"C/package.xml"}}};
        for (auto it = metaFiles.cbegin(); it != metaFiles.cend(); ++it) {
            const QString archive = repo + QLatin1Char('/') + it.key();
            QByteArray output;
            // The command "t" checks the archive's integrity. The listing with -slt prints one
            // property per line, so a member can be matched as a whole line such as "Path =
            // A/script.qs".
            QVERIFY2(sevenZip({QStringLiteral("t"), archive}, &output) == 0, output.constData());
            QVERIFY2(sevenZip({QStringLiteral("l"), QStringLiteral("-slt"), archive}, &output) == 0,
                output.constData());
            for (const QString &file : it.value())
                QVERIFY2(output.contains("Path = " + file.toUtf8() + '\n'), output.constData());
        }

        // Newest first: what perform wrote, ahead of what it kept of the copy.
        const QStringList files = op.value(QStringLiteral("files")).toStringList();
        // Perform writes A's meta archive, then A/a.7z, then B's files and last C's, and puts each
        // new path at the front. The list is thus the reverse of the order of writing.
        const QStringList ownFiles{"C/0.1meta.7z", "B/c.7z", "B/b.7z", "B/2.1meta.7z", "A/a.7z",
            "A/1.0meta.7z"};
        QStringList expected;
        for (const QString &file : ownFiles)
            expected << repo + QLatin1Char('/') + file;
        QCOMPARE(files.mid(0, ownFiles.size()), expected);
        QStringList rest = files.mid(ownFiles.size());
        // The order of the copied files is not part of the contract, so they are sorted before the
        // comparison. Files that went into a meta archive are no longer listed.
        rest.sort();
        QCOMPARE(rest, (QStringList{repo + QLatin1String("/A/sub/page.ui"),
            repo + QLatin1String("/Updates.xml")}));

        // Progress must start at 0, end at 1, report at least one value in between and never go
        // backwards.
        QVERIFY(progress.size() >= 3);
        QCOMPARE(progress.first().first().toDouble(), 0.0);
        QCOMPARE(progress.last().first().toDouble(), 1.0);
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i).first().toDouble() >= progress.at(i - 1).first().toDouble());

        // Stored without the core, as the engine stores it.
        op.clearValue(QStringLiteral("installer"));
        const std::unique_ptr<RzUpdater::UpdateOperation> later(OperationStep::restored(op));
        QVERIFY(later);
        QVERIFY2(OperationStep::run(later.get(), Undo), qPrintable(later->errorString()));
        QCOMPARE(VnxTest::treeContents(m_dir->path(), true), before);
        // Undo takes the paths off the list as it removes them, so a full undo leaves it empty.
        QCOMPARE(later->value(QStringLiteral("files")).toStringList(), QStringList());
    }

    // The old folder must neither be mixed with the new repository nor be lost. The undo runs on a
    // restored object, so the place it was moved to has to be among the stored values.
    void existingFolderMovedAsideAndPutBack()
    {
        Metadata metadata(DefaultUpdates);
        QVERIFY(metadata.isValid());
        const QString repo = repository();
        QVERIFY(VnxTest::writeTestFile(repo + QLatin1String("/old/keep.7z"), "old data"));
        QVERIFY(VnxTest::writeTestFile(repo + QLatin1String("/Updates.xml"), "<old/>"));
        // A read-only file in the old folder must not hinder moving it away or bringing it back.
        QVERIFY(QFile::setPermissions(repo + QLatin1String("/old/keep.7z"), QFile::ReadOwner));
        const QMap<QString, QByteArray> before = VnxTest::treeContents(m_dir->path(), true);

        CreateLocalRepositoryOperation op;
        op.setArguments({m_installer, repo});
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        QCOMPARE(VnxTest::fileContents(repo + QLatin1String("/Updates.xml")), DefaultUpdates);
        QVERIFY(!QFileInfo::exists(repo + QLatin1String("/old")));

        const std::unique_ptr<RzUpdater::UpdateOperation> later(OperationStep::restored(op));
        QVERIFY(later);
        QVERIFY2(OperationStep::run(later.get(), Undo), qPrintable(later->errorString()));
        QCOMPARE(VnxTest::treeContents(m_dir->path(), true), before);
    }

    // Each row: the metadata's Updates.xml and whether a data archive has a
    // hostile name. Failures must leave nothing outside the repository, and
    // every run is undone to the state before.
    void metadataVariants_data()
    {
        QTest::addColumn<QByteArray>("updates");
        QTest::addColumn<bool>("hostileArchive");
        QTest::addColumn<QString>("error"); // prefix, "" for success
        QTest::addColumn<QStringList>("written");

        // Without packages nothing is packed and no data archive is fetched, so the descriptions
        // stay as plain files. The installer's own entries are still dropped.
        QTest::newRow("no-package-updates") << updatesXml({}) << false << QString()
            << QStringList{"A", "A/license.txt", "A/script.qs", "A/sub", "A/sub/page.ui", "B",
                           "B/script.qs", "C", "C/package.xml", "Updates.xml"};
        // The elements are never closed. The expected text stops before the parser's own message,
        // as the comparison is by prefix.
        QTest::newRow("not-well-formed") << QByteArray("<Updates><PackageUpdate>") << false
            << "Could not read: @R@/Updates.xml. Error: " << QStringList();
        // Joined to the repository path, this name would lead to target/escaped, one level above
        // the repository.
        QTest::newRow("package-name-escapes") << updatesXml({{"../escaped", "1"}}) << false
            << "Invalid package name \"../escaped\"" << QStringList();
        // This name would stay inside the repository but lie in another package's folder, so a
        // separator is refused even without dots.
        QTest::newRow("package-name-separator") << updatesXml({{"A/sub", "1"}}) << false
            << "Invalid package name \"A/sub\"" << QStringList();
        QTest::newRow("package-name-dotdot") << updatesXml({{"..", "1"}}) << false
            << "Invalid package name \"..\"" << QStringList();
        // The version becomes part of a file name: A/../../escapedmeta.7z would end up in target,
        // beside the repository.
        QTest::newRow("version-escapes") << updatesXml({{"A", "../../escaped"}}) << false
            << "Invalid version \"../../escaped\" of package A" << QStringList();
        // The value itself is 1\..\..\x. Backslashes are refused although they are ordinary
        // characters in Linux file names.
        QTest::newRow("version-backslash") << updatesXml({{"A", "1\\..\\..\\x"}}) << false
            << "Invalid version \"1\\..\\..\\x\" of package A" << QStringList();
        // Here Updates.xml is in order and the bad name comes from the installer's appended
        // content, so that source needs its own check.
        QTest::newRow("archive-name-escapes") << DefaultUpdates << true
            << "Invalid archive name \"../escaped.7z\" of package A." << QStringList();
    }

    void metadataVariants()
    {
        QFETCH(QByteArray, updates);
        QFETCH(bool, hostileArchive);
        QFETCH(QString, error);
        QFETCH(QStringList, written);
        Metadata metadata(updates);
        QVERIFY(metadata.isValid());
        if (hostileArchive) {
            m_installer = writeInstaller({{"A", {{"a.7z", "a"}, {"../escaped.7z", "evil"}}}});
            QVERIFY(!m_installer.isEmpty());
        }
        // Taken after the installer may have been replaced, as the snapshot includes
        // installer.bin.
        const QMap<QString, QByteArray> before = VnxTest::treeContents(m_dir->path(), true);

        CreateLocalRepositoryOperation op;
        op.setArguments({m_installer, repository()});
        const bool performed = OperationStep::run(&op, Perform);
        if (error.isEmpty()) {
            QVERIFY2(performed, qPrintable(op.errorString()));
            QCOMPARE(VnxTest::treeContents(repository(), true).keys(), written);
        } else {
            QVERIFY(!performed);
            QCOMPARE(op.error(), int(Operation::UserDefinedError));
            // The rows cannot know the temporary directory, so the repository path is filled in
            // here.
            const QString expected = QString(error).replace(QLatin1String("@R@"), repository());
            QVERIFY2(op.errorString().startsWith(expected), qPrintable(op.errorString()));
            // Nothing beside the repository, the installer and the target.
            for (const QString &path : VnxTest::treeContents(m_dir->path(), true).keys()) {
                // A file written through "../escaped" would show up as a path starting with
                // target/escaped and fail this check.
                QVERIFY2(path == QLatin1String("installer.bin") || path == QLatin1String("target")
                    || path.startsWith(QLatin1String("target/repository")), qPrintable(path));
            }
        }

        // Undo runs after failed performs as well, so a perform that stops halfway must already
        // have stored what it wrote.
        const std::unique_ptr<RzUpdater::UpdateOperation> later(OperationStep::restored(op));
        QVERIFY(later);
        QVERIFY2(OperationStep::run(later.get(), Undo), qPrintable(later->errorString()));
        QCOMPARE(VnxTest::treeContents(m_dir->path(), true), before);
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("arguments"); // @I@ installer, @R@ repository
        QTest::addColumn<bool>("onlineCore");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error"); // prefix
        QTest::newRow("no-arguments") << QStringList() << false << 1
            << "Invalid arguments in CreateLocalRepository: 0 arguments given, exactly 2 expected.";
        QTest::newRow("three-arguments") << QStringList{"@I@", "@R@", "x"} << false << 1
            << "Invalid arguments in CreateLocalRepository: 3 arguments given, exactly 2 expected.";
        // The only row with a core. The others set none, and perform then goes on without asking
        // whether the installer is an offline one.
        QTest::newRow("online-installer") << QStringList{"@I@", "@R@"} << true << 128
            << "Installer needs to be an offline version: @I@.";
        QTest::newRow("missing-installer") << QStringList{"@I@.missing", "@R@"} << false << 128
            << "Could not open file: @I@.missing. Error: ";
    }

    void errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, onlineCore);
        QFETCH(int, code);
        QFETCH(QString, error);
        Metadata metadata(DefaultUpdates);
        QVERIFY(metadata.isValid());
        const auto place = [this](QString text) {
            return text.replace(QLatin1String("@I@"), m_installer)
                .replace(QLatin1String("@R@"), repository());
        };
        for (QString &argument : arguments)
            argument = place(argument);
        const QMap<QString, QByteArray> before = VnxTest::treeContents(m_dir->path(), true);

        // A core that is no installer is no offline installer either.
        PackageManagerCore core(BinaryContent::UpdaterMarker);
        CreateLocalRepositoryOperation op;
        op.setArguments(arguments);
        if (onlineCore)
            op.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        QVERIFY(!OperationStep::run(&op, Perform));
        QCOMPARE(op.error(), code);
        QVERIFY2(op.errorString().startsWith(place(error)), qPrintable(op.errorString()));
        // A wrong argument count or an online core is refused before anything is written. With a
        // missing installer file the metadata may already have been copied, so that row is
        // compared only after undo.
        if (onlineCore || code == 1)
            QCOMPARE(VnxTest::treeContents(m_dir->path(), true), before);
        QVERIFY(OperationStep::run(&op, Undo));
        QCOMPARE(VnxTest::treeContents(m_dir->path(), true), before);
    }

    // An undo that stops partway must remember what is left, so that it can be run again once the
    // obstacle is gone.
    void failedUndoCanBeRepeated()
    {
        Metadata metadata(DefaultUpdates);
        QVERIFY(metadata.isValid());
        const QMap<QString, QByteArray> before = VnxTest::treeContents(m_dir->path(), true);
        CreateLocalRepositoryOperation op;
        op.setArguments({m_installer, repository()});
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        const QStringList files = op.value(QStringLiteral("files")).toStringList();

        // A folder where a listed file was cannot be removed as a file.
        const QString blocked = repository() + QLatin1String("/B/b.7z");
        const int at = files.indexOf(blocked);
        // The blocked file must not be first in the list, so that undo removes something before it
        // fails. It stands at index 2, after C/0.1meta.7z and B/c.7z.
        QVERIFY(at > 0);
        QVERIFY(QFile::remove(blocked));
        QVERIFY(VnxTest::writeTestFile(blocked + QLatin1String("/inside"), "x"));
        QVERIFY(!OperationStep::run(&op, Undo));
        QCOMPARE(op.error(), int(Operation::InvalidArguments));
        QCOMPARE(op.errorString(), QStringLiteral("Could not remove %1.").arg(blocked));
        // The two paths already removed are off the list, while the one that failed stays at its
        // front for the next try.
        QCOMPARE(op.value(QStringLiteral("files")).toStringList(), files.mid(at));

        // The path is now missing altogether but still listed, so the second undo must accept a
        // file that is already gone.
        QVERIFY(QDir(blocked).removeRecursively());
        QVERIFY2(OperationStep::run(&op, Undo), qPrintable(op.errorString()));
        QCOMPARE(VnxTest::treeContents(m_dir->path(), true), before);
    }

    void undoKeepsForeignFiles()
    {
        Metadata metadata(DefaultUpdates);
        QVERIFY(metadata.isValid());
        CreateLocalRepositoryOperation op;
        op.setArguments({m_installer, repository()});
        QVERIFY2(OperationStep::run(&op, Perform), qPrintable(op.errorString()));
        const QString foreign = repository() + QLatin1String("/A/user.txt");
        QVERIFY(VnxTest::writeTestFile(foreign, "mine"));

        // Undo removes its own files and the folders that become empty, but never deletes a
        // folder's contents wholesale. The user's file therefore survives and keeps A and the
        // repository folder in place, which is reported as a failure.
        QVERIFY(!OperationStep::run(&op, Undo));
        QCOMPARE(op.error(), int(Operation::UserDefinedError));
        QVERIFY2(op.errorString().startsWith(QStringLiteral("Cannot remove directory %1: ")
            .arg(repository())), qPrintable(op.errorString()));
        QCOMPARE(VnxTest::fileContents(foreign), QByteArray("mine"));
        QCOMPARE(VnxTest::treeContents(repository(), true).keys(), (QStringList{"A", "A/user.txt"}));
    }
};

VNX_TEST_MAIN_CORE(tst_CreateLocalRepositoryOperation)
#include "tst_createlocalrepositoryoperation.moc"
