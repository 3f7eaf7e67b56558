#include "vnxtest.h"

#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"
#include "testservers.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

using VnxTest::Manifest;
using VnxTest::ProgramResult;
using VnxTest::Sandbox;
namespace Sample = VnxTest::Sample;

// The built installer against repositories that try to make it write where
// it must not: each run is refused with a text that says what was refused,
// and leaves its home, a folder beside the target and the folder above the
// home exactly as they were. Repositories that only add each other settle.
class tst_Hostile : public QObject
{
    Q_OBJECT

public:
    enum class Layout {
        Sample,           // the sample repository as it stands
        PackageName,      // one more package whose name climbs out
        PackageVersion,   // a version that climbs out
        ArchiveName,      // an archive name that climbs out
        MetaEntry,        // a meta archive item that climbs out
        ScriptName,       // a script name that climbs out
        LicenceFile,      // a licence file name that climbs out
        RelativeLink,     // an archive link to ../Canary, then a file under it
        AbsoluteLink,     // the same with the canary's absolute path
        NoApplicationName, // an Updates.xml that names no application
        ReplacingEachOther, // two repositories that replace each other
        AddingEachOther   // two repositories that add each other
    };
    Q_ENUM(Layout)

private:
    // Serves the repository's files; the first part of a path chooses how
    // misbehaving the answer is, the rest names a file of "repo". (No two
    // slashes in a row: moc takes them for a comment even in this text.)
    static QString handler()
    {
        return QStringLiteral(R"PY(
class Handler(Base):
    def do_GET(self):
        mode, _, rest = self.path.lstrip("/").partition("/")
        name = rest.split("?")[0]
        if mode == "self":
            return self.reply(302, headers={"Location": self.path})
        if mode in ("ping", "pong"):
            other = "pong" if mode == "ping" else "ping"
            return self.reply(302, headers={"Location": "/" + other + "/" + rest})
        if mode.startswith("chain"):
            step = int(mode[5:] or "0") + 1
            return self.reply(302, headers={"Location": "/chain%d/%s" % (step, rest)})
        if mode == "archiveloop" and name.endswith("content.7z"):
            return self.reply(302, headers={"Location": self.path})
        if mode == "tofile" or (mode == "archivetofile" and name.endswith("content.7z")):
            return self.reply(302, headers={"Location": "file:" + "/" * 3 + "etc/passwd"})
        if mode in ("error200", "error404") and name == "Updates.xml":
            body = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NoSuchKey</Code>'
                    b'<Message>The key does not exist.</Message><Key>repo/Updates.xml</Key></Error>')
            return self.reply(200 if mode == "error200" else 404, body, {"Content-Type": "application/xml"})
        if mode != "repo" and mode not in ("a", "b"):
            self.path = "/repo/" + rest
        super().do_GET()
)PY");
    }

    // A 7z archive whose first item is a link to linkTarget and whose second
    // is a file under that link.
    static QString writeLinkArchive(const QString &path, const QString &linkTarget)
    {
        struct archive *a = archive_write_new();
        archive_write_set_format_7zip(a);
        if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
            archive_write_free(a);
            return QStringLiteral("cannot create %1").arg(path);
        }
        struct archive_entry *link = archive_entry_new();
        archive_entry_set_pathname(link, "escape");
        archive_entry_set_filetype(link, AE_IFLNK);
        archive_entry_set_perm(link, 0777);
        archive_entry_set_symlink(link, QFile::encodeName(linkTarget).constData());
        archive_write_header(a, link);
        archive_entry_free(link);
        const QByteArray content("written through the link\n");
        struct archive_entry *file = archive_entry_new();
        archive_entry_set_pathname(file, "escape/escaped.txt");
        archive_entry_set_filetype(file, AE_IFREG);
        archive_entry_set_perm(file, 0644);
        archive_entry_set_size(file, content.size());
        archive_write_header(a, file);
        archive_write_data(a, content.constData(), size_t(content.size()));
        archive_entry_free(file);
        const bool ok = archive_write_close(a) == ARCHIVE_OK;
        archive_write_free(a);
        return ok ? QString() : QStringLiteral("cannot write %1").arg(path);
    }

    // The sample's click-through. A refused repository leaves the wizard on
    // its first page with the error shown, waiting for a person to quit; the
    // script quits for them.
    static QByteArray controlScript()
    {
        return Sample::installScript() + QByteArrayLiteral(
            "installer.statusChanged.connect(function(status) {\n"
            "    if (status == Varnix.Failure\n"
            "            && gui.currentPageWidget().objectName == \"IntroductionPage\")\n"
            "        gui.rejectWithoutPrompt(); });\n");
    }

    // Assembles the sample installer for the repository at url and runs it
    // verbose, so that its log says what it did.
    static ProgramResult install(const Sandbox &sandbox, const QString &url)
    {
        QTemporaryDir work;
        const QString installer = work.filePath(QStringLiteral("installer"));
        VnxTest::InstallerDescription description;
        description.configFiles.insert(QStringLiteral("config.xml"), Sample::configXml(sandbox.target(), url));
        description.configFiles.insert(QStringLiteral("controlscript.qs"), controlScript());
        const QString failure = VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), installer, description);
        if (!failure.isEmpty()) {
            ProgramResult result;
            result.err = failure.toUtf8();
            return result;
        }
        return VnxTest::runInSandbox(sandbox, installer, { QStringLiteral("-v") }, 120000);
    }

    // The end of what a run printed says why it failed.
    static QByteArray shown(const ProgramResult &result)
    {
        return "exit code " + QByteArray::number(result.exitCode) + ":\n" + (result.err + result.out).right(800);
    }

    // Lays out the served files for one row; empty on success.
    static QString serve(Layout layout, const QString &root, const Sandbox &sandbox,
        const VnxTest::PythonHttpServer &server)
    {
        VnxTest::TestRepository repository = Sample::repository();
        VnxTest::TestPackage &app = repository.packages[0];
        switch (layout) {
        case Layout::Sample:
        case Layout::RelativeLink:
        case Layout::AbsoluteLink:
        case Layout::NoApplicationName:
            break;
        case Layout::PackageName: {
            VnxTest::TestPackage escaped;
            escaped.name = QStringLiteral("../escaped");
            escaped.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
            escaped.archives.insert(QStringLiteral("escaped.7z"),
                { { QStringLiteral("escaped.txt"), QByteArray("escaped\n") } });
            repository.packages.append(escaped);
            break;
        }
        case Layout::PackageVersion:
            repository.packages[1].version = QStringLiteral("../1.0.0");
            break;
        case Layout::ArchiveName:
            app.values.insert(QStringLiteral("DownloadableArchives"),
                QStringLiteral("../../../../escaped.7z"));
            break;
        case Layout::MetaEntry:
            app.metaFiles.insert(QStringLiteral("../../../../escaped.txt"), QByteArray("escaped\n"));
            break;
        case Layout::LicenceFile:
            app.licenses.insert(QStringLiteral("Licence"), QStringLiteral("../../../../above.txt"));
            break;
        case Layout::ScriptName:
            app.metaFiles.insert(QStringLiteral("installscript.qs"), QByteArray("function Component() {}\n"));
            app.script = QStringLiteral("../sample.app/installscript.qs");
            break;
        case Layout::ReplacingEachOther:
        case Layout::AddingEachOther: {
            const auto update = [&](const QString &from, const QString &to) {
                const QString entry = layout == Layout::ReplacingEachOther
                    ? QStringLiteral("action=\"replace\" oldUrl=\"%1\" newUrl=\"%2\"")
                          .arg(server.url(from).toString(), server.url(to).toString())
                    : QStringLiteral("action=\"add\" url=\"%1\"").arg(server.url(to).toString());
                return QStringLiteral("<RepositoryUpdate><Repository %1 displayname=\"%2\"/>"
                    "</RepositoryUpdate>").arg(entry, to);
            };
            repository.extraXml = update(QStringLiteral("a"), QStringLiteral("b"));
            QString error = VnxTest::writeRepository(root + QLatin1String("/a"), repository);
            repository.extraXml = update(QStringLiteral("b"), QStringLiteral("a"));
            if (error.isEmpty())
                error = VnxTest::writeRepository(root + QLatin1String("/b"), repository);
            return error;
        }
        }
        const QString directory = root + QLatin1String("/repo");
        QString error = VnxTest::writeRepository(directory, repository);
        if (error.isEmpty() && layout == Layout::NoApplicationName) {
            const QString updates = directory + QLatin1String("/Updates.xml");
            QByteArray xml = VnxTest::fileContents(updates);
            xml.replace("<ApplicationName>Sample</ApplicationName>", "");
            if (!VnxTest::writeTestFile(updates, xml))
                error = QStringLiteral("cannot rewrite %1").arg(updates);
        }
        if (!error.isEmpty() || (layout != Layout::RelativeLink && layout != Layout::AbsoluteLink))
            return error;
        const QString archive = directory + QLatin1String("/sample.app/1.0.0content.7z");
        error = writeLinkArchive(archive, layout == Layout::RelativeLink ? QStringLiteral("../Canary")
                                                                          : sandbox.home() + QLatin1String("/Canary"));
        if (error.isEmpty() && !VnxTest::writeTestFile(archive + QLatin1String(".sha1"), VnxTest::sha1Hex(archive)))
            error = QStringLiteral("cannot write the digest of %1").arg(archive);
        return error;
    }

private slots:
    void initTestCase()
    {
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
    }

    void refused_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("path");     // of the repository on the server
        QTest::addColumn<QString>("expected"); // in what the run printed

        QTest::newRow("package name with ../") << Layout::PackageName << QStringLiteral("repo")
            << QStringLiteral("Refusing package '../escaped' version '1.0.0'");
        QTest::newRow("package version with ../") << Layout::PackageVersion << QStringLiteral("repo")
            << QStringLiteral("Refusing package 'sample.examples' version '../1.0.0'");
        QTest::newRow("archive name with ../") << Layout::ArchiveName << QStringLiteral("repo")
            << QStringLiteral("Invalid archive name: installer://sample.app/1.0.0../../../../escaped.7z");
        QTest::newRow("meta archive item with ../") << Layout::MetaEntry << QStringLiteral("repo")
            << QStringLiteral("its path leads outside the target directory");
        QTest::newRow("script name with ../") << Layout::ScriptName << QStringLiteral("repo")
            << QStringLiteral("which is not a plain file name");
        QTest::newRow("licence file name with ../") << Layout::LicenceFile << QStringLiteral("repo")
            << QStringLiteral("names the file \"../../../../above.txt\", which is not a plain file name");
        QTest::newRow("archive writes through a relative link") << Layout::RelativeLink
            << QStringLiteral("repo")
            << QStringLiteral("Refusing the symbolic link escape: its target ../Canary leads outside");
        QTest::newRow("archive writes through an absolute link") << Layout::AbsoluteLink
            << QStringLiteral("repo") << QStringLiteral("Refusing the symbolic link escape: its target /");
        QTest::newRow("Updates.xml redirects to itself") << Layout::Sample << QStringLiteral("self")
            << QStringLiteral("Redirect loop detected");
        QTest::newRow("Updates.xml redirects between two places") << Layout::Sample
            << QStringLiteral("ping") << QStringLiteral("Redirect loop detected");
        QTest::newRow("Updates.xml redirects without end") << Layout::Sample << QStringLiteral("chain")
            << QStringLiteral("Too many redirects");
        QTest::newRow("archive redirects to itself") << Layout::Sample << QStringLiteral("archiveloop")
            << QStringLiteral("Redirect loop at");
        QTest::newRow("Updates.xml redirects to a local file") << Layout::Sample << QStringLiteral("tofile")
            << QStringLiteral("to 'file:///etc/passwd' refused.");
        QTest::newRow("archive redirects to a local file") << Layout::Sample
            << QStringLiteral("archivetofile")
            << QStringLiteral("Redirect to file:///etc/passwd refused: only http, https and ftp targets");
        QTest::newRow("XML error body with 200") << Layout::Sample << QStringLiteral("error200")
            << QStringLiteral("Error: root element Error unexpected, should be Updates.");
        QTest::newRow("XML error body with 404") << Layout::Sample << QStringLiteral("error404")
            << QStringLiteral("server replied: Not Found");
        QTest::newRow("Updates.xml names no application") << Layout::NoApplicationName
            << QStringLiteral("repo")
            << QStringLiteral("Could not retrieve remote tree: Updates.xml contains invalid content: "
                              "ApplicationName element is missing.");
        QTest::newRow("repositories replace each other") << Layout::ReplacingEachOther
            << QStringLiteral("a") << QStringLiteral("The repositories keep updating each other");
    }

    void refused()
    {
        QFETCH(Layout, layout);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        VnxTest::PythonHttpServer server;
        QVERIFY2(server.start(handler()), qPrintable(server.errorText()));

        // The folder above the home holds a file of its own; a folder
        // beside the target is what a link or a ../ would reach first.
        QTemporaryDir above;
        QVERIFY(VnxTest::writeTestFile(above.filePath(QStringLiteral("above.txt")), "above\n"));
        Sandbox sandbox(above.path());
        const QString canary = sandbox.home() + QLatin1String("/Canary");
        QVERIFY(VnxTest::writeTestFile(canary + QLatin1String("/canary.txt"), "canary\n"));
        QCOMPARE(serve(layout, server.directory() + QLatin1String("/root"), sandbox, server), QString());
        const Manifest before = VnxTest::manifest(sandbox.root());
        const Manifest aboveBefore = VnxTest::manifest(above.path(), sandbox.root());
        const Manifest canaryBefore = VnxTest::manifest(canary);

        const ProgramResult result = install(sandbox, server.url(path).toString());
        QVERIFY2(result.exitCode > 0, shown(result).constData());
        QVERIFY2((result.err + result.out).contains(expected.toUtf8()), shown(result).constData());

        QCOMPARE(VnxTest::manifestChanges(canaryBefore, VnxTest::manifest(canary)), QStringList());
        QCOMPARE(VnxTest::manifestChanges(aboveBefore, VnxTest::manifest(above.path(), sandbox.root())),
            QStringList());
        QCOMPARE(VnxTest::manifestChanges(before, VnxTest::manifest(sandbox.root())), QStringList());
    }

    // Repositories that add each other settle once each one is known: the
    // installation ends and installs the sample.
    void addingEachOther()
    {
        VnxTest::PythonHttpServer server;
        QVERIFY2(server.start(handler()), qPrintable(server.errorText()));
        Sandbox sandbox;
        QCOMPARE(serve(Layout::AddingEachOther, server.directory() + QLatin1String("/root"), sandbox, server),
            QString());
        const Manifest before = sandbox.outside();
        const ProgramResult result = install(sandbox, server.url(QStringLiteral("a")).toString());
        QVERIFY2(result.exitCode == 0, shown(result).constData());
        QVERIFY2(result.err.contains("Repository to add: \"b\""), shown(result).constData());
        for (const QString &file : Sample::installedFiles())
            QVERIFY2(QFileInfo::exists(sandbox.target() + QLatin1Char('/') + file), qPrintable(file));
        const QStringList forbidden = sandbox.forbiddenChanges(before);
        QVERIFY2(forbidden.isEmpty(), qPrintable(forbidden.join(QLatin1String(", "))));
    }
};

VNX_TEST_MAIN_CORE(tst_Hostile)
#include "tst_hostile.moc"
