/*
 * Starts the built program as a child process with chosen arguments and checks what its caller can
 * see: exit code, standard output and standard error. The data-driven tests go through one helper
 * that waits for the process to end, and match the output against a pattern from the row. The two
 * server tests hold a process of their own, since a server that started well does not exit; they
 * take its socket file in the temporary folder as the sign that it is up. The class keeps no
 * fields, so no test relies on a result of another.
 */
#include "vnxtest.h"

#include "foundation/loggingutils.h"
#include "remote/protocol.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

// The executable's options and exit codes, through the built program.
class tst_CommandLine : public QObject
{
    Q_OBJECT

    struct Result
    {
        // Stays -1 when the program did not start, crashed or ran out of time. The tests expect 0
        // or 1, so such a run fails the comparison of exit codes.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Blocks for up to 60 seconds. On a timeout the output is left out of the result, and the
    // QProcess destructor kills the process that still runs.
    static Result runProgram(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral(VNX_PROGRAM), arguments);
        // The program sees the end of its standard input at once. The row that passes "-" as the
        // key needs this: a program waiting for a line would hang until the timeout.
        process.closeWriteChannel();
        Result result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

private slots:
    void informational_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");   // a pattern the output matches
        QTest::addColumn<QString>("err");   // the whole standard error
        // The help spans many lines, so the pattern works only with the dot matching line breaks,
        // which informational() switches on. Without the multiline option, ^ stands for the start
        // of the whole output.
        const QString help = QStringLiteral("^Usage: .*Displays this help\\.");
        // Anchored at both ends, so help text before or after the three version lines fails the
        // match.
        const QString version = QStringLiteral(
            "^VNX Version: \"1\\.0\\.0\"\nBuild date: \"[A-Z][a-z]{2} \\d{1,2} \\d{4}\"\n"
            "Varnix SHA1: \"[0-9a-f]{40}\"\n$");

        QTest::newRow("-h") << QStringList { "-h" } << 0 << help << "";
        QTest::newRow("-?") << QStringList { "-?" } << 0 << help << "";
        QTest::newRow("--help") << QStringList { "--help" } << 0 << help << "";
        QTest::newRow("version") << QStringList { "--version" } << 0 << version << "";
        QTest::newRow("version-wins-over-help") << QStringList { "--help", "--version" } << 0
                                                << version << "";
        QTest::newRow("framework-version") << QStringList { "--framework-version" } << 0
                                           << "^1\\.0\\.0\n$" << "";
        QTest::newRow("framework-version-with-help") << QStringList { "--framework-version", "-h" }
                                                     << 0 << "^1\\.0\\.0\n$" << "";
        // The message follows the order of the help table, not of the command line:
        // --manage-packages is given first here, yet updater is named first.
        QTest::newRow("exclusive-pair") << QStringList { "--manage-packages", "--updater" } << 1
            << help << "The following options are mutually exclusive: updater, manage-packages.\n";
        // Asking for help turns the exit code from 1 to 0, but the complaint about the pair still
        // goes to standard error.
        QTest::newRow("exclusive-pair-with-help")
            << QStringList { "--updater", "--manage-packages", "--help" } << 0 << help
            << "The following options are mutually exclusive: updater, manage-packages.\n";
        QTest::newRow("exclusive-three") << QStringList { "--updater", "--checkupdates", "--manage-packages" }
            << 1 << help
            << "The following options are mutually exclusive: checkupdates, updater, manage-packages.\n";

        const QString refused = QStringLiteral("Wrong argument(s) for option --startserver.\n");
        QTest::newRow("server-production-empty-part-drops-the-key")
            << QStringList { "--startserver", "PRODUCTION,,key" } << 1 << help << refused;
        // In production mode a key written out as the third part is refused; the server test at
        // the end passes "-" there and sends the key through standard input.
        QTest::newRow("server-production-key-on-the-command-line")
            << QStringList { "--startserver", "PRODUCTION,socket,secretkey" } << 1 << help << refused;
        QTest::newRow("server-production-without-socket")
            << QStringList { "--startserver", "production" } << 1 << help << refused;
        QTest::newRow("server-unknown-mode") << QStringList { "--startserver", "TEST,a,b" } << 1
                                             << help << refused;
        QTest::newRow("server-no-mode") << QStringList { "--startserver", "," } << 1 << help << refused;
        // The key would come on standard input, which is closed here.
        QTest::newRow("server-production-no-key-on-input")
            << QStringList { "--startserver", "PRODUCTION,socket,-" } << 1 << help << refused;
    }

    void informational()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Result result = runProgram(arguments);
        QCOMPARE(result.exitCode, exitCode);
        const QString output = QString::fromLocal8Bit(result.out);
        QVERIFY2(QRegularExpression(out, QRegularExpression::DotMatchesEverythingOption)
                     .match(output).hasMatch(), qPrintable(output));
        QCOMPARE(QString::fromLocal8Bit(result.err), err);
    }

    // Every option, in the order of the table, with its value name.
    void helpListsTheTableInOrder()
    {
        // A failed run yields empty text, so the first search below reports it.
        const QString help = QString::fromLocal8Bit(runProgram({ QStringLiteral("--help") }).out);
        const QStringList expected {
            "-?, -h, --help", "--version", "--framework-version", "-v, --verbose", "--proxy",
            "--script <file>", "--checkupdates", "--silentUpdate", "--updater", "--manage-packages",
            "--no-force-installations", "--show-virtual-components", "--logging-rules <rules>",
            "--create-local-repository", "--addRepository <URI,...>", "--addTempRepository <URI,...>",
            "--setTempRepository <URI,...>", "--startserver <mode,socketname,key>",
            "--startclient <socketname,key>", "Key=Value"
        };
        // Each search starts behind the previous match, so an entry that stands too early counts
        // as missing. If "-?, -h, --help" (14 characters) is found at 20, "--version" is searched
        // from 34.
        int from = 0;
        for (const QString &entry : expected) {
            const int at = help.indexOf(entry, from);
            QVERIFY2(at >= 0, qPrintable(entry + QLatin1String(" missing or out of order in\n") + help));
            from = at + entry.size();
        }
        // The logging categories close the logging-rules text, one per line.
        QVERIFY(help.indexOf(QLatin1String("vnx.componentChecker")) < help.indexOf(QLatin1String("vnx.resources")));
        QVERIFY(help.indexOf(QLatin1String("vnx.resources")) < help.indexOf(QLatin1String("vnx.translations")));
        QVERIFY2(help.contains(QLatin1String("omitted.Note: The server will not")), qPrintable(help));
    }

    // A plain build carries no binary content, so start-up stops at
    // reading it: the options before that are applied first.
    void normalStartWithoutContent_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("err");
        // Unknown options are gathered in one line without their dashes, and the start goes on: .+
        // demands a further message after that line.
        QTest::newRow("unknown-option-goes-on") << QStringList { "--foo", "--bar" }
                                                << "^Unknown option: foo, bar\n.+";
        // The lookahead demands some error text that does not begin with a complaint about an
        // unknown option.
        QTest::newRow("checkupdates") << QStringList { "--checkupdates" } << "^(?!Unknown).+";
        QTest::newRow("verbose") << QStringList { "--verbose" } << ".+";
    }

    void normalStartWithoutContent()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, err);
        const Result result = runProgram(arguments);
        QCOMPARE(result.exitCode, 1);
        const QString error = QString::fromLocal8Bit(result.err);
        QVERIFY2(QRegularExpression(err, QRegularExpression::DotMatchesEverythingOption)
                     .match(error).hasMatch(), qPrintable(error));
        // The version lines come before the wizard's road only.
        const bool verbose = arguments.contains(QLatin1String("--verbose"));
        // Checks both ways: the version lines open the output with --verbose and must not open it
        // without. The count below catches a second printing.
        QCOMPARE(result.out.startsWith("VNX Version: "), verbose);
        if (verbose)
            QCOMPARE(result.out.count("VNX Version: "), 1);
    }

    void debugServerListensOnItsDefaultName()
    {
        const QString socket = QDir::tempPath() + QLatin1String("/vnx_srv");
        // A socket file left by an earlier run would satisfy the wait below before this server has
        // done anything.
        QFile::remove(socket);
        QProcess server;
        server.start(QStringLiteral(VNX_PROGRAM), { QStringLiteral("--startserver"), QStringLiteral("debug") });
        QVERIFY(server.waitForStarted());
        // The test macros return from the function when they fail; the guard ends the server on
        // those paths too.
        auto stop = qScopeGuard([&server] { server.kill(); server.waitForFinished(); });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        // The file alone is not enough, since it can outlast a server that died right after making
        // it.
        QCOMPARE(server.state(), QProcess::Running);
    }

    void productionServerTakesItsKeyFromInput()
    {
        const QString name = QStringLiteral("vnx_production_test");
        const QString socket = QDir::tempPath() + QLatin1Char('/') + name;
        QProcess server;
        server.start(QStringLiteral(VNX_PROGRAM),
            { QStringLiteral("--startserver"), QStringLiteral("PRODUCTION,%1,-").arg(name) });
        QVERIFY(server.waitForStarted());
        auto stop = qScopeGuard([&server] { server.kill(); server.waitForFinished(); });
        // The write channel stays open, so it is the line break, not the end of input, that tells
        // the server the key is complete.
        server.write(Varnix::Protocol::generateAuthorizationKey().toUtf8() + '\n');
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        QCOMPARE(server.state(), QProcess::Running);
    }
};

VNX_TEST_MAIN_CORE(tst_CommandLine)
#include "tst_commandline.moc"
