/*
 * Checks the installer object, the key and the program in turn, then starts the program up to
 * three times until it prints something. The text goes into the installer core under the key given
 * as first argument. A crash fails the operation at once, while a program that stays silent or
 * runs too long only causes a warning and an empty value. Both time limits are shared by all
 * operations of this class.
 */
#include "operations/consumeoutputoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <atomic>

namespace Varnix {

namespace {

constexpr int Tries = 3;
// Programs here carry no file-name suffix; on systems whose programs do, a
// program named without one is looked for with it.
const QString ExecutableSuffix;
// Atomic, so setTimeouts() may change them while an operation reads them on another thread.
std::atomic<int> s_finishTimeout { 10000 };
std::atomic<int> s_retryDelay { 500 };


} // namespace

ConsumeOutputOperation::ConsumeOutputOperation()
{
    setName(QStringLiteral("ConsumeOutput"));
}

void ConsumeOutputOperation::setTimeouts(int finishMsecs, int retryDelayMsecs)
{
    s_finishTimeout = finishMsecs;
    s_retryDelay = retryDelayMsecs;
}

void ConsumeOutputOperation::backup()
{
}

bool ConsumeOutputOperation::performOperation()
{
    if (!checkArgumentCount(2, -1, tr("(<to be saved installer key name>, <executable>, "
            "[argument1], [argument2], ...)"))) {
        return false;
    }

    PackageManagerCore *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(UserDefinedError,
            tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QStringList args = arguments();
    const QString key = args.at(0);
    if (key.isEmpty()) {
        setError(UserDefinedError,
            tr("Can not save the output of %1 to an empty installer key value.").arg(args.at(1)));
        return false;
    }

    QFileInfo program(args.at(1));
    if (!program.exists() && program.suffix().isEmpty() && !ExecutableSuffix.isEmpty())
        program = QFileInfo(args.at(1) + ExecutableSuffix);
    const QString path = program.absoluteFilePath();
    // A directory usually carries the execute permission too, so isExecutable() alone would let it
    // through.
    if (!program.exists() || !program.isExecutable() || program.isDir()) {
        setError(UserDefinedError, tr("File '%1' does not exist or is not an executable binary.")
            .arg(QDir::toNativeSeparators(path)));
        return false;
    }

    const QStringList programArguments = args.mid(2);
    QByteArray output;
    // Only a try without output counts. With the defaults, a program that hangs takes about 3 *
    // (10000 + 500) ms = 31.5 s before the loop gives up.
    for (int tries = 0; output.isEmpty() && tries < Tries;) {
        QProcess process;
        // Started with an argument list: no shell ever sees the arguments.
        process.start(path, programArguments, QIODevice::ReadOnly);
        // Also false when the program could not be started; output then stays empty and the try
        // counts as failed.
        if (process.waitForFinished(s_finishTimeout)) {
            if (process.exitStatus() == QProcess::CrashExit) {
                qWarning() << path << programArguments << "crashed with exit code"
                           << process.exitCode() << "standard output: "
                           << process.readAllStandardOutput() << "error output: "
                           << process.readAllStandardError();
                setError(UserDefinedError, tr("Running '%1' resulted in a crash.")
                    .arg(QDir::toNativeSeparators(path)));
                return false;
            }
            // The exit code is not looked at: a program that returns 1 still succeeds if it
            // printed something.
            output.append(process.readAllStandardOutput());
        }
        if (output.isEmpty()) {
            ++tries;
            waitProcessingEvents(s_retryDelay);
        }
        // Ends a program that outlived its time limit before the next try starts another.
        if (process.state() != QProcess::NotRunning) {
            qWarning() << path << "process is still running, need to kill it.";
            process.kill();
            process.waitForFinished();
        }
    }

    if (output.isEmpty())
        qWarning() << QString::fromLatin1("Cannot get any query output from executable: '%1'").arg(path);

    // The text is not trimmed: a program printing "5" and a newline stores both.
    core->setValue(key, QString::fromLocal8Bit(output.constData()));
    return true;
}

bool ConsumeOutputOperation::undoOperation()
{
    return true;
}

bool ConsumeOutputOperation::testOperation()
{
    return true;
}

Operation *ConsumeOutputOperation::clone() const
{
    return new ConsumeOutputOperation;
}

} // namespace Varnix
