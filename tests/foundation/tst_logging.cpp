#include "foundation/loggingutils.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

namespace {

int runHelper(const QString &mode, const QString &logFile, const QString &workingDirectory = QString())
{
    return VnxTest::run(VnxTest::helperPath(QStringLiteral("verboselog")), QStringList { mode, logFile },
        nullptr, workingDirectory);
}

const QByteArray header = "************************************* Invoked: ";

} // namespace

class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    void sectionsWithHeaderAndCrLf()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        QCOMPARE(runHelper(QStringLiteral("basic"), log), 0);
        QCOMPARE(runHelper(QStringLiteral("basic"), log), 0);
        const QByteArray data = VnxTest::fileContents(log);

        QVERIFY2(data.startsWith(header), data.left(80).constData());
        QCOMPARE(data.count(header), 2);
        QCOMPARE(data.count('\n'), data.count("\r\n"));
        QCOMPARE(data.count('\r'), data.count("\r\n"));
        const QRegularExpression headerLine(QStringLiteral(
            "^\\*{37} Invoked: \\w{3} \\w{3} +\\d{1,2} \\d\\d:\\d\\d:\\d\\d \\d{4}\\r$"),
            QRegularExpression::MultilineOption);
        QCOMPARE(QString::fromUtf8(data).count(headerLine), 2);

        const QByteArray second = data.mid(data.lastIndexOf(header));
        for (const QByteArray &expected : { QByteArray("before the name was set\r\n"),
                 QStringLiteral("Gr\u00fc\u00dfe\r\n").toUtf8(),
                 QByteArray("create Error-Exception: \"first failure\"\r\n"),
                 QByteArray("create Error-Exception: \"failure in a thread\"\r\n"),
                 QByteArray("two\r\nparts\r\n") }) {
            QVERIFY2(second.contains(expected), expected.constData());
            QCOMPARE(data.count(expected), 2);
        }
    }

    void linesFromThreadsStayWhole()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("log.txt"));
        QCOMPARE(runHelper(QStringLiteral("threads"), log), 0);
        const QList<QByteArray> lines = VnxTest::fileContents(log).split('\n');
        const QRegularExpression form(QStringLiteral("^line \\d-\\d{1,3} x{200}\\r$"));
        QSet<QByteArray> seen;
        for (const QByteArray &line : lines.mid(1, lines.size() - 2)) {
            QVERIFY2(form.match(QString::fromLatin1(line)).hasMatch(), line.constData());
            seen.insert(line);
        }
        QCOMPARE(seen.size(), 8 * 500);
        QCOMPARE(lines.size() - 2, 8 * 500);
    }

    void nothingWritten_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("no-file-name") << "nofile";
        QTest::newRow("folder-removed-during-run") << "removeddir";
    }
    void nothingWritten()
    {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(runHelper(mode, target + QLatin1String("/InstallationLog.txt"), dir.path()), 0);
        const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left, mode == QLatin1String("nofile") ? QStringList { QStringLiteral("target") } : QStringList());
        if (mode == QLatin1String("nofile"))
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // Whatever stands in the log's place, nothing outside the target is
    // written: a link gives way to the log itself; a pipe is not waited on.
    void logNeverFollowsALink_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("written");
        QTest::newRow("link to a file outside") << "file" << true;
        QTest::newRow("dangling link to a name outside") << "dangling" << true;
        QTest::newRow("link to a folder outside") << "folder" << true;
        QTest::newRow("named pipe") << "pipe" << false;
    }
    void logNeverFollowsALink()
    {
        QFETCH(QString, kind);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        const QString log = target + QLatin1String("/InstallationLog.txt");
        QVERIFY(QDir().mkpath(target));
        if (kind == QLatin1String("file"))
            QVERIFY(VnxTest::writeTestFile(outside, "outside\n"));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(outside));
        if (kind == QLatin1String("pipe"))
            QCOMPARE(VnxTest::run(QStringLiteral("mkfifo"), { log }), 0);
        else
            QVERIFY(QFile::link(outside, log));

        QCOMPARE(runHelper(QStringLiteral("basic"), log), 0);
        QCOMPARE(QFileInfo(log).isSymLink(), false);
        QCOMPARE(QFileInfo(log).isFile(), written);
        if (written)
            QVERIFY(VnxTest::fileContents(log).startsWith(header));
        if (kind == QLatin1String("file"))
            QCOMPARE(VnxTest::fileContents(outside), QByteArray("outside\n"));
        else if (kind == QLatin1String("folder"))
            QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        else if (kind == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(outside));
    }

    void verboseModeAndCategories()
    {
        QVERIFY(!isVerboseMode());
        setVerboseMode(true);
        QVERIFY(isVerboseMode());
        setVerboseMode(false);
        QCOMPARE(loggingCategories(), (QStringList { "vnx.componentChecker", "vnx.resources", "vnx.translations" }));
        QCOMPARE(componentCheckerCategory().categoryName(), "vnx.componentChecker");
        QCOMPARE(resourcesCategory().categoryName(), "vnx.resources");
        QCOMPARE(translationsCategory().categoryName(), "vnx.translations");
    }

    void commaSeparator_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("blank-and-bare") << "a, b,c" << QStringList { "a", "b", "c" };
        QTest::newRow("versions") << "x.y->=1.0, z" << QStringList { "x.y->=1.0", "z" };
        QTest::newRow("one-item") << "single" << QStringList { "single" };
        QTest::newRow("empty") << "" << QStringList();
    }
    void commaSeparator()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(text.split(commaSeparatorRegExp(), Qt::SkipEmptyParts), items);
    }
};

VNX_TEST_MAIN_CORE(tst_Logging)
#include "tst_logging.moc"
