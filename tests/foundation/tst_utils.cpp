#include "foundation/plainfilename.h"
#include "foundation/selfrestarter.h"
#include "foundation/utils.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <cstring>

using namespace Varnix;

namespace {

QJsonObject readReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList reportArguments(const QJsonObject &report)
{
    QStringList result;
    const QJsonArray args = report.value(QStringLiteral("args")).toArray();
    for (const QJsonValue &value : args)
        result.append(value.toString());
    return result;
}

const QStringList trickyArguments {
    QStringLiteral("plain"), QString(), QStringLiteral("with blank"), QStringLiteral("say \"hi\""),
    QStringLiteral("a\\\\\"b"), QStringLiteral("dir\\ with\\"), QStringLiteral("it's"),
    QStringLiteral("Gr\u00fc\u00dfe"),
};

} // namespace

class tst_Utils : public QObject
{
    Q_OBJECT

private slots:
    // Every row must read back exactly as built; rows with an expected text
    // also pin the written form.
    void commandLineRoundTrip_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        const QString app = QStringLiteral("app");
        QTest::newRow("program-with-blank-and-slashes") << "C:/Program Files/app.exe" << QStringList()
                                                        << "\"C:\\Program Files\\app.exe\" ";
        QTest::newRow("empty-argument") << app << QStringList { QString() } << "app  \"\"";
        QTest::newRow("trailing-backslash-with-blank") << app << QStringList { "a b\\" } << "app  \"a b\"\\";
        QTest::newRow("trailing-backslashes-with-blank") << app << QStringList { "a b\\\\" }
                                                         << "app  \"a b\"\\\\";
        QTest::newRow("quote-without-blank") << app << QStringList { "say\"hi" } << "app  say\\\"hi";
        QTest::newRow("backslash-quote") << app << QStringList { "a\\\"b" } << "app  a\\\\\\\"b";
        QTest::newRow("two-backslashes-quote") << app << QStringList { "a\\\\\"b" }
                                               << "app  a\\\\\\\\\\\"b";
        QTest::newRow("backslashes-without-quote") << app << QStringList { "C:\\dir\\\\sub\\" }
                                                   << "app  C:\\dir\\\\sub\\";
        QTest::newRow("quotes-and-blanks") << app << QStringList { "say \"hi\" now" }
                                           << "app  \"say \\\"hi\\\" now\"";
        QTest::newRow("lone-quote") << app << QStringList { "\"" } << "app  \\\"";
        QTest::newRow("quote-then-backslash-with-blank") << app << QStringList { "x \"\\" } << QString();
        QTest::newRow("backslash-run-before-quote-with-blank") << app << QStringList { "a \\\\\\\" b" }
                                                               << QString();
        QTest::newRow("single-quote") << app << QStringList { "it's" } << "app  \"it's\"";
        QTest::newRow("tab-and-newline") << app << QStringList { "a\tb", "c\nd" } << QString();
        QTest::newRow("unc-path") << app << QStringList { "\\\\server\\share\\" } << QString();
        QTest::newRow("non-ascii") << app << QStringList { "Gr\u00fc\u00dfe dir" } << QString();
        QTest::newRow("many") << app << trickyArguments << QString();
        QTest::newRow("no-program") << QString() << QStringList { "a", "b c" } << " a \"b c\"";
    }
    void commandLineRoundTrip()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const QString commandLine = buildCommandLine(program, arguments);
        if (!expected.isNull())
            QCOMPARE(commandLine, expected);
        QStringList items = arguments;
        if (!program.isEmpty())
            items.prepend(QString(program).replace(QLatin1Char('/'), QLatin1Char('\\')));
        QCOMPARE(splitCommandLine(commandLine), items);
    }

    // Lines written by others: single quotes group, a backslash before a
    // double quote makes it literal, other backslashes stay.
    void splitForeignLines_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("blank-runs") << "  a   b\t c " << QStringList { "a", "b", "c" };
        QTest::newRow("single-quotes") << "app 'a b' c" << QStringList { "app", "a b", "c" };
        QTest::newRow("double-quote-inside-single") << "'say \"x\"'" << QStringList { "say \"x\"" };
        QTest::newRow("escaped-quote") << "a\\\"b" << QStringList { "a\"b" };
        QTest::newRow("adjacent-groups") << "a\"b c\"'d e'" << QStringList { "ab cd e" };
        QTest::newRow("empty-groups") << "\"\" ''" << QStringList { "", "" };
        QTest::newRow("unclosed-quote") << "\"a b" << QStringList { "a b" };
        QTest::newRow("empty") << "" << QStringList();
    }
    void splitForeignLines()
    {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, items);
        QCOMPARE(splitCommandLine(commandLine), items);
    }

    void ownCommandLine()
    {
        QCOMPARE(commandLineArguments(), QCoreApplication::arguments());
    }

    void expandEnvironment_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("one-reference") << "bin;%VNX_TEST_A%;x" << "bin;alpha;x";
        QTest::newRow("two-references") << "%VNX_TEST_A%%VNX_TEST_B%" << "alphabeta";
        QTest::newRow("unmatched-percent") << "50%" << "50%";
        QTest::newRow("unmatched-after-reference") << "%VNX_TEST_A% 50%" << "alpha 50%";
        QTest::newRow("empty-name-vanishes") << "a%%b" << "ab";
        QTest::newRow("unset-variable") << "[%VNX_TEST_UNSET%]" << "[]";
        QTest::newRow("no-reference") << "plain" << "plain";
    }
    void expandEnvironment()
    {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        qputenv("VNX_TEST_A", "alpha");
        qputenv("VNX_TEST_B", "beta");
        qunsetenv("VNX_TEST_UNSET");
        QCOMPARE(expandPercentEnvironmentVariables(text), expanded);
    }

    void withoutUserInfo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user-and-password") << "get https://bob:secret@host/x failed"
                                           << "get https://host/x failed";
        QTest::newRow("at-in-password") << "https://bob:p@ss@host/x" << "https://host/x";
        QTest::newRow("no-path") << "ftp://bob:secret@host" << "ftp://host";
        QTest::newRow("two-urls") << "ftp://a:b@one/x and http://c:d@two?q"
                                  << "ftp://one/x and http://two?q";
        QTest::newRow("at-in-path-kept") << "http://host/a@b" << "http://host/a@b";
        QTest::newRow("mail-address-kept") << "ask bob@example.org" << "ask bob@example.org";
    }
    void withoutUserInfo()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Varnix::withoutUserInfo(text), shown);
    }

    void errorText()
    {
        QCOMPARE(formatWindowsError(2), QString::fromLocal8Bit(std::strerror(2)) + QLatin1String(" (0x00000002)"));
        QVERIFY(formatWindowsError(0xdeadbeefu).endsWith(QLatin1String(" (0xdeadbeef)")));
    }

    void localeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("candidates");
        QTest::newRow("three-parts") << "de-DE-x" << QStringList { "de-DE-x", "de-DE", "de" };
        QTest::newRow("one-part") << "de" << QStringList { "de" };
        QTest::newRow("leading-dash-only") << "-x" << QStringList { "-x" };
        QTest::newRow("leading-dash-and-more") << "-x-y" << QStringList { "-x-y", "-x" };
    }
    void localeNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, candidates);
        QCOMPARE(localeNameCandidates(name), candidates);
    }

    void waitKeepsEventsRunning()
    {
        bool fired = false;
        QTimer::singleShot(20, this, [&] { fired = true; });
        const int waited = waitProcessingEvents(60);
        QVERIFY(fired);
        QVERIFY2(waited >= 60, qPrintable(QString::number(waited)));
    }

    void detachedStart()
    {
        QTemporaryDir dir;
        const QString workingDirectory = dir.filePath(QStringLiteral("work dir"));
        QVERIFY(QDir().mkpath(workingDirectory));
        const QString report = dir.filePath(QStringLiteral("report.json"));
        qint64 pid = 0;
        QVERIFY(launchDetachedProcess(VnxTest::helperPath(QStringLiteral("procprobe")),
            QStringList { QStringLiteral("probe"), report } + trickyArguments, workingDirectory, &pid));
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 20000);
        const QJsonObject result = readReport(report);
        QCOMPARE(result.value(QStringLiteral("cwd")).toString(), workingDirectory);
        QCOMPARE(reportArguments(result), trickyArguments);
    }

    void detachedStartFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");
        QTest::newRow("missing-program") << "/nonexistent/program" << QString();
        QTest::newRow("missing-working-directory") << VnxTest::helperPath(QStringLiteral("procprobe"))
                                                   << "/nonexistent/dir";
    }
    void detachedStartFailures()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);
        qint64 pid = -7;
        QVERIFY(!launchDetachedProcess(program, QStringList { QStringLiteral("probe"), QStringLiteral("/dev/null") },
            workingDirectory, &pid));
        QCOMPARE(pid, qint64(-7));
    }

    void restarterWithoutInstance()
    {
        SelfRestarter::setRestartOnExit(true);
        QVERIFY(!SelfRestarter::restartOnExit());
        {
            char program[] = "/nonexistent/program";
            char *argv[] = { program, nullptr };
            SelfRestarter restarter(1, argv);
            QVERIFY(!SelfRestarter::restartOnExit());
            SelfRestarter::setRestartOnExit(true);
            QVERIFY(SelfRestarter::restartOnExit());
        } // its restart fails quietly
        QVERIFY(!SelfRestarter::restartOnExit());
    }

    void selfRestart()
    {
        QTemporaryDir dir;
        const QString workingDirectory = dir.filePath(QStringLiteral("start here"));
        QVERIFY(QDir().mkpath(workingDirectory));
        const QString report = dir.filePath(QStringLiteral("report.json"));
        const QStringList extra { QStringLiteral("x y"), QStringLiteral("--flag") };
        QCOMPARE(VnxTest::run(VnxTest::helperPath(QStringLiteral("procprobe")),
                     QStringList { QStringLiteral("restart"), report } + extra, nullptr, workingDirectory),
            0);
        QTRY_VERIFY_WITH_TIMEOUT(readReport(report).value(QStringLiteral("restarted")).toBool(), 20000);
        const QJsonObject result = readReport(report);
        QCOMPARE(result.value(QStringLiteral("cwd")).toString(), workingDirectory);
        QCOMPARE(reportArguments(result), extra);
    }

    // Names from repositories become file names only when they are plain.
    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("printable");
        QTest::newRow("plain") << "a.b-1_x 2.7z" << true << "a.b-1_x 2.7z";
        QTest::newRow("dots-inside") << "..a.." << true << "..a..";
        QTest::newRow("non-ascii") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << true
                                   << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("dot") << "." << false << ".";
        QTest::newRow("dot-dot") << ".." << false << "..";
        QTest::newRow("slash") << "a/b" << false << "a/b";
        QTest::newRow("backslash") << "a\\b" << false << "a\\b";
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false
                             << "a\\x00b";
        QTest::newRow("newline") << "a\nb" << false << "a\\x0ab";
        QTest::newRow("delete") << "a\x7f" << false << "a\\x7f";
        QTest::newRow("c1-control") << QString(QStringLiteral("a") + QChar(0x85)) << false << "a\\x85";
    }

    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QFETCH(QString, printable);
        QCOMPARE(isPlainFileName(name), plain);
        QCOMPARE(printableFileName(name), printable);
    }
};

VNX_TEST_MAIN_CORE(tst_Utils)
#include "tst_utils.moc"
