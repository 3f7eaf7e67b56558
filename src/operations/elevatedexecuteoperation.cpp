/*
 * Runs an external program through QProcessWrapper and judges it by start, crash, exit code and
 * cancel. Perform uses the arguments before the undo marker and undo those after it; both end in
 * Private::run(), where parseCommand() turns the list into a Command. A run that is not detached
 * is waited for in slices, while its output is logged and passed on as a signal. The public class
 * and its helper share the process pointer, set only during a run, and the cancel flag, which
 * another thread may set.
 */
#include "operations/elevatedexecuteoperation.h"

#include "core/packagemanagercore.h"
#include "remote/qprocesswrapper.h"
#include "operations/temporaryenvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QEventLoop>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <atomic>

namespace Varnix {

namespace {

// Matched as a whole element with exact case. With the arguments a, 1, UNDOEXECUTE, b, perform
// runs a with the argument 1 and undo runs b.
const QString UndoMarker = QStringLiteral("UNDOEXECUTE");
// Milliseconds. A program that has not started by then counts as failed, and no exit code is
// stored for it.
constexpr int StartTimeout = 30000;
// Waits are cut into slices of this length, so that a cancel reaches a
// program that runs on.
constexpr int WaitSlice = 100;

// The settings of one run, taken out of the flat argument list. The defaults stand for whatever
// the list leaves out: only exit code 0 is accepted and the run is waited for. An empty program
// means there is nothing to run.
struct Command
{
    QString workingDirectory;
    QString errorMessage;
    QList<int> acceptedExitCodes = { 0 };
    // For messages only. It is built before a trailing & is dropped, so messages still show it.
    QString text;
    bool detached = false;
    QString program;
    QStringList arguments;
};

// A keyword element is recognised by its prefix only: an argument such as
// "/x=workingdirectory=y" belongs to the program.
QString takeKeyword(QStringList *elements, const QString &keyword)
{
    for (const QString &element : qAsConst(*elements)) {
        if (element.startsWith(keyword, Qt::CaseInsensitive)) {
            // Copied because element refers into the list and would dangle once removeAll() has
            // taken it out.
            const QString taken = element;
            // Equal copies go too. A second element with the same keyword but another value stays
            // in the list as an ordinary element.
            elements->removeAll(taken);
            return taken.mid(keyword.size());
        }
    }
    return QString();
}

// Takes the special elements off in a fixed order: keywords from anywhere, showStandardError from
// the end, exit codes from the front, & from the end. The rest is the program and its arguments.
// So showStandardError has to follow &: in "prog & showStandardError" both are recognised, while
// in "prog showStandardError &" the program receives showStandardError as an argument.
Command parseCommand(QStringList elements, bool *showStandardError)
{
    Command command;
    command.workingDirectory = takeKeyword(&elements, QStringLiteral("workingdirectory="));
    command.errorMessage = takeKeyword(&elements, QStringLiteral("errormessage="));

    if (!elements.isEmpty() && elements.constLast() == QLatin1String("showStandardError")) {
        *showStandardError = true;
        elements.removeLast();
    }

    // As first element, {0,3} accepts the codes 0 and 3 in place of the default. A space inside
    // the braces breaks the match, and the element is then taken for the program.
    static const QRegularExpression exitCodes(QStringLiteral("^\\{((-?\\d+,)*-?\\d+)\\}$"));
    const QRegularExpressionMatch match =
        elements.isEmpty() ? QRegularExpressionMatch() : exitCodes.match(elements.constFirst());
    if (match.hasMatch()) {
        command.acceptedExitCodes.clear();
        const QStringList pieces = match.captured(1).split(QLatin1Char(','));
        for (const QString &piece : pieces) {
            bool ok = false;
            const int code = piece.toInt(&ok);
            // A number out of range would otherwise read as 0 and accept it.
            if (ok)
                command.acceptedExitCodes.append(code);
        }
        elements.removeFirst();
    }

    command.text = elements.join(QLatin1Char(' '));
    // A lone & is kept as the program's name, hence the minimum of two elements.
    if (elements.size() >= 2 && elements.constLast() == QLatin1String("&")) {
        command.detached = true;
        elements.removeLast();
    }
    if (!elements.isEmpty()) {
        command.program = elements.takeFirst();
        command.arguments = elements;
    }
    return command;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

class ElevatedExecuteOperation::Private
{
public:
    explicit Private(ElevatedExecuteOperation *owner) : q(owner) {}

    bool run(const QStringList &commandList);
    void readProcessOutput();
    bool cancelRequested() const;
    void waitForFinished();

    ElevatedExecuteOperation *const q;
    QProcessWrapper *process = nullptr; // the run in progress; owned by run()
    bool showStandardError = false;     // once set, kept for later runs
    // Atomic because cancelOperation() may set it from another thread while run() polls it.
    std::atomic<bool> canceled { false };
};

// True after a cancelOperation() during this run, or when the core stored in the "installer" value
// is canceled. Without that value the conversion gives null and the flag alone decides.
bool ElevatedExecuteOperation::Private::cancelRequested() const
{
    if (canceled.load())
        return true;
    const auto *core = q->value(QStringLiteral("installer")).value<PackageManagerCore *>();
    return core && core->status() == PackageManagerCore::Canceled;
}

// Returns once the program has ended or a cancel was passed on to it. On the application's thread
// a local event loop keeps events flowing; on another thread, or without an application object,
// the wait blocks one slice at a time.
void ElevatedExecuteOperation::Private::waitForFinished()
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        QEventLoop loop;
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished),
            &loop, &QEventLoop::quit);
        QTimer slice;
        connect(&slice, &QTimer::timeout, &loop, [this, &loop]() {
            if (process->state() == QProcess::NotRunning) {
                loop.quit();
            } else if (cancelRequested()) {
                process->cancel();
                loop.quit();
            }
        });
        slice.start(WaitSlice);
        // The program may have ended before finished() was connected, and that signal will not
        // come again, so the loop is skipped.
        if (process->state() != QProcess::NotRunning)
            loop.exec();
        return;
    }

    // On a pool thread nothing else delivers events to the process or to a
    // queued cancel, so they are handled between slices.
    while (!process->waitForFinished(WaitSlice)) {
        QCoreApplication::processEvents();
        // The events just handled may include the end of the process. QProcess answers false when
        // asked to wait for a process that no longer runs, so the loop condition alone could spin
        // on.
        if (process->state() == QProcess::NotRunning)
            break;
        if (cancelRequested()) {
            process->cancel();
            break;
        }
    }
}

// True when the program ended normally, uncanceled and with an accepted code; for a detached one,
// starting is enough. Failures set the error on q.
bool ElevatedExecuteOperation::Private::run(const QStringList &commandList)
{
    const Command command = parseCommand(commandList, &showStandardError);
    if (command.program.isEmpty()) {
        q->setError(InvalidArguments,
            tr("Invalid arguments in %0: no program to run.").arg(q->name()));
        return false;
    }

    // Once started, a detached program is not followed: no exit code is stored, no output is read,
    // and the accepted codes and errormessage= have no effect.
    if (command.detached) {
        // The working directory is honoured here too: a detached program
        // that needs it would otherwise start in the installer's.
        const bool started = QProcessWrapper::startDetached(command.program, command.arguments,
            command.workingDirectory);
        if (!started) {
            q->setError(UserDefinedError, tr("Execution failed: Could not start detached: ")
                + quoted(command.text));
        }
        return started;
    }

    // Drops a cancel left over from an earlier run, which would otherwise stop this one at its
    // first slice.
    canceled = false;
    std::unique_ptr<QProcessWrapper> wrapper(new QProcessWrapper);
    process = wrapper.get();
    // Declared after wrapper, so it runs before the wrapper is destroyed and process never points
    // to a deleted object.
    auto reset = qScopeGuard([this]() { process = nullptr; });

    if (!command.workingDirectory.isEmpty()) {
        process->setWorkingDirectory(command.workingDirectory);
        qDebug() << "ElevatedExecuteOperation setWorkingDirectory:" << command.workingDirectory;
    }

    // The temporary values go over the environment the program would have
    // had, so that it keeps PATH, HOME and the rest.
    const TemporaryEnvironment &table = TemporaryEnvironment::instance();
    if (!table.isEmpty())
        process->setEnvironment(
            table.overlay(QProcessEnvironment::systemEnvironment()).toStringList());

    if (showStandardError)
        process->setProcessChannelMode(QProcess::MergedChannels);

    // When the signal comes from another thread, this connection queues the cancel to the
    // process's thread. Both connections end with the wrapper, so a later run starts with none.
    connect(q, &ElevatedExecuteOperation::cancelProcess, process, &QProcessWrapper::cancel);
    connect(process, &QProcessWrapper::readyRead, q, &ElevatedExecuteOperation::readProcessOutput,
        Qt::DirectConnection);

    process->start(command.program, command.arguments, QIODevice::ReadWrite);
    qDebug() << command.program << "started, arguments:" << command.arguments.join(QLatin1Char(' '));

    if (!process->waitForStarted(StartTimeout)) {
        // A program that never ran has no exit code to judge or to store.
        q->setError(UserDefinedError, tr("Execution failed: Could not start: ")
            + quoted(command.text) + QString::fromLatin1("(%2)").arg(process->errorString()));
        return false;
    }

    waitForFinished();
    // Sampled right after the wait, so that a cancel arriving while the last output is handled
    // does not turn a finished run into a failed one.
    const bool canceledRun = cancelRequested();
    // Fetches output not yet announced by readyRead. It has to happen before the scope guard
    // clears process.
    readProcessOutput();

    bool success = true;
    const int exitCode = process->exitCode();
    q->setValue(QStringLiteral("ExitCode"), exitCode);

    if (process->exitStatus() == QProcess::CrashExit) {
        q->setError(UserDefinedError, tr("Execution failed(Crash): ") + quoted(command.text));
        success = false;
    }
    // The errormessage= text stands in for this message only; a failed start, a crash and a cancel
    // have texts of their own.
    if (!command.acceptedExitCodes.contains(exitCode)) {
        q->setError(UserDefinedError, command.errorMessage.isEmpty()
            ? tr("Execution failed(Unexpected exit code: %1): ").arg(exitCode)
                + quoted(command.text)
            : command.errorMessage);
        const QByteArray standardError = process->readAllStandardError();
        if (!standardError.isEmpty())
            qWarning() << standardError;
        success = false;
    }
    // A program that ends well after being asked to stop still did not
    // finish its work.
    if (canceledRun) {
        // Set last, so that the cancel is the final word even if the stopped program also crashed
        // or returned an unaccepted code.
        q->setError(UserDefinedError, tr("Execution failed(Canceled): ") + quoted(command.text));
        success = false;
    }
    return success;
}

// Passes on what the process has written since the last call. It runs on readyRead and once more
// after the wait; between runs process is null and the call does nothing.
void ElevatedExecuteOperation::Private::readProcessOutput()
{
    if (!process)
        return;
    if (QThread::currentThread() != process->thread()) {
        qDebug() << Q_FUNC_INFO << "can only be called from the same thread as the process is.";
    }
    const QByteArray output = process->readAll();
    if (output.isEmpty())
        return;
    if (q->error() == UserDefinedError)
        qWarning() << output;
    else
        qDebug() << output;
    // Decoding stops at the first zero byte.
    emit q->outputTextChanged(QString::fromLocal8Bit(output.constData()));
}

ElevatedExecuteOperation::ElevatedExecuteOperation()
    : d(new Private(this))
{
    setName(QStringLiteral("Execute"));
}

ElevatedExecuteOperation::~ElevatedExecuteOperation() = default;

void ElevatedExecuteOperation::backup()
{
}

// The first marker ends the perform part. If the marker is the very first element, that part is
// empty and run() reports that there is no program.
bool ElevatedExecuteOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.isEmpty()) {
        setError(InvalidArguments, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
            .arg(name()).arg(0).arg(tr("at least 1"), QString()));
        return false;
    }
    const int marker = args.indexOf(UndoMarker);
    return d->run(marker < 0 ? args : QStringList(args.mid(0, marker)));
}

// Without a marker, or with nothing after it, there is nothing to undo and that counts as success.
// The undo part is parsed afresh: a working directory, exit codes or & given for perform do not
// carry over, but showStandardError does.
bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList args = arguments();
    const int marker = args.indexOf(UndoMarker);
    if (marker < 0 || marker == args.size() - 1)
        return true;
    return d->run(args.mid(marker + 1));
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

Operation *ElevatedExecuteOperation::clone() const
{
    return new ElevatedExecuteOperation;
}

// The flag goes first, so that run() already sees the cancel when the signal stops the process. If
// the signal is only queued, the wait loops find the flag at their next slice.
void ElevatedExecuteOperation::cancelOperation()
{
    d->canceled = true;
    emit cancelProcess();
}

void ElevatedExecuteOperation::readProcessOutput()
{
    d->readProcessOutput();
}

} // namespace Varnix
