/*
 * Drives ElevatedExecuteOperation with real child processes, often the helper program execprobe,
 * and compares the result, error code, message and stored "ExitCode" with what each case expects.
 * The placeholders @P@ and @D@ let data rows name paths that are known only at run time; expand()
 * fills them in just before the operation is built. Children report their arguments, directory and
 * environment in files that readLines() reads back. Beyond plain runs, the tests cover emitted
 * output, detached start, undo, the shared TemporaryEnvironment, cancelling, and running through a
 * server process.
 */
#include "foundation/binarycontent.h"
#include "operations/elevatedexecuteoperation.h"
#include "operationstep.h"
#include "core/packagemanagercore.h"
#include "operations/temporaryenvironment.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <memory>
#include <signal.h>

using namespace Varnix;
using OperationStep::Perform;
using OperationStep::Undo;

namespace {

// In test arguments @P@ is the probe program, @D@ a fresh directory.
QStringList expand(QStringList texts, const QString &dir)
{
    // The list is passed by value, so the replacement changes a private copy and leaves the
    // caller's list alone. Placeholders are found anywhere in an element: "workingdirectory=@D@"
    // becomes "workingdirectory=" and the path.
    for (QString &text : texts)
        text.replace(QLatin1String("@P@"), VnxTest::helperPath(QStringLiteral("execprobe")))
            .replace(QLatin1String("@D@"), dir);
    return texts;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    // The marker separates a file that cannot be read from an empty one; the cancel test polls for
    // it to learn whether the child has started writing.
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("<missing>") };
    // Empty lines are dropped, which removes the piece after the last line feed but also real
    // blank lines, so line counts only cover lines with text.
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool processGone(qint64 pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists. Zero and negative
    // numbers are refused first because kill() would take them for process groups. A child that
    // has ended but was not waited for still counts as existing.
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

std::unique_ptr<ElevatedExecuteOperation> operation(const QStringList &arguments)
{
    auto op = std::make_unique<ElevatedExecuteOperation>();
    op->setArguments(arguments);
    return op;
}

} // namespace

class tst_ElevatedExecuteOperation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // Done once for the class, ahead of the tests that construct a PackageManagerCore.
        QVERIFY(VnxTest::registerInstallerConfig("<Name>A</Name><Version>1</Version>"));
    }

    void cleanup()
    {
        // The environment object is shared by the whole process. cleanup() also runs after a
        // failed test, so a variable set there cannot leak into the next one.
        TemporaryEnvironment::instance().remove(QStringLiteral("VNX_PROBE"));
    }

    void run_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");     // "*" at the end: a prefix
        QTest::addColumn<QStringList>("report"); // lines the probe must have written
        QTest::addColumn<int>("exitCode");     // -1: no value stored

        const QString probe = VnxTest::helperPath(QStringLiteral("execprobe"));
        // No shell stands between the operation and the program: quotes, "$HOME" and ";x" must
        // arrive literally.
        QTest::newRow("arguments-passed-as-they-are")
            << QStringList{ "@P@", "report", "@D@/r", "a b", "\"quoted\"", "it's", "$HOME", ";x" }
            << true << 0 << QString()
            << QStringList{ "arg=a b", "arg=\"quoted\"", "arg=it's", "arg=$HOME", "arg=;x" } << 0;
        // A leading element in braces lists the accepted exit codes and is not the program. The
        // real code, 194, is stored even though it counts as success.
        QTest::newRow("exit-code-list-accepts")
            << QStringList{ "{0,194}", "@P@", "exit", "194" } << true << 0 << QString()
            << QStringList() << 194;
        QTest::newRow("exit-code-list-rejects")
            << QStringList{ "{0,194}", "@P@", "exit", "1" } << false << 128
            << QString("Execution failed(Unexpected exit code: 1): \"%1 exit 1\"").arg(probe)
            << QStringList() << 1;
        // The child's code arrives as 255, and the entry -1 must not be treated as equal to it.
        QTest::newRow("negative-exit-code-list")
            << QStringList{ "{-1}", "/bin/sh", "-c", "exit 255" } << false << 128
            << QString("Execution failed(Unexpected exit code: 255): \"/bin/sh -c exit 255\"")
            << QStringList() << 255;
        // The number does not fit an int, and a failed conversion yields 0. If that 0 entered the
        // list, the exit code 0 of "/bin/true" would be accepted by mistake.
        QTest::newRow("out-of-range-code-is-not-zero")
            << QStringList{ "{99999999999}", "/bin/true" } << false << 128
            << "Execution failed(Unexpected exit code: 0): \"/bin/true\"" << QStringList() << 0;
        QTest::newRow("only-zero-by-default") << QStringList{ "/bin/sh", "-c", "exit 3" } << false
            << 128 << "Execution failed(Unexpected exit code: 3): \"/bin/sh -c exit 3\""
            << QStringList() << 3;
        // Blanks keep the element from being a code list, so it is run as a program name. The
        // start fails, and therefore no exit code is stored.
        QTest::newRow("braces-with-blanks-are-the-program")
            << QStringList{ "{ 0 }", "@P@", "exit", "0" } << false << 128
            << QString("Execution failed: Could not start: \"{ 0 } %1 exit 0\"(*").arg(probe)
            << QStringList() << -1;
        // The custom text replaces the whole message, while the error code stays 128.
        QTest::newRow("custom-error-message")
            << QStringList{ "@P@", "exit", "2", "errormessage=Tool failed" } << false << 128
            << "Tool failed" << QStringList() << 2;
        // The keyword is matched without regard to case and taken out of the arguments, so "x" is
        // what the probe receives after its report path.
        QTest::newRow("working-directory-any-case")
            << QStringList{ "@P@", "report", "@D@/r", "WorkingDirectory=@D@/w", "x" } << true << 0
            << QString() << QStringList{ "cwd=@D@/w", "arg=x" } << 0;
        // A keyword counts only at the start of an element; further inside, it is ordinary text
        // for the program.
        QTest::newRow("keyword-inside-element-is-an-argument")
            << QStringList{ "@P@", "report", "@D@/r", "/x=workingdirectory=y", "a=errormessage=b" }
            << true << 0 << QString()
            << QStringList{ "arg=/x=workingdirectory=y", "arg=a=errormessage=b" } << 0;
        QTest::newRow("missing-program") << QStringList{ "@D@/none", "a" } << false << 128
            << "Execution failed: Could not start: \"@D@/none a\"(*" << QStringList() << -1;
        QTest::newRow("single-ampersand-is-the-program") << QStringList{ "&" } << false << 128
            << "Execution failed: Could not start: \"&\"(*" << QStringList() << -1;
        // A crash whose signal number is an accepted exit code still fails.
        QTest::newRow("crash") << QStringList{ "{0,6}", "@P@", "crash" } << false << 128
            << QString("Execution failed(Crash): \"%1 crash\"").arg(probe) << QStringList() << 6;
        // The exit code is judged before the crash: 6 is not accepted here, so the message names
        // the code, while the row above accepts 6 and gets as far as the crash check.
        QTest::newRow("crash-unexpected-code") << QStringList{ "@P@", "crash" } << false << 128
            << QString("Execution failed(Unexpected exit code: 6): \"%1 crash\"").arg(probe)
            << QStringList() << 6;
        // Once the keywords are taken out nothing is left to start, which is an argument error
        // with code 1, not an execution error with code 128.
        QTest::newRow("only-keywords-no-program")
            << QStringList{ "workingdirectory=@D@", "showStandardError" } << false << 1
            << "Invalid arguments in Execute: no program to run." << QStringList() << -1;
    }

    void run()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, success);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QStringList, report);
        QFETCH(int, exitCode);

        QTemporaryDir dir;
        // Target of the row that sets a working directory; it has to exist before the program
        // starts.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("w")));
        auto op = operation(expand(arguments, dir.path()));
        QCOMPARE(OperationStep::run(op.get(), Perform), success);
        QCOMPARE(op->error(), code);
        text.replace(QLatin1String("@D@"), dir.path());
        // A text ending in "*" is compared as a prefix, because the reason that follows the
        // opening bracket is not fixed by the row.
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(op->errorString().startsWith(text.chopped(1)), qPrintable(op->errorString()));
        else
            QCOMPARE(op->errorString(), text);
        // Absence is tested with hasValue(), since toInt() on a missing value gives 0 and would
        // look like a successful exit.
        if (exitCode < 0)
            QVERIFY(!op->hasValue(QStringLiteral("ExitCode")));
        else
            QCOMPARE(op->value(QStringLiteral("ExitCode")).toInt(), exitCode);

        if (!report.isEmpty()) {
            const QStringList lines = readLines(dir.filePath(QStringLiteral("r")));
            for (const QString &line : expand(report, dir.path()))
                QVERIFY2(lines.contains(line), qPrintable(line + " not in " + lines.join('|')));
            // The first letter is left out to match either case of "w". The row with
            // "/x=workingdirectory=y" has a small "d" and does not match, so it is also checked
            // that the embedded keyword left the directory unchanged.
            if (!arguments.join(QLatin1Char(' ')).contains(QLatin1String("orkingDirectory=")))
                QVERIFY(lines.contains(QLatin1String("cwd=") + QDir::currentPath()));
        }
    }

    void noArguments()
    {
        auto op = operation({});
        QVERIFY(!OperationStep::run(op.get(), Perform));
        QCOMPARE(op->error(), 1);
        QCOMPARE(op->errorString(),
            QStringLiteral("Invalid arguments in Execute: 0 arguments given, at least 1 expected."));
        // Undo succeeds even though the same argument list was refused for performing.
        QVERIFY(OperationStep::run(op.get(), Undo));
        QCOMPARE(op->metaObject()->className(), "Varnix::ElevatedExecuteOperation");
        QVERIFY(qobject_cast<RzUpdater::UpdateOperation *>(op.get()));
    }

    void output_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("emitted"); // empty: nothing emitted

        QTest::newRow("standard-output-only") << QStringList{ "@P@", "exit", "0", "out", "err" }
                                              << "out";
        // The marker itself is not passed on; it adds the error stream to the emitted text.
        QTest::newRow("standard-error-shown")
            << QStringList{ "@P@", "exit", "0", "out", "err", "showStandardError" } << "outerr";
        // With extra letters in front the marker is plain text, so the probe prints it and "err"
        // on the error stream stays hidden.
        QTest::newRow("marker-must-be-whole")
            << QStringList{ "@P@", "exit", "0", "x-showStandardError", "err" }
            << "x-showStandardError";
        QTest::newRow("nothing-written") << QStringList{ "@P@", "exit", "0" } << QString();
        // Emitted text ends at the first zero byte of the output.
        QTest::newRow("up-to-zero-byte") << QStringList{ "@P@", "zero" } << "before";
    }

    void output()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, emitted);

        auto op = operation(expand(arguments, m_dir.path()));
        // Connected before the run, because the signal is emitted while the program is running.
        QSignalSpy spy(op.get(), &ElevatedExecuteOperation::outputTextChanged);
        QVERIFY2(OperationStep::run(op.get(), Perform), qPrintable(op->errorString()));
        // Output can arrive in several pieces, so the pieces are joined and their number is not
        // checked.
        QString all;
        for (const QList<QVariant> &emission : qAsConst(spy))
            all += emission.at(0).toString();
        QCOMPARE(all, emitted);
        // An emission with an empty text would pass the comparison above; this makes sure that
        // silence means no signal at all.
        QCOMPARE(spy.isEmpty(), emitted.isEmpty());
    }

    void detached()
    {
        QTemporaryDir dir;
        // A last element "&" starts the program without waiting for it, and it is not passed on as
        // an argument.
        auto op = operation(expand({ "@P@", "report", "@D@/r", "a", "workingdirectory=@D@", "&" },
            dir.path()));
        QVERIFY2(OperationStep::run(op.get(), Perform), qPrintable(op->errorString()));
        // The operation may return before the probe has written anything, so the file is polled
        // for.
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("r"))));
        const QStringList lines = readLines(dir.filePath(QStringLiteral("r")));
        QVERIFY2(lines.contains(QStringLiteral("arg=a")), qPrintable(lines.join('|')));
        QVERIFY(lines.contains(QLatin1String("cwd=") + dir.path()));
        // Nobody waits for a detached program, so there is no exit code to store.
        QVERIFY(!op->hasValue(QStringLiteral("ExitCode")));

        // A program that cannot be started is still reported, although its later result would not
        // be. The message keeps the "&".
        auto failing = operation(expand({ "@D@/none", "a", "&" }, dir.path()));
        QVERIFY(!OperationStep::run(failing.get(), Perform));
        QCOMPARE(failing->error(), 128);
        QCOMPARE(failing->errorString(),
            QString("Execution failed: Could not start detached: \"%1/none a &\"").arg(dir.path()));
    }

    void undoRunsSecondPart()
    {
        QTemporaryDir dir;
        auto op = operation(expand({ "@P@", "report", "@D@/perform", "UNDOEXECUTE", "@P@", "report",
            "@D@/undo", "/all", "UNDOEXECUTE" }, dir.path()));
        QVERIFY(OperationStep::run(op.get(), Perform));
        // Everything from the first UNDOEXECUTE on belongs to undo, so the performed command gets
        // no further arguments.
        QVERIFY(!readLines(dir.filePath(QStringLiteral("perform"))).join('|').contains("arg="));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("undo"))));

        // Undo runs on the operation returned by restored() and not on the one that performed, so
        // the undo command has to survive that step.
        std::unique_ptr<RzUpdater::UpdateOperation> later(OperationStep::restored(*op));
        QVERIFY(later);
        QVERIFY2(OperationStep::run(later.get(), Undo), qPrintable(later->errorString()));
        const QStringList lines = readLines(dir.filePath(QStringLiteral("undo")));
        // Only the first UNDOEXECUTE separates the parts; the second one is an argument of the
        // undo command.
        QVERIFY2(lines.contains(QStringLiteral("arg=/all"))
                && lines.contains(QStringLiteral("arg=UNDOEXECUTE")),
            qPrintable(lines.join('|')));

        // Without a separator undo runs nothing. Running the perform command instead would show up
        // as an error, because it exits with 1.
        auto plain = operation({ "/bin/sh", "-c", "exit 1" });
        QVERIFY(OperationStep::run(plain.get(), Undo));
        QCOMPARE(plain->error(), 0);

        // Nothing stands before the separator, so performing fails for lack of a program while
        // undo can still run "/bin/true".
        auto leading = operation({ "UNDOEXECUTE", "/bin/true" });
        QVERIFY(!OperationStep::run(leading.get(), Perform));
        QCOMPARE(leading->error(), 1);
        QVERIFY(OperationStep::run(leading.get(), Undo));
    }

    void environmentOverlay()
    {
        QTemporaryDir dir;
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        const QStringList arguments = expand({ "@P@", "report", "@D@/r" }, dir.path());

        TemporaryEnvironment::instance().setValue(QStringLiteral("VNX_PROBE"),
            QStringLiteral("over laid"));
        auto op = operation(arguments);
        QVERIFY2(OperationStep::run(op.get(), Perform), qPrintable(op->errorString()));
        QStringList lines = readLines(dir.filePath(QStringLiteral("r")));
        QVERIFY2(lines.contains(QStringLiteral("VNX_PROBE=over laid")), qPrintable(lines.join('|')));
        // The overlay adds to the inherited environment and does not replace it, so PATH and HOME
        // must equal the values of the test process.
        QVERIFY(lines.contains(QLatin1String("PATH=") + own.value(QStringLiteral("PATH"))));
        QVERIFY(lines.contains(QLatin1String("HOME=") + own.value(QStringLiteral("HOME"))));

        TemporaryEnvironment::instance().remove(QStringLiteral("VNX_PROBE"));
        // The same operation object runs again, which proves that the overlay is read at each run
        // and not kept from the first.
        QVERIFY(OperationStep::run(op.get(), Perform));
        lines = readLines(dir.filePath(QStringLiteral("r")));
        QVERIFY2(lines.contains(QStringLiteral("VNX_PROBE unset")), qPrintable(lines.join('|')));
        QVERIFY(lines.contains(QLatin1String("HOME=") + own.value(QStringLiteral("HOME"))));
    }

    void cancelTerminatesProgram_data()
    {
        // The text selects how the cancel is sent, and the flag whether performOperation() is
        // called directly or through OperationStep::run().
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("mainThread");
        QTest::newRow("interruption-signal") << "interrupt" << false;
        QTest::newRow("core-status-only") << "status" << false;
        QTest::newRow("cancel-slot-main-thread") << "slot" << true;
        QTest::newRow("core-status-main-thread") << "status" << true;
    }

    void cancelTerminatesProgram()
    {
        QFETCH(QString, how);
        QFETCH(bool, mainThread);

        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        // Declared before the operation, so it is destroyed after it; the operation is given a
        // plain pointer to the core.
        PackageManagerCore core(BinaryContent::InstallerMarker);
        auto op = operation(expand({ "@P@", "hang", pidFile }, dir.path()));
        op->setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        // As the engine wires object operations to the core.
        connect(&core, &PackageManagerCore::installationInterrupted, op.get(),
            &ElevatedExecuteOperation::cancelOperation);

        // Stays 0 until the child's number has been read, and then also marks that the cancel was
        // sent, so it is sent once.
        qint64 pid = 0;
        QElapsedTimer stopwatch;
        stopwatch.start();
        QTimer poll;
        // The timer fires only while events are processed, so the operation has to keep the main
        // thread's event loop going while it waits. Otherwise no cancel could be sent in the main
        // thread rows.
        connect(&poll, &QTimer::timeout, this, [&]() {
            // A cancel that never arrives must fail the test, not hang it.
            if (pid && stopwatch.elapsed() > 15000)
                ::kill(pid_t(pid), SIGKILL);
            // The probe writes its number once it runs, so the cancel never comes before the
            // program has started.
            const QStringList lines = readLines(pidFile);
            if (pid || lines.value(0) == QLatin1String("<missing>"))
                return;
            pid = lines.value(0).toLongLong();
            if (how == QLatin1String("interrupt"))
                core.interrupt();
            else if (how == QLatin1String("status"))
                core.setCanceled();
            else
                op->cancelOperation();
        });
        poll.start(20);

        const bool result = mainThread ? op->performOperation()
                                       : OperationStep::run(op.get(), Perform);
        poll.stop();
        QVERIFY(pid > 0);
        QVERIFY(!result);
        // The limit lies well below the 15 seconds after which the timer kills the child, so that
        // emergency kill cannot pass for a working cancel.
        QVERIFY2(stopwatch.elapsed() < 8000, "the cancel reached the program");
        // The process may need a moment to disappear after the operation has returned, hence the
        // repeated check.
        QTRY_VERIFY(processGone(pid));
        QCOMPARE(op->error(), 128);
        QVERIFY2(op->errorString().startsWith(QLatin1String("Execution failed(Canceled): ")),
            qPrintable(op->errorString()));
    }

    void elevatedServerRunsProgram()
    {
        VnxTest::SameUserServer server;
        QVERIFY(server.isActive());

        QTemporaryDir dir;
        TemporaryEnvironment::instance().setValue(QStringLiteral("VNX_PROBE"), QStringLiteral("x"));
        // The word "sh" after the script fills $0, which makes the report path $1. The script
        // writes its parent's process number, the overlay variable and its directory, one per
        // line, and then exits with the 7 that the list accepts.
        auto op = operation(expand({ "{7}", "/bin/sh", "-c",
            "echo $PPID > \"$1\"; echo \"$VNX_PROBE\" >> \"$1\"; pwd >> \"$1\"; exit 7", "sh",
            "@D@/r", "workingdirectory=@D@" }, dir.path()));
        QVERIFY2(OperationStep::run(op.get(), Perform), qPrintable(op->errorString()));
        QCOMPARE(op->value(QStringLiteral("ExitCode")).toInt(), 7);
        const QStringList lines = readLines(dir.filePath(QStringLiteral("r")));
        // Blank lines are dropped on reading, so a variable that did not reach the program would
        // leave two lines and fail here.
        QCOMPARE(lines.size(), 3);
        // A direct child would name the test process as its parent, so a different number shows
        // that another process started it.
        QVERIFY2(lines.at(0).toLongLong() != QCoreApplication::applicationPid(),
            "the program ran in the server");
        QCOMPARE(lines.at(1), QStringLiteral("x"));
        QCOMPARE(lines.at(2), dir.path());
    }
};

// Stands after the class because it needs the full declaration, as does the moc output included
// below it.
VNX_TEST_MAIN_CORE(tst_ElevatedExecuteOperation)
#include "tst_elevatedexecuteoperation.moc"
