#include "vnxtest.h"

#include "app/console.h"
#include "app/startup.h"
#include "app/varnixapp.h"

#include "foundation/binarycontent.h"
#include "foundation/resource.h"
#include "testfiles.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

namespace {

// Records what Console asks of the console, with the answers a test sets.
class RecordingConsoleHost : public ConsoleHost
{
public:
    // The three answers must be set before a Console is constructed on this host, as Console may
    // ask for them right away.
    bool outputRedirected = false;
    bool errorRedirected = false;
    bool parentConsole = false;
    QStringList calls;

    // The question itself is not recorded, so the expected lists do not fix how often or when
    // Console asks it. Any stream but StandardOutput gets the answer for the error stream.
    bool isRedirected(Stream stream) override
    {
        return stream == StandardOutput ? outputRedirected : errorRedirected;
    }
    // Recorded before answering, so a failed attempt shows in the list as well.
    bool attachToParentConsole() override
    {
        calls << QStringLiteral("attach");
        return parentConsole;
    }
    void createOwnConsole() override { calls << QStringLiteral("create"); }
    void redirect(Stream stream) override { calls << QLatin1String("redirect ") + name(stream); }
    void restore(Stream stream) override { calls << QLatin1String("restore ") + name(stream); }
    void pressEnter() override { calls << QStringLiteral("enter"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void detach() override { calls << QStringLiteral("detach"); }

private:
    static QString name(Stream stream) { return stream == StandardOutput ? "out" : "err"; }
};

} // namespace

class tst_AppSupport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data to fill the table, then runs the slot of the same name
    // once per row.
    void console_data()
    {
        QTest::addColumn<bool>("outputRedirected");
        QTest::addColumn<bool>("errorRedirected");
        QTest::addColumn<bool>("parentConsole");
        QTest::addColumn<QStringList>("calls");
        // The parent's console is there, so none is created and the run ends with "enter". The
        // streams are restored in the reverse order of their redirection, and detaching comes
        // last, once both are restored.
        QTest::newRow("from-a-prompt") << false << false << true << QStringList {
            "attach", "redirect out", "redirect err", "enter", "restore err", "restore out", "detach" };
        // The attempt to attach fails, so a console of its own is created, and "pause" takes the
        // place of "enter" before the streams are restored.
        QTest::newRow("from-the-desktop") << false << false << false << QStringList {
            "attach", "create", "redirect out", "redirect err", "pause", "restore err",
            "restore out", "detach" };
        // Redirected output is enough to leave out attaching, creating and detaching, although a
        // parent console exists. The error stream is still redirected and restored.
        QTest::newRow("output-to-a-file") << true << false << true << QStringList {
            "redirect err", "restore err" };
        QTest::newRow("both-redirected") << true << true << true << QStringList {};
        // The counterpart of the row above: output still needs the console, so it is attached,
        // while the error stream the user redirected is left alone.
        QTest::newRow("only-error-redirected") << false << true << true << QStringList {
            "attach", "redirect out", "enter", "restore out", "detach" };
    }

    void console()
    {
        QFETCH(bool, outputRedirected);
        QFETCH(bool, errorRedirected);
        QFETCH(bool, parentConsole);
        QFETCH(QStringList, calls);
        RecordingConsoleHost host;
        host.outputRedirected = outputRedirected;
        host.errorRedirected = errorRedirected;
        host.parentConsole = parentConsole;
        { Console console(&host); }
        // The Console in the block above is already destroyed here, so the list covers its
        // construction and its destruction. Comparing inside the block would miss the closing
        // calls.
        QCOMPARE(host.calls, calls);
    }

    void keyValue_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "a=b" << true << "a" << "b";
        // The first equals sign ends the key, so "a=b=c" gives "a" and "b=c". The next two rows
        // depend on the same rule.
        QTest::newRow("value-keeps-later-equals") << "a=b=c" << true << "a" << "b=c";
        QTest::newRow("url-with-query") << "Url=http://h/p?x=1&y=2" << true << "Url" << "http://h/p?x=1&y=2";
        QTest::newRow("base64-padding") << "Key=QUJDRA==" << true << "Key" << "QUJDRA==";
        // An empty value still counts as a split; a missing equals sign, as in the next row, does
        // not.
        QTest::newRow("empty-value") << "k=" << true << "k" << "";
        QTest::newRow("no-equals-ignored") << "word" << false << "" << "";
    }

    void keyValue()
    {
        QFETCH(QString, argument);
        QFETCH(bool, split);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QString splitKey;
        QString splitValue;
        QCOMPARE(Startup::splitKeyValue(argument, &splitKey, &splitValue), split);
        // Without a split the key and value columns are mere placeholders, so the outputs are not
        // compared.
        if (split) {
            QCOMPARE(splitKey, key);
            QCOMPARE(splitValue, value);
        }
    }

    void loggableArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("logged");
        // The part after the socket name is the key and gets masked; the socket name stays
        // readable in the log.
        QTest::newRow("client-key-separate") << QStringList { "prog", "--startclient", "sock,secret" }
                                             << QStringList { "prog", "--startclient", "sock,****" };
        QTest::newRow("client-key-inline") << QStringList { "prog", "-startclient=sock,secret" }
                                           << QStringList { "prog", "-startclient=sock,****" };
        // With a single part there is no key, so nothing may be masked.
        QTest::newRow("client-without-key") << QStringList { "prog", "--startclient", "sock" }
                                            << QStringList { "prog", "--startclient", "sock" };
        // The server's value has a mode in front, so here the third part is masked:
        // "DEBUG,sock,secret" becomes "DEBUG,sock,****".
        QTest::newRow("server-key") << QStringList { "prog", "--startserver", "DEBUG,sock,secret" }
                                    << QStringList { "prog", "--startserver", "DEBUG,sock,****" };
        // Each URL of the comma-separated list is handled by itself: the first loses "user:pw@",
        // the file URL has no account and stays as it is.
        QTest::newRow("repository-user-info")
            << QStringList { "prog", "--addRepository", "https://user:pw@host/repo,file:///r" }
            << QStringList { "prog", "--addRepository", "https://host/repo,file:///r" };
        // URLs are also cleaned after an inline option and in a key=value argument that is no
        // option at all.
        QTest::newRow("inline-and-key-value-urls")
            << QStringList { "prog", "--setTempRepository=ftp://u:p@h/x", "Url=http://a:b@h/" }
            << QStringList { "prog", "--setTempRepository=ftp://h/x", "Url=http://h/" };
        QTest::newRow("plain-arguments-unchanged") << QStringList { "prog", "--verbose", "a=b" }
                                                   << QStringList { "prog", "--verbose", "a=b" };
    }

    void loggableArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, logged);
        QCOMPARE(Startup::loggableArguments(arguments), logged);
    }

    void repositoriesDropEmptyParts()
    {
        // A lone comma separates two empty parts, and the result is an empty list, not a list of
        // empty strings.
        QCOMPARE(Startup::repositories(QStringLiteral(",")), QStringList());
        QCOMPARE(Startup::repositories(QStringLiteral("file:///a,,http://b/")),
            (QStringList { "file:///a", "http://b/" }));
    }

    void datFile_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("dataFile"); // empty: not a maintenance tool
        QTest::newRow("tool") << "maintenancetool" << BinaryContent::UninstallerMarker
                              << "maintenancetool.dat";
        // The ending is appended, not exchanged for what follows the last dot; otherwise
        // "My.Tool.1" would lead to "My.Tool.dat".
        QTest::newRow("tool-name-with-dots") << "My.Tool.1" << BinaryContent::UninstallerMarker
                                             << "My.Tool.1.dat";
        QTest::newRow("installer") << "setup" << BinaryContent::InstallerMarker << "";
        QTest::newRow("updater-marker") << "tool" << BinaryContent::UpdaterMarker << "";
    }

    void datFile()
    {
        QFETCH(QString, fileName);
        QFETCH(qint64, marker);
        QFETCH(QString, dataFile);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Filler in place of a real executable; the trailer written behind it carries the marker
        // that datFile has to find.
        file.write(QByteArray(4096, 'x'));
        BinaryContent::writeMinimalTrailer(&file, marker);
        // Closing writes out buffered bytes; datFile is given the path and would otherwise see an
        // incomplete file.
        file.close();
        // An empty name is not passed to filePath, which would return the folder's path instead of
        // an empty string.
        QCOMPARE(AppSupport::datFile(path), dataFile.isEmpty() ? QString() : dir.filePath(dataFile));
    }

    void datFileOfAPlainFileFails()
    {
        QTemporaryDir dir;
        // A file without a trailer and a missing file both throw. An empty result is thus kept for
        // readable programs that are not maintenance tools.
        QVERIFY(VnxTest::writeTestFile(dir.filePath("plain"), QByteArray(1000, 'p')));
        QVERIFY_EXCEPTION_THROWN(AppSupport::datFile(dir.filePath("plain")), Varnix::Error);
        QVERIFY_EXCEPTION_THROWN(AppSupport::datFile(dir.filePath("missing")), Varnix::Error);
    }

    // A tool reads its data file where there is one, and the content
    // appended to itself where there is none.
    void programContentOfATool_data()
    {
        QTest::addColumn<bool>("dataFile");
        QTest::newRow("data-file") << true;
        QTest::newRow("appended") << false;
    }

    void programContentOfATool()
    {
        QFETCH(bool, dataFile);
        QTemporaryDir dir;
        const QString tool = dir.filePath(QStringLiteral("tool"));
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        // Written in both rows, so the program bears the maintenance tool's marker even when its
        // operations lie in the data file.
        BinaryContent::writeMinimalTrailer(&file, BinaryContent::UninstallerMarker);
        const QList<StoredOperation> appended { { QStringLiteral("Appended"), QStringLiteral("<a/>") } };
        // The content goes behind the minimal trailer in the same open file, and is finished with
        // the executable's magic; the data file below ends with its own.
        if (!dataFile) {
            BinaryContentWriter writer(&file);
            writer.writeOperations(appended);
            writer.finish(BinaryContent::UninstallerMarker, BinaryContent::ExecutableMagic);
        }
        file.close();
        if (dataFile) {
            // The data file is named after the tool plus ".dat". It is closed on leaving this
            // block, so it is complete before the content is read.
            QFile data(dir.filePath(QStringLiteral("tool.dat")));
            QVERIFY(data.open(QIODevice::WriteOnly));
            BinaryContentWriter writer(&data);
            writer.writeOperations({ { QStringLiteral("FromDataFile"), QStringLiteral("<d/>") } });
            writer.finish(BinaryContent::UninstallerMarker, BinaryContent::DataFileMagic);
        }
        const AppSupport::ProgramContent content = AppSupport::readProgramContent(tool);
        QCOMPARE(content.marker, BinaryContent::UninstallerMarker);
        QCOMPARE(content.operations.size(), 1);
        // The two sources use different operation names, so the name tells which one was read.
        QCOMPARE(content.operations.first().name,
            dataFile ? QStringLiteral("FromDataFile") : QStringLiteral("Appended"));
    }

    // Non-empty resources are registered under :/metadata and live as long
    // as their registration; empty ones and unreadable ones are skipped.
    void metaResources()
    {
        if (!VnxTest::haveProgram(QStringLiteral("rcc")))
            QSKIP("rcc (package qtbase5-dev-tools) is not installed");
        QTemporaryDir dir;
        const QString bundle = VnxTest::buildResourceBundle(QStringLiteral("/"),
            { { QStringLiteral("installer-config/config.xml"), QByteArray("<Installer/>") } });
        QVERIFY(!bundle.isEmpty());
        QVERIFY(VnxTest::writeTestFile(dir.filePath("empty"), QByteArray()));

        ResourceCollection collection("QResources");
        collection.appendResource(QSharedPointer<Resource>::create(dir.filePath("empty")));
        collection.appendResource(QSharedPointer<Resource>::create(dir.filePath("missing")));
        auto open = QSharedPointer<Resource>::create(bundle);
        // Opened beforehand, unlike the other two, to check that registration neither closes the
        // device nor relies on its position.
        QVERIFY(open->open(QIODevice::ReadOnly));
        open->seek(5); // read from the start whatever the position
        collection.appendResource(open);

        // The returned list must be kept until the end, since it is what unregistering takes.
        const QList<QByteArray> registered = AppSupport::registerMetaResources(collection);
        // Three resources went in; the empty and the missing one add no entry and throw nothing.
        QCOMPARE(registered.size(), 1);
        QVERIFY2(open->isOpen(), "a device that was open stays open");
        QCOMPARE(VnxTest::fileContents(QStringLiteral(":/metadata/installer-config/config.xml")),
            QByteArray("<Installer/>"));
        AppSupport::unregisterMetaResources(registered);
        QVERIFY(!QFileInfo::exists(QStringLiteral(":/metadata/installer-config/config.xml")));
    }

    void exceptionInAnEventHandlerIsFatal_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("system-error-logs-its-message") << "error"
            << "Fatal: Exception thrown: the message of the error";
        QTest::newRow("standard-exception") << "std"
            << "Fatal: Exception thrown: what the standard exception says";
        // A thrown int carries no message, so the log falls back to a fixed line.
        QTest::newRow("anything-else") << "other" << "Fatal: Unknown exception caught.";
    }

    void exceptionInAnEventHandlerIsFatal()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        QProcess process;
        // A separate process is needed because the expected outcome is a crash, which would end
        // the test program too. The kind becomes the helper's first argument and selects what it
        // throws.
        process.start(VnxTest::helperPath(QStringLiteral("notify")), { kind });
        QVERIFY(process.waitForFinished(60000));
        // An ordinary exit, even with a non-zero code, would be reported as NormalExit and fail
        // here.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        const QString output = QString::fromLocal8Bit(process.readAllStandardError());
        // The line is searched for rather than compared, as the process may print more around it.
        QVERIFY2(output.contains(line), qPrintable(output));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
};

VNX_TEST_MAIN_CORE(tst_AppSupport)
#include "tst_appsupport.moc"
