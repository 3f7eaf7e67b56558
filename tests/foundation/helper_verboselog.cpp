// Feeds the verbose log the way the program does and lets process exit write
// it, so that tests can read what a run leaves behind.
// Usage: helper_verboselog <basic|threads|nofile|removeddir> <log file>
#include "foundation/errors.h"
#include "foundation/loggingutils.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <vector>

using namespace Varnix;

// Stands in for the program's message handler: every message becomes a line.
static void forwardToLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Messages that arrive while there is no writer are dropped.
    if (VerboseLogWriter *writer = VerboseLogWriter::instance())
        writer->appendLine(message);
}

// The handler is empty, so anything the log gets about the failure must come from making or
// throwing the Error.
static void throwAndCatch(const QString &message)
{
    try {
        throw Error(message);
    } catch (const Error &) {
    }
}

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString logFile = QString::fromLocal8Bit(argv[2]);
    qInstallMessageHandler(forwardToLog);

    if (mode == QLatin1String("basic")) {
        // Comes before setFileName() on purpose: the writer has to keep this line until it knows
        // its file.
        VerboseLogWriter::instance()->appendLine(QStringLiteral("before the name was set"));
        VerboseLogWriter::instance()->setFileName(logFile);
        qDebug().noquote() << QStringLiteral("Gr\u00fc\u00dfe");
        throwAndCatch(QStringLiteral("first failure"));
        QThread *thread = QThread::create([] { throwAndCatch(QStringLiteral("failure in a thread")); });
        thread->start();
        // A QThread must not be deleted while it runs, so the wait comes first.
        thread->wait();
        delete thread;
        VerboseLogWriter::instance()->appendLine(QStringLiteral("two\nparts"));
    } else if (mode == QLatin1String("threads")) {
        VerboseLogWriter::instance()->setFileName(logFile);
        std::vector<QThread *> threads;
        // Eight threads with 500 lines each give 4000 lines. All are started before the first
        // wait, so they can write at the same time, and the 200 trailing characters make torn
        // lines easy to spot.
        for (int t = 0; t < 8; ++t) {
            // Copies t, since the loop goes on changing it while the thread runs.
            threads.push_back(QThread::create([t] {
                for (int n = 0; n < 500; ++n)
                    qDebug().noquote() << QStringLiteral("line %1-%2 ").arg(t).arg(n) + QString(200, QLatin1Char('x'));
            }));
            threads.back()->start();
        }
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
    } else if (mode == QLatin1String("nofile")) {
        qDebug("a line that no file will hold");
    } else if (mode == QLatin1String("removeddir")) {
        VerboseLogWriter::instance()->setFileName(logFile);
        qDebug("a line for a folder that goes away");
        // Deletes the whole folder of the log file: for /tmp/x/run.log all of /tmp/x goes, so the
        // file needs a folder of its own. The line is already appended, and exit finds no folder
        // to write to.
        QDir(QFileInfo(logFile).absolutePath()).removeRecursively();
    } else {
        return 2;
    }
    return 0;
}
