#include "foundation/binarycontent.h"
#include "foundation/binaryformatengine.h"
#include "foundation/binaryformatenginehandler.h"
#include "contentfixture.h"
#include "foundation/errors.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"
#include "vnxtest.h"

#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>

using namespace Varnix;
using namespace ContentFixture;

class tst_BinaryFormatEngine : public QObject
{
    Q_OBJECT

private:
    // Shared by the whole run, so a name stored twice is written over. Files stored here have to
    // stay on disk while they are registered, since a resource can read its source file long after
    // registration.
    QTemporaryDir m_dir;
    // Long enough that a copy needs more than one 4096-byte block and that independentReaders()
    // can seek to offset 10000 and still read 100 bytes.
    QByteArray m_archive = randomBytes(20000, 31);
    QByteArray m_readme = "read me";

    QString store(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    // Writes the content as an installer, reads it back and registers its
    // collections, the way start-up does.
    void registerContent(const QString &name, const Plan &plan)
    {
        // This QFile is closed and destroyed on return, while the tests read the resources later.
        // They rely on registered resources not needing this object to stay alive.
        QFile file(store(name, build(plan).bytes));
        openForReading(&file);
        // A fresh registry per call, so just the collections of this one file are passed on. They
        // are added to what the handler already holds.
        ResourceCollectionRegistry registry;
        BinaryContent::readContent(&file, nullptr, &registry, nullptr,
            BinaryContent::ExecutableMagic);
        BinaryFormatEngineHandler::instance()->registerCollections(registry.collections());
    }

    // "comp" with data.7z and readme.txt, "Other" with one.bin.
    void registerFixture()
    {
        Plan plan;
        plan.image = randomBytes(1000, 32);
        plan.collections = {
            { "comp", { { "data.7z", m_archive }, { "readme.txt", m_readme } } },
            { "Other", { { "one.bin", "1" } } },
        };
        registerContent(QStringLiteral("installer"), plan);
    }

private slots:
    void init()
    {
        // Clearing comes first. Otherwise additions from an earlier test, such as extra.7z in
        // "comp", would still turn up in the listings, and clearing after the fixture would leave
        // nothing to test.
        BinaryFormatEngineHandler::instance()->clear();
        registerFixture();
    }

    void paths_data()
    {
        // Two columns use null as a signal: null content means that opening must fail, and a null
        // baseName means that the handler must not create an engine at all.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QByteArray>("content"); // null: cannot be opened
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<QString>("pathName");

        QTest::newRow("resource") << "installer://comp/data.7z" << true << true << false
            << m_archive << "data.7z" << "installer://comp";
        // The trailing slash is ignored for the lookup and for splitting the name, but the full
        // path is still reported with it.
        QTest::newRow("trailing-slash") << "installer://comp/readme.txt/" << true << true << false
            << m_readme << "readme.txt" << "installer://comp";
        QTest::newRow("further-sections-ignored") << "installer://comp/readme.txt/x/y" << true
            << true << false << m_readme << "y" << "installer://comp/readme.txt/x";
        // The scheme matches in any case and is given back as it was written.
        QTest::newRow("scheme-in-capitals") << "INSTALLER://comp/readme.txt" << true << true
            << false << m_readme << "readme.txt" << "INSTALLER://comp";
        QTest::newRow("names-are-case-sensitive") << "installer://Comp/readme.txt" << false
            << false << false << QByteArray() << "readme.txt" << "installer://Comp";
        QTest::newRow("collection") << "installer://comp" << true << false << true << QByteArray()
            << "comp" << "installer:/";
        QTest::newRow("collection-trailing-slash") << "installer://comp/" << true << false << true
            << QByteArray() << "comp" << "installer:/";
        // A path with just a collection name counts as an existing directory even if no such
        // collection is registered. A missing resource, by contrast, does not exist.
        QTest::newRow("unregistered-collection") << "installer://nothing/" << true << false << true
            << QByteArray() << "nothing" << "installer:/";
        QTest::newRow("missing-resource") << "installer://comp/missing.7z" << false << false
            << false << QByteArray() << "missing.7z" << "installer://comp";
        QTest::newRow("missing-nested-path") << "installer://comp/missing/deeper/" << false
            << false << false << QByteArray() << "deeper" << "installer://comp/missing";
        QTest::newRow("missing-in-unregistered") << "installer://nothing/a.7z" << false << false
            << false << QByteArray() << "a.7z" << "installer://nothing";
        // The root is a directory that reports itself as not existing. Its expected names are
        // those of the text without both slashes: "installer:" has no slash left to split at, so
        // the path name is empty.
        QTest::newRow("root") << "installer://" << false << false << true << QByteArray()
            << "installer:" << "";
        QTest::newRow("other-scheme") << "resource://comp/data.7z" << false << false << false
            << QByteArray() << QString() << QString();
    }

    void paths()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(bool, isFile);
        QFETCH(bool, isDir);
        QFETCH(QByteArray, content);
        QFETCH(QString, baseName);
        QFETCH(QString, pathName);

        const QFileInfo info(path);
        QCOMPARE(info.exists(), exists);
        QCOMPARE(info.isFile(), isFile);
        QCOMPARE(info.isDir(), isDir);

        // create() hands over a raw pointer that the caller has to delete.
        std::unique_ptr<QAbstractFileEngine> engine(
            BinaryFormatEngineHandler::instance()->create(path));
        QCOMPARE(bool(engine), !baseName.isNull()); // other schemes are left to others
        if (engine) {
            QCOMPARE(engine->fileName(QAbstractFileEngine::DefaultName), path);
            QCOMPARE(engine->fileName(QAbstractFileEngine::AbsoluteName), path);
            QCOMPARE(engine->fileName(QAbstractFileEngine::BaseName), baseName);
            QCOMPARE(engine->fileName(QAbstractFileEngine::PathName), pathName);
            QCOMPARE(engine->fileName(QAbstractFileEngine::CanonicalPathName), pathName);
            QCOMPARE(engine->fileName(QAbstractFileEngine::LinkName), QString());
        }

        QFile file(path);
        QCOMPARE(file.open(QIODevice::ReadOnly), !content.isNull());
        if (!content.isNull()) {
            QCOMPARE(file.size(), qint64(content.size()));
            QCOMPARE(file.readAll(), content);
            // readAll() left the position at the end, so this also proves that seeking backwards
            // works. For "read me" the two bytes from offset 3 are "d" and a space.
            QVERIFY(file.seek(3));
            QCOMPARE(file.read(2), content.mid(3, 2));
            QFile writing(path);
            // A second QFile is used because the first one is still open. Just the end of the
            // message is compared, which leaves its beginning free to change.
            QVERIFY(!writing.open(QIODevice::ReadWrite));
            QVERIFY2(writing.errorString().endsWith(QLatin1String(" is read-only.")),
                qPrintable(writing.errorString()));
        }
    }

    void listing_data()
    {
        // The filters travel as a plain int and are turned back into QDir::Filters in listing().
        // Expected entries must be written in case-sensitive order, because the results are sorted
        // that way before comparing.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("filters");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::addColumn<QStringList>("entries");

        const int files = QDir::Files;
        const int dirs = QDir::Dirs | QDir::NoDotAndDotDot;
        const int all = QDir::AllEntries | QDir::NoDotAndDotDot;
        QTest::newRow("collection-files") << "installer://comp" << files << QStringList()
            << QStringList{ "data.7z", "readme.txt" };
        QTest::newRow("collection-with-slash") << "installer://comp/" << files << QStringList()
            << QStringList{ "data.7z", "readme.txt" };
        // Resources are files, so asking a collection for directories gives nothing.
        QTest::newRow("collection-dirs-only") << "installer://comp" << dirs << QStringList()
            << QStringList();
        // Name filters ignore case although looking up a resource does not: "*.7Z" finds data.7z,
        // while a path with "Comp" does not find "comp".
        QTest::newRow("wildcard-ignores-case") << "installer://comp" << files
            << QStringList{ "*.7Z" } << QStringList{ "data.7z" };
        // One matching pattern is enough: "read*" finds readme.txt and "*.zip" finds nothing.
        QTest::newRow("wildcards-any-of") << "installer://comp" << files
            << QStringList{ "read*", "*.zip" } << QStringList{ "readme.txt" };
        QTest::newRow("wildcard-matches-nothing") << "installer://comp" << files
            << QStringList{ "*.exe" } << QStringList();
        // "QResources" is not among the collections named in the fixture, but it is registered
        // along with them. Capitals sort before small letters, hence "comp" comes last.
        QTest::newRow("root-collections") << "installer://" << dirs << QStringList()
            << QStringList{ "Other", "QResources", "comp" };
        QTest::newRow("root-files-only") << "installer://" << files << QStringList()
            << QStringList();
        QTest::newRow("unregistered-collection") << "installer://nothing" << files
            << QStringList() << QStringList();
        // Listing the collection here would let a walk of the tree recurse
        // into the same names again and again.
        QTest::newRow("missing-name") << "installer://comp/missing" << all << QStringList()
            << QStringList();
        QTest::newRow("missing-nested-name") << "installer://comp/missing/deeper" << all
            << QStringList() << QStringList();
    }

    void listing()
    {
        QFETCH(QString, path);
        QFETCH(int, filters);
        QFETCH(QStringList, nameFilters);
        QFETCH(QStringList, entries);

        QDirIterator it(path, nameFilters, QDir::Filters(filters));
        QStringList iterated;
        while (it.hasNext()) {
            const QString filePath = it.next();
            // A listed path has to lead back to something that exists, so that callers can open or
            // enter what they were given.
            QVERIFY2(QFileInfo::exists(filePath), qPrintable(filePath));
            iterated.append(it.fileName());
        }
        iterated.sort(Qt::CaseSensitive);
        QCOMPARE(iterated, entries);

        // Asking the engine directly must give the same answer as the iterator. The engine is used
        // without a null check because all rows use the installer scheme.
        std::unique_ptr<QAbstractFileEngine> engine(
            BinaryFormatEngineHandler::instance()->create(path));
        QStringList listed = engine->entryList(QDir::Filters(filters), nameFilters);
        listed.sort(Qt::CaseSensitive);
        QCOMPARE(listed, entries);

        // QDir drops one trailing slash, which turns the bare scheme into
        // "installer:/": the root is only listed through an iterator.
        if (path == QLatin1String("installer://"))
            return;
        listed = QDir(path).entryList(nameFilters, QDir::Filters(filters));
        listed.sort(Qt::CaseSensitive);
        QCOMPARE(listed, entries);
    }

    void resourcePathListsNothing()
    {
        // Built by hand with an empty hash, so it is given none of the collections that init()
        // registered.
        BinaryFormatEngine engine(QHash<QByteArray, ResourceCollection>(),
            QStringLiteral("installer://comp/data.7z"));
        QVERIFY(engine.entryList(QDir::AllEntries, {}).isEmpty());
    }

    void registeringDownloadedFiles()
    {
        BinaryFormatEngineHandler *handler = BinaryFormatEngineHandler::instance();
        const QString first = store(QStringLiteral("first.7z"), "first");
        const QString second = store(QStringLiteral("second.7z"), "second");
        // No collection "fresh" exists yet; registering a file under it creates one.
        handler->registerFileResource(QStringLiteral("installer://fresh/a.7z"), first);
        // The trailing slash is not part of the resource name, which is why the file is later
        // found as b.7z.
        handler->registerFileResource(QStringLiteral("installer://fresh/b.7z/"), second);
        handler->registerFileResource(QStringLiteral("installer://comp/extra.7z"), second);

        QCOMPARE(QDir(QStringLiteral("installer://fresh")).entryList(QDir::Files),
            (QStringList{ "a.7z", "b.7z" }));
        QFile b(QStringLiteral("installer://fresh/b.7z"));
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), QByteArray("second"));
        // Added after the embedded ones, which stay.
        QCOMPARE(QDir(QStringLiteral("installer://comp")).entryList(QDir::Files, QDir::Unsorted),
            (QStringList{ "data.7z", "readme.txt", "extra.7z" }));

        handler->clear();
        // Checked with isFile() on a resource path, because the bare collection path would still
        // count as an existing directory after clearing.
        QVERIFY(!QFileInfo(QStringLiteral("installer://fresh/a.7z")).isFile());
        QVERIFY(QDir(QStringLiteral("installer://")).entryList(QDir::Dirs).isEmpty());
    }

    // Two files open on one path read independently of each other.
    void independentReaders()
    {
        QFile one(QStringLiteral("installer://comp/data.7z"));
        QFile two(QStringLiteral("installer://comp/data.7z"));
        QVERIFY(one.open(QIODevice::ReadOnly));
        QVERIFY(two.open(QIODevice::ReadOnly));
        // Moving the second reader to 10000 must not move the first, which goes on with bytes 0 to
        // 99 and then 100 to 199. A position shared through the resource would fail here.
        QVERIFY(two.seek(10000));
        QCOMPARE(one.read(100), m_archive.left(100));
        QCOMPARE(two.read(100), m_archive.mid(10000, 100));
        QCOMPARE(one.read(100), m_archive.mid(100, 100));
    }

    void copy()
    {
        const QString target = m_dir.filePath(QStringLiteral("copied.7z"));
        // QFile::copy() refuses to write to an existing target.
        QFile::remove(target);
        QVERIFY(QFile::copy(QStringLiteral("installer://comp/data.7z"), target));
        QFile copied(target);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), m_archive);

        // An existing file is left as it is.
        const QString existing = store(QStringLiteral("existing"), "keep");
        // The engine is called directly because QFile::copy() checks for an existing target itself
        // and would return before the engine's own check is reached.
        std::unique_ptr<QAbstractFileEngine> created(
            BinaryFormatEngineHandler::instance()->create(QStringLiteral("installer://comp/data.7z")));
        QVERIFY(!created->copy(existing));
        QFile kept(existing);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }

    // A copy that fails half way leaves no partial file, so a retry succeeds.
    void failedCopyRemovesPartialTarget()
    {
        QByteArray bytes = randomBytes(10000, 33);
        const QString source = store(QStringLiteral("download.7z"), bytes);
        BinaryFormatEngineHandler::instance()->registerFileResource(
            QStringLiteral("installer://dl/download.7z"), source);
        // The resource was registered with 10000 bytes and now finds 6000. The first block of 4096
        // is read in full, but just 1904 bytes remain for the second, so the copy stops with 4096
        // bytes done.
        QVERIFY(writeFile(source, bytes.left(6000))); // shrinks under the resource

        const QString target = m_dir.filePath(QStringLiteral("partial.7z"));
        std::unique_ptr<QAbstractFileEngine> engine(BinaryFormatEngineHandler::instance()
            ->create(QStringLiteral("installer://dl/download.7z")));
        QVERIFY(!engine->copy(target));
        QVERIFY2(!QFile::exists(target), "the partial copy was left behind");
        QVERIFY2(engine->errorString().contains(QLatin1String("Read failed after 4096 bytes")),
            qPrintable(engine->errorString()));
        // QFile::copy() can fall back to its own read and write loop when the engine's copy fails,
        // so that way must fail and clean up too.
        QVERIFY(!QFile::copy(QStringLiteral("installer://dl/download.7z"), target));
        QVERIFY(!QFile::exists(target));

        // Restoring the source is enough; the resource is not registered again. The copy below
        // would be refused if a partial target were still there.
        QVERIFY(writeFile(source, bytes));
        QVERIFY(QFile::copy(QStringLiteral("installer://dl/download.7z"), target));
        QFile copied(target);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), bytes);
    }

    // A real archive embedded in a collection comes back whole and still
    // tests good after the engine copied it out.
    void sevenZipArchiveThroughEngine()
    {
        if (!VnxTest::haveProgram(QStringLiteral("7zz")))
            QSKIP("7zz (package 7zip) is not installed");
        QTemporaryDir work;
        QDir(work.path()).mkpath(QStringLiteral("payload/sub"));
        QVERIFY(writeFile(work.filePath(QStringLiteral("payload/a.txt")), "alpha\n"));
        QVERIFY(writeFile(work.filePath(QStringLiteral("payload/sub/b.bin")),
            randomBytes(300000, 34)));
        QByteArray output;
        // Run inside the work folder, so the relative names archive.7z and payload resolve there.
        // An exit code of 0 means success.
        QCOMPARE(VnxTest::run(QStringLiteral("7zz"), { QStringLiteral("a"), QStringLiteral("-bd"),
            QStringLiteral("archive.7z"), QStringLiteral("payload") }, &output, work.path()), 0);
        QFile archive(work.filePath(QStringLiteral("archive.7z")));
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QByteArray archiveBytes = archive.readAll();

        Plan plan;
        plan.image = randomBytes(3000, 35);
        plan.meta = { "qres" };
        plan.collections = { { "component", { { "1.0.0content.7z", archiveBytes } } } };
        // Stored under another name than the fixture's file, which stays registered and must not
        // be overwritten while its resources are in use.
        registerContent(QStringLiteral("offline-installer"), plan);

        const QString path = QStringLiteral("installer://component/1.0.0content.7z");
        QFile embedded(path);
        QVERIFY(embedded.open(QIODevice::ReadOnly));
        QCOMPARE(embedded.readAll(), archiveBytes);
        embedded.close();

        const QString copied = work.filePath(QStringLiteral("copied.7z"));
        QVERIFY(QFile::copy(path, copied));
        // The program's own integrity test reads the copy from disk, a check that does not depend
        // on the engine's reading code.
        QCOMPARE(VnxTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), copied }, &output), 0);
    }
};

// The class with Q_OBJECT is declared in this source file, so the generated moc code has to be
// included below it. Without that include the meta-object functions would be missing at link time.
VNX_TEST_MAIN_CORE(tst_BinaryFormatEngine)
#include "tst_binaryformatengine.moc"
