/*
 * Checks how a file still in use gets replaced or removed once it is free. Two scripts for Windows
 * Script Host are compared as whole texts and never run here, while the file replacement and the
 * delayed start are tried with real files and processes. The process tests need a system with
 * sleep, touch and /proc. They hand the id of a sleeping process to the code that waits for it,
 * and a marker file tells whether the command ran.
 */
#include "platform/deferredrename.h"
#include "platform/hostscripts.h"
#include "vnxtest.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both give an empty array, so the callers compare with contents
// that are not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_DeferredRename : public QObject
{
    Q_OBJECT

private slots:
    void quoted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "C:\\Program Files\\App" << "\"C:\\Program Files\\App\"";
        QTest::newRow("quote-doubled") << "a\"b" << "\"a\"\"b\"";
        // Each of the four quotes in the text is doubled and one is added at both ends, ten in
        // all, so the text stays a single literal and its CreateObject call never becomes code.
        QTest::newRow("quote-cannot-close-the-literal") << "x\" & CreateObject(\"y\") & \""
            << "\"x\"\" & CreateObject(\"\"y\"\") & \"\"\"";
        QTest::newRow("empty") << "" << "\"\"";
    }

    void quoted()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(HostScripts::quoted(text), literal);
    }

    // The whole text, so that an edit of the script is a deliberate one.
    void deferredRenameScript_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("data-file") << false;
        QTest::newRow("tool-with-restart") << true;
    }

    void deferredRenameScript()
    {
        QFETCH(bool, restart);
        const QString script = HostScripts::deferredRename(
            QStringLiteral("C:\\My \"App\"\\tool.exe.new"), QStringLiteral("C:\\My \"App\"\\tool.exe"),
            restart);
        // Errors are passed over, so each loop looks at the files instead and tries up to 300
        // times, a second apart. The target is moved aside before the new file takes its name; if
        // that second move fails, the old file is moved back.
        QString expected = QStringLiteral(
            "Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")\n"
            "Set tmp = WScript.CreateObject(\"WScript.Shell\")\n"
            "file = \"C:\\My \"\"App\"\"\\tool.exe\"\n"
            "newfile = \"C:\\My \"\"App\"\"\\tool.exe.new\"\n"
            "oldfile = \"C:\\My \"\"App\"\"\\tool.exe.old\"\n"
            "on error resume next\n"
            "if fso.FileExists(oldfile) then fso.DeleteFile(oldfile)\n"
            "tries = 0\n"
            "while fso.FileExists(file) and tries < 300\n"
            "    fso.MoveFile file, oldfile\n"
            "    if fso.FileExists(file) then WScript.Sleep(1000)\n"
            "    tries = tries + 1\n"
            "wend\n"
            "if not fso.FileExists(file) then fso.MoveFile newfile, file\n"
            "if not fso.FileExists(file) then fso.MoveFile oldfile, file\n"
            "tries = 0\n"
            "while fso.FileExists(oldfile) and tries < 300\n"
            "    fso.DeleteFile(oldfile)\n"
            "    if fso.FileExists(oldfile) then WScript.Sleep(1000)\n"
            "    tries = tries + 1\n"
            "wend\n");
        // A leftover new file means the swap failed, and a leftover old one that it could not be
        // deleted, so the restart needs both gone. The path has quotes of its own inside the
        // command, as blanks would split it otherwise.
        if (restart) {
            expected += QStringLiteral("if fso.FileExists(newfile) = false and "
                "fso.FileExists(oldfile) = false then tmp.exec "
                "\"\"\"C:\\My \"\"App\"\"\\tool.exe\"\" --updater\"\n");
        }
        expected += QStringLiteral("fso.DeleteFile(WScript.ScriptFullName)\n");
        QCOMPARE(script, expected);
    }

    void uninstallScript()
    {
        // The paths come in as arguments, so the text is constant and needs no quoting. They are
        // read before errors are passed over, so a missing first argument stops the script. The
        // folder goes only if one was given and the file is gone.
        QCOMPARE(HostScripts::uninstall(), QStringLiteral(
            "Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")\n"
            "file = WScript.Arguments.Item(0)\n"
            "folderpath = \"\"\n"
            "if WScript.Arguments.Count > 1 then folderpath = WScript.Arguments.Item(1)\n"
            "on error resume next\n"
            "tries = 0\n"
            "while fso.FileExists(file) and tries < 300\n"
            "    fso.DeleteFile(file)\n"
            "    if fso.FileExists(file) then WScript.Sleep(1000)\n"
            "    tries = tries + 1\n"
            "wend\n"
            "if folderpath <> \"\" and fso.FileExists(file) = false then "
            "fso.DeleteFolder folderpath, true\n"
            "fso.DeleteFile(WScript.ScriptFullName)\n"));
    }

    // A file that is open (as the running tool keeps its data file) is
    // replaced at once, and the reader keeps the bytes it opened.
    void replacesAnOpenFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("tool.dat"));
        const QString newFile = target + QLatin1String(".new");
        QVERIFY(writeFile(target, "old"));
        QVERIFY(writeFile(newFile, "new"));
        QFile open(target);
        // The handle is opened before the swap and read after it: a rename changes what the name
        // points to, not the data behind an open handle.
        QVERIFY(open.open(QIODevice::ReadOnly));

        QString error;
        QVERIFY2(Platform::replaceFileWhenFree(newFile, target, &error), qPrintable(error));
        QCOMPARE(readFile(target), QByteArray("new"));
        QVERIFY(!QFile::exists(newFile));
        QCOMPARE(open.readAll(), QByteArray("old"));
    }

    void replaceFailsWithReason()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("tool.dat"));
        QVERIFY(writeFile(target, "old"));
        QString error;
        // With no new file to move, the call has to fail, give a reason and leave the target as it
        // was.
        QVERIFY(!Platform::replaceFileWhenFree(dir.filePath(QStringLiteral("missing")), target,
            &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(target), QByteArray("old"));
    }

    // The restart waits for the process to end, and paths with blanks,
    // quotes and shell characters arrive as they are.
    void startsAfterTheProcessEnded()
    {
        QTemporaryDir dir;
        // If a shell evaluated this name, touch would create a different file or several, which
        // the marker check and the count of exactly one file below would reveal.
        const QString marker = dir.filePath(QStringLiteral("it's \"$(ran)\" `x`"));
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), { QStringLiteral("60") });
        QVERIFY(sleeper.waitForStarted());

        qint64 waiter = 0;
        QVERIFY(Platform::startAfterProcessEnded(sleeper.processId(), QStringLiteral("touch"),
            { marker }, 120, &waiter));
        QVERIFY(processExists(waiter));
        QVERIFY2(!QFile::exists(marker), "started while the process still ran");
        sleeper.kill();
        QVERIFY(sleeper.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    void givesUpAfterItsBound()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("started"));
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), { QStringLiteral("60") });
        QVERIFY(sleeper.waitForStarted());

        qint64 waiter = 0;
        // The sleeper lasts 60 seconds and the bound is 1, so the waiter has to give up first. The
        // marker is looked for only after the waiter has ended, so that a start at its very end is
        // not missed.
        QVERIFY(Platform::startAfterProcessEnded(sleeper.processId(), QStringLiteral("touch"),
            { marker }, 1, &waiter));
        QTRY_VERIFY_WITH_TIMEOUT(!processExists(waiter), 20000);
        QVERIFY2(!QFile::exists(marker), "started although the process still ran");
        sleeper.kill();
        sleeper.waitForFinished();
    }

private:
    // A zombie counts as ended: whoever reaps detached processes may be slow.
    static bool processExists(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The line holds the id, the name in parentheses, then the state. The name may itself
        // contain a parenthesis, so the last one counts: in "42 (a) b) S 1" the state S stands two
        // characters after it.
        const int close = line.lastIndexOf(')');
        return close > 0 && line.mid(close + 2, 1) != "Z";
    }
};

VNX_TEST_MAIN_CORE(tst_DeferredRename)
#include "tst_deferredrename.moc"
