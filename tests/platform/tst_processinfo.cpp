/*
 * Checks the listing of running processes, the matching of a program name against an image path,
 * and the closing of a process by request or by force. The listing is read from a made-up table of
 * folders and links as well as from the real system, where two copies of a helper run. The closing
 * tests start a helper through Child, hand its id and image to closeOrTerminateProcess and compare
 * the result with what became of the process. Child ends its process when it goes out of scope, so
 * a failed check leaves no helper behind.
 */
#include "platform/processinfo.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <unistd.h>

using namespace RzUpdater;

Q_DECLARE_METATYPE(RzUpdater::CloseResult)

namespace {

// A started helper that is stopped when the test leaves, however it leaves.
class Child
{
public:
    // Blocks until the helper has started and its first line of output is there, with up to 10
    // seconds for the output. A failure is only recorded, so a test has to check isReady() before
    // it relies on the process.
    explicit Child(const QString &program, const QStringList &arguments = {})
    {
        m_process.start(program, arguments);
        m_ready = m_process.waitForStarted() && m_process.waitForReadyRead(10000)
            && m_process.readLine().trimmed() == "ready";
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool isReady() const { return m_ready; }
    // The image is whatever setImage() was given, not the program that was started, and it is
    // empty until then. A test can thus describe the process rightly or wrongly on purpose.
    ProcessInfo info() const { return ProcessInfo{ quint32(m_process.processId()), m_program }; }
    QProcess &process() { return m_process; }
    void setImage(const QString &image) { m_program = image; }

private:
    QProcess m_process;
    QString m_program;
    bool m_ready = false;
};

// Copies the helper under its own name, so its image path belongs to this test alone. Returns an
// empty string if the copy fails.
QString copyOfHelper(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    if (!QFile::copy(VnxTest::helperPath(QStringLiteral("sigterm")), path))
        return QString();
    // The copy must be executable by its owner to be started, whatever permissions it took over
    // from the source.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Compares the full image path and keeps the order of the listing. Other instances of the helper,
// started from another path, are left out.
QList<ProcessInfo> processesOf(const QString &image)
{
    QList<ProcessInfo> result;
    const QList<ProcessInfo> all = listRunningProcesses();
    for (const ProcessInfo &process : all) {
        if (process.name == image)
            result.append(process);
    }
    return result;
}

} // namespace

class tst_ProcessInfo : public QObject
{
    Q_OBJECT

private slots:
    void injectedProcessTable()
    {
        QTemporaryDir root;
        // The link targets need not exist, as only the text of the exe link is of interest. A
        // failed QVERIFY in here returns from the lambda and not from the test, though the test is
        // still marked as failed.
        const auto entry = [&](const QString &name, const QString &exe) {
            QVERIFY(QDir(root.path()).mkpath(name));
            if (!exe.isEmpty())
                QVERIFY(QFile::link(exe, root.filePath(name + QLatin1String("/exe"))));
        };
        // The ids are added out of order. The result must be 1, 20, 100, sorted by number; sorted
        // as text, 100 would come before 20.
        entry(QStringLiteral("100"), QStringLiteral("/usr/bin/tool"));
        // Linux appends " (deleted)" to the exe link once the program's file has been removed or
        // replaced. The expected name is the path without it.
        entry(QStringLiteral("20"), QStringLiteral("/opt/app/bin/app (deleted)"));
        entry(QStringLiteral("3"), QString());                         // kernel thread: no image
        entry(QStringLiteral("1"), QStringLiteral("/sbin/init"));
        entry(QStringLiteral("self"), QStringLiteral("/usr/bin/self")); // not a process id
        entry(QStringLiteral("7x"), QStringLiteral("/usr/bin/x"));

        const QList<ProcessInfo> processes = listRunningProcesses(root.path());
        // Three of the six entries remain: 3 has no exe link, and "self" and "7x" are not numbers.
        QCOMPARE(processes.size(), 3);
        QCOMPARE(processes.at(0).id, 1u);
        QCOMPARE(processes.at(0).name, QStringLiteral("/sbin/init"));
        QCOMPARE(processes.at(1).id, 20u);
        // A program replaced on disk while it runs keeps its path.
        QCOMPARE(processes.at(1).name, QStringLiteral("/opt/app/bin/app"));
        QCOMPARE(processes.at(2).id, 100u);

        // A table that cannot be read gives an empty list.
        QVERIFY(listRunningProcesses(root.filePath(QStringLiteral("missing"))).isEmpty());
    }

    void imageMatches_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("full-path") << "/opt/app/tool" << "/opt/app/tool" << true;
        // A bare name is compared with the last part of the image path. A name with a directory
        // must match the whole path, as the "other-directory" row shows.
        QTest::newRow("file-name") << "/opt/app/tool" << "tool" << true;
        QTest::newRow("case-differs") << "/opt/app/tool" << "Tool" << false;
        QTest::newRow("other-directory") << "/opt/app/tool" << "/opt/other/tool" << false;
        QTest::newRow("part-of-name") << "/opt/app/toolbox" << "tool" << false;
        QTest::newRow("empty-name") << "/opt/app/tool" << "" << false;
    }

    void imageMatches()
    {
        QFETCH(QString, image);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QCOMPARE(processImageMatches(image, name), matches);
    }

    void copiesUnderUniquePathAreFoundByName()
    {
        QTemporaryDir dir;
        // The random part keeps processes of other programs, or of another test run, from matching
        // this name.
        const QString name = QLatin1String("prog-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString image = copyOfHelper(dir, name);
        QVERIFY(!image.isEmpty());

        Child first(image);
        Child second(image);
        QVERIFY(first.isReady() && second.isReady());

        const QList<ProcessInfo> found = processesOf(image);
        QCOMPARE(found.size(), 2);
        QVERIFY(found.at(0).id != found.at(1).id);
        QVERIFY(processImageMatches(found.at(0).name, name));
        // Start order says nothing sure about the order of ids, since the system may wrap around
        // to low numbers. The check is therefore for membership, not position.
        const QList<quint32> ids{ found.at(0).id, found.at(1).id };
        QVERIFY(ids.contains(quint32(first.process().processId())));
        QVERIFY(ids.contains(quint32(second.process().processId())));
    }

    void close_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("wait");
        QTest::addColumn<CloseResult>("expected");
        // The wait is in milliseconds and is an upper limit for a helper that ends by itself. The
        // row that ignores the request has to sit out its whole wait, so it uses a short one.
        QTest::newRow("ends-when-asked") << "exit" << 10000 << CloseResult::Closed;
        QTest::newRow("ignores-request") << "ignore" << 200 << CloseResult::Terminated;
    }

    void close()
    {
        QFETCH(QString, mode);
        QFETCH(int, wait);
        QFETCH(CloseResult, expected);
        Child child(VnxTest::helperPath(QStringLiteral("sigterm")), { mode });
        QVERIFY(child.isReady());
        // The image must name the program that really runs under this id. With another one the
        // process would be left alone, as closeLeavesReusedIdAlone() shows.
        child.setImage(VnxTest::helperPath(QStringLiteral("sigterm")));

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(closeOrTerminateProcess(child.info(), wait), expected);
        // The process was ended behind the back of QProcess, which learns of it only here. The
        // exit status below is valid only after this wait.
        QVERIFY(child.process().waitForFinished(5000));
        if (expected == CloseResult::Terminated) {
            // Force may be used only after the full wait has passed, so the time taken cannot be
            // shorter than that.
            QVERIFY(timer.elapsed() >= wait);
            // QProcess reports an end by an unhandled signal as CrashExit, which tells a forced
            // end from a normal exit.
            QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
        }
    }

    void closeFailures()
    {
        // An id that no process has.
        QProcess gone;
        gone.start(QStringLiteral("true"), QStringList());
        QVERIFY(gone.waitForFinished());
        QCOMPARE(closeOrTerminateProcess(ProcessInfo{ quint32(gone.processId()), QString() }, 100),
            CloseResult::Failed);
        QCOMPARE(closeOrTerminateProcess(ProcessInfo(), 100), CloseResult::Failed);
    }

    void closeLeavesReusedIdAlone()
    {
        Child child(VnxTest::helperPath(QStringLiteral("sigterm")), { QStringLiteral("ignore") });
        QVERIFY(child.isReady());
        // Imitates an id that now belongs to a different program. The process that was meant is
        // gone, so the result is Closed, and the one running under the id must not be touched.
        child.setImage(QStringLiteral("/some/other/program"));
        QCOMPARE(closeOrTerminateProcess(child.info(), 100), CloseResult::Closed);
        QVERIFY(!child.process().waitForFinished(300));
    }

    void closeWithoutRightsFails()
    {
        // Only root can switch to another user id. The child below then runs as root while the
        // closing process runs as user 65534, which may not signal it.
        if (::geteuid() != 0)
            QSKIP("needs root to start the closing process as another user");
        if (!VnxTest::haveProgram(QStringLiteral("setpriv")))
            QSKIP("setpriv is not installed");
        Child child(VnxTest::helperPath(QStringLiteral("sigterm")));
        QVERIFY(child.isReady());

        QByteArray output;
        // The closing helper runs from a copy because user 65534 may have no access to the folder
        // that holds the original.
        const int code = VnxTest::run(QStringLiteral("setpriv"), { QStringLiteral("--reuid=65534"),
            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            VnxTest::copyForAnyUser(VnxTest::helperPath(QStringLiteral("closeprocess"))),
            QString::number(child.process().processId()), QStringLiteral("200") }, &output);
        // Exit code 0 shows that the helper ran to its end, so the "failed" it prints is the
        // result of the close and not of a start that went wrong.
        QCOMPARE(code, 0);
        QCOMPARE(output.trimmed(), QByteArray("failed"));
        QCOMPARE(child.process().state(), QProcess::Running);
    }
};

VNX_TEST_MAIN_CORE(tst_ProcessInfo)
#include "tst_processinfo.moc"
