/*
 * Checks the lock that keeps a second copy of a program out, with real processes on both sides.
 * Instance starts a helper in a given mode on a lock file and keeps the line it answers; the tests
 * then try the same file from this process or from another helper. The file's contents are
 * compared with process ids to show who wrote it last. The temporary folder is declared before the
 * helpers in each test that starts some, so they end before the folder is removed.
 */
#include "platform/rzlockfile.h"
#include "foundation/singleinstancechecker.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

namespace {

// A helper_instance started for one test and stopped when it leaves.
class Instance
{
public:
    // Waits up to 10 s for the helper's first line. If it does not start or says nothing, m_answer
    // stays empty and the test's comparison with answer() fails.
    Instance(const QString &mode, const QString &file)
    {
        m_process.start(VnxTest::helperPath(QStringLiteral("instance")), { mode, file });
        if (m_process.waitForStarted() && m_process.waitForReadyRead(10000))
            m_answer = m_process.readLine().trimmed();
        // Kept as text while the process runs: processId() is 0 once it has ended, and
        // staleFileIsLockedAgain() needs the id after the crash.
        m_pid = QByteArray::number(m_process.processId());
    }
    ~Instance()
    {
        // A failed check leaves the test early, so the helper may still run here; after finish()
        // or crash() there is nothing left to stop.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QByteArray answer() const { return m_answer; }
    QByteArray pid() const { return m_pid; }
    // Lets it end normally.
    bool finish()
    {
        // The end of its input is what tells the helper to leave by its normal path, where it
        // gives up the lock.
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }
    bool crash()
    {
        // On Unix this is SIGKILL, so the helper cannot tidy up and its lock file stays behind.
        m_process.kill();
        return m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QByteArray m_answer;
    QByteArray m_pid;
};


} // namespace

class tst_RzLockFile : public QObject
{
    Q_OBJECT

private slots:
    void secondInstanceIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        Instance holder(QStringLiteral("lock"), path);
        QCOMPARE(holder.answer(), QByteArray("locked"));
        QCOMPARE(VnxTest::fileContents(path), holder.pid());

        RzLockFile second(path);
        QVERIFY(!second.lock());
        QVERIFY2(second.errorString().startsWith(QString::fromLatin1(
            "Could not obtain the lock for file '%1': ").arg(path)), qPrintable(second.errorString()));
        // The refused instance wrote nothing into the holder's file.
        QCOMPARE(VnxTest::fileContents(path), holder.pid());

        // The holder's file goes with it, and the lock is free again.
        QVERIFY(holder.finish());
        QVERIFY(!QFile::exists(path));
        // The same object that was refused must be able to try again.
        QVERIFY2(second.lock(), qPrintable(second.errorString()));
        QCOMPARE(VnxTest::fileContents(path), QByteArray::number(QCoreApplication::applicationPid()));
        QVERIFY(second.unlock());
        QVERIFY(!QFile::exists(path));
    }

    void staleFileIsLockedAgain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        {
            // A longer id than ours, as a crashed holder might have left.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Eleven digits, more than a process id has here. If the holder wrote its id without
            // cutting the file first, id 1234 would read back as 12349999999 and the comparison
            // below would fail.
            file.write("99999999999");
        }
        Instance holder(QStringLiteral("lock"), path);
        QCOMPARE(holder.answer(), QByteArray("locked"));
        QVERIFY(holder.crash());
        QCOMPARE(VnxTest::fileContents(path), holder.pid());

        RzLockFile lockFile(path);
        QVERIFY2(lockFile.lock(), qPrintable(lockFile.errorString()));
        // Locking again while this object holds the lock counts as success.
        QVERIFY(lockFile.lock());
        QCOMPARE(VnxTest::fileContents(path), QByteArray::number(QCoreApplication::applicationPid()));
    }

    void linkAtLockPathIsRefused()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("program"));
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("program");
        }
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        // On Unix this makes a symbolic link. Following it would write a process id over the
        // program it points to, which the last check rules out.
        QVERIFY(QFile::link(victim, path));
        RzLockFile lockFile(path);
        QVERIFY(!lockFile.lock());
        QVERIFY(lockFile.errorString().startsWith(
            QString::fromLatin1("Could not create lock file '%1': ").arg(path)));
        QCOMPARE(VnxTest::fileContents(victim), QByteArray("program"));
    }

    void unlockWithoutLock()
    {
        QTemporaryDir dir;
        RzLockFile lockFile(dir.filePath(QStringLiteral("app.lock")));
        // Giving up a lock that was not taken succeeds, sets no error and creates no file.
        QVERIFY(lockFile.unlock());
        QVERIFY(lockFile.errorString().isEmpty());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("app.lock"))));
    }

    void singleInstanceChecker()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        Instance first(QStringLiteral("check"), path);
        QCOMPARE(first.answer(), QByteArray("lock=0 list=0"));
        Instance second(QStringLiteral("check"), path);
        QCOMPARE(second.answer(), QByteArray("lock=1 list=1"));
        // The second helper found the lock taken and must have left the first one's id in place.
        QCOMPARE(VnxTest::fileContents(path), first.pid());
        QVERIFY(first.finish());
        QVERIFY(second.finish());

        // This test program is another image: it is not counted.
        Instance third(QStringLiteral("check"), path);
        QCOMPARE(third.answer(), QByteArray("lock=0 list=0"));
        SingleInstanceChecker checker(dir.filePath(QStringLiteral("other.lock")));
        QVERIFY(!checker.isRunning(SingleInstanceChecker::ProcessListCondition));
        // With no condition set the answer is no, although the third helper still runs.
        QVERIFY(!checker.isRunning(SingleInstanceChecker::Conditions()));
    }
};

VNX_TEST_MAIN_CORE(tst_RzLockFile)
#include "tst_rzlockfile.moc"
