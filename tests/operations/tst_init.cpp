/*
 * Checks what Varnix::init() leaves behind in the shared operation factory and how messages are
 * filtered and logged. The first test creates and clones an operation for each expected name and
 * then looks for the built-in icon resources. The second starts a helper process, once quiet and
 * once verbose, and compares what reached its standard error with what reached its log file.
 * Running the helper separately gives each row a fresh process and a log of its own.
 */
#include "operations/init.h"
#include "operations/updateoperationfactory.h"
#include "vnxtest.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

class tst_Init : public QObject
{
    Q_OBJECT

private slots:
    void everyNameCreatesItsOperation()
    {
        // Initialising twice must be harmless: the key count checked below has to stay at 27 after
        // the second call.
        Varnix::init();
        Varnix::init();
        RzUpdater::UpdateOperationFactory &factory = RzUpdater::UpdateOperationFactory::instance();
        const QStringList names = {"Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile",
            "PrependFile", "CreateShortcut", "CreateDesktopEntry", "CreateLocalRepository",
            "Extract", "GlobalConfig", "EnvironmentVariable", "RegisterFileType", "SelfRestart",
            "InstallIcons", "Execute", "FakeStopProcessForUpdate", "CreateLink", "SimpleMoveFile",
            "CopyDirectory", "Replace", "LineReplace", "MinimumProgress", "License",
            "ConsumeOutput", "Settings"};
        QCOMPARE(names.size(), 27);
        // Comparing the counts catches an operation that was registered but not listed here, which
        // the loop over the names alone would miss.
        QCOMPARE(factory.keys().size(), names.size());
        for (const QString &name : names) {
            // Both create() and clone() hand over a new object, which the scoped pointers delete
            // at the end of each round.
            QScopedPointer<RzUpdater::UpdateOperation> op(factory.create(name));
            QVERIFY2(op, qPrintable(name));
            QCOMPARE(op->name(), name);
            QScopedPointer<RzUpdater::UpdateOperation> clone(op->clone());
            QCOMPARE(clone->name(), name);
        }
        // Names are case-sensitive: "Copy" is registered, while "copy" yields a null pointer.
        QVERIFY(!factory.create(QStringLiteral("copy")));
        // The compiled-in icons are there.
        QVERIFY(QFile::exists(QStringLiteral(":/installer.png")));
        QVERIFY(QFile::exists(QStringLiteral(":/installer.ico")));
        QVERIFY(QFile::exists(QStringLiteral(":/installer.icns")));
    }

    void messageLines_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("verbose") << true;
    }

    void messageLines()
    {
        QFETCH(bool, verbose);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        QProcess process;
        process.start(VnxTest::helperPath(QStringLiteral("messages")),
            {verbose ? QStringLiteral("verbose") : QStringLiteral("quiet"), log});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(process.readAllStandardError());

        // With the multiline option ^ and $ match at each line, so "[42] Warning: abc" is found
        // anywhere in the output, with or without a part in parentheses after it.
        const QRegularExpression warning(QStringLiteral("^\\[\\d+\\] Warning: abc( \\(.*\\))?$"),
            QRegularExpression::MultilineOption);
        QVERIFY2(warning.match(out).hasMatch(), qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\\] Critical: plain critical \\(.*helper_messages.cpp:\\d+, "))),
            qPrintable(out));
        // In the quiet row standard error must lack the debug line, although the log read below
        // must still contain it.
        QCOMPARE(out.contains(QLatin1String("] a debug line")), verbose);
        QVERIFY(!out.contains(QLatin1String("propagateSizeHints")));

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Every line that passed the filter, debug included, reaches the log.
        QVERIFY2(text.contains(QLatin1String("] a debug line\r\n")), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("Warning: abc")));
        QVERIFY(!text.contains(QLatin1String("propagateSizeHints")));
    }
};

VNX_TEST_MAIN_CORE(tst_Init)
#include "tst_init.moc"
