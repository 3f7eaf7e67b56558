// The core's services for scripts and the wizard: programs, environment,
// files, processes, single operations, message boxes and page requests.
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/scriptengine.h"
#include "config/packagemanagerproxyfactory.h"
#include "gui/messageboxhandler.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "platform/mountedvolume.h"
#include "platform/processinfo.h"
#include "remote/qprocesswrapper.h"
#include "remote/qsettingswrapper.h"
#include "remote/settingshandle.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <memory>

namespace Varnix {

namespace {

// Waits for the future in a local event loop, so the window keeps painting.
template <typename T>
T waitInEventLoop(const QFuture<T> &future)
{
    // The watcher is connected before it gets the future, so a computation that ends at once
    // cannot finish unnoticed. The local loop handles every event, input and timers included, so
    // other core code may run before this returns.
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!watcher.isFinished())
        loop.exec();
    return future.result();
}

QString normalizedProcessPath(const QString &path)
{
    // Makes both spellings comparable: C:\Apps\.\tool.exe and C:/Apps/tool.exe give the same text.
    // Case is left as it is.
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

QString localRegistryValue(const QString &key, const QString &name)
{
    SettingsHandle handle(QString(), QString(), QSettings::UserScope, QSettings::NativeFormat,
        key);
    // A missing name gives an invalid variant and so an empty string, which environmentVariable
    // takes as a sign to ask the next place.
    return handle.settings().value(name).toString();
}

} // namespace

// -- engines and the GUI object

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    // Created on first use, although the getter is const; the cast is needed because the engine
    // takes a non-const core.
    if (!d->m_componentScriptEngine)
        d->m_componentScriptEngine.reset(new ScriptEngine(const_cast<PackageManagerCore *>(this)));
    return d->m_componentScriptEngine.get();
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    if (!d->m_controlScriptEngine)
        d->m_controlScriptEngine.reset(new ScriptEngine(const_cast<PackageManagerCore *>(this)));
    return d->m_controlScriptEngine.get();
}

QObject *PackageManagerCore::guiObject() const
{
    return d->m_guiObject;
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    if (d->m_guiObject == gui)
        return;
    d->m_guiObject = gui;
    emit guiObjectChanged(gui);
}

// -- programs

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->m_dependsOnLocalInstallerBinary = true;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return RzUpdater::isLocalDevicePath(QCoreApplication::applicationFilePath());
}

// Runs a program to its end and gives its output and exit code, in that order; an empty list means
// it could not be started. Variables are replaced in the program, the arguments and the input.
QVariantList PackageManagerCore::execute(const QString &program, const QStringList &arguments,
    const QJSValue &stdIn)
{
    QProcessWrapper process;
    // An empty string still counts as input; only undefined and null, the forms of a missing
    // script argument, mean none.
    const bool withInput = !stdIn.isUndefined() && !stdIn.isNull();
    const QString input = withInput ? replaceVariables(stdIn.toString()) : QString();

    process.start(replaceVariables(program), replaceVariables(arguments),
        withInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return QVariantList();

    // The system's encoding, as for the output: Latin-1 would turn every
    // other character into '?'.
    if (withInput)
        process.write(input.toUtf8());
    // Also without input: a program that reads its input would otherwise wait
    // on an open pipe for ever, and this waits for it without a time-out.
    process.closeWriteChannel();
    process.waitForFinished(-1);

    QByteArray output = process.readAllStandardOutput();
    // Output ends at the first null byte: seven bytes with one at index 4 leave the first four.
    const int zero = output.indexOf('\0');
    if (zero >= 0)
        output.truncate(zero);
    return QVariantList() << QString::fromUtf8(output) << process.exitCode();
}

bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory) const
{
    const QString adjustedProgram = replaceVariables(program);
    const QStringList adjustedArguments = replaceVariables(arguments);
    const QString adjustedDirectory = replaceVariables(workingDirectory);
    qDebug() << "run application as detached process:" << adjustedProgram << adjustedArguments
             << adjustedDirectory;
    // Local on purpose, also while the elevated server is connected.
    if (adjustedDirectory.isEmpty())
        return QProcess::startDetached(adjustedProgram, adjustedArguments);
    return QProcess::startDetached(adjustedProgram, adjustedArguments, adjustedDirectory);
}

// -- environment and files

QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    // The process environment comes first, then the user's registry key, then the machine's. A
    // variable that is set but empty counts as absent, so the search goes on.
    QString value = qEnvironmentVariable(name.toLocal8Bit().constData());
    if (value.isEmpty())
        value = localRegistryValue(QStringLiteral("HKEY_CURRENT_USER\\Environment"), name);
    if (value.isEmpty()) {
        value = localRegistryValue(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\"
            "CurrentControlSet\\Control\\Session Manager\\Environment"), name);
    }
    return value;
}

QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    return findPath(QStringLiteral("%1.lib").arg(name), paths);
}

QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    // The order of the paths decides, and the search ends at the first directory with a match. The
    // name works as a filter, so wildcards are allowed; with several matches in one directory the
    // list is unsorted, and which one comes first is not fixed.
    for (const QString &path : paths) {
        const QFileInfoList matches = QDir(path).entryInfoList(QStringList(name),
            QDir::Files | QDir::Hidden, QDir::Unsorted);
        if (!matches.isEmpty())
            return matches.first().absoluteFilePath();
    }
    return QString();
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return QFileInfo::exists(filePath);
}

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    QSettingsWrapper settings(QStringLiteral("HKEY_CLASSES_ROOT"), QSettings::NativeFormat);
    // The extension comes without its dot: txt is looked up as .txt/Default, where QSettings puts
    // a registry key's default value.
    return settings.value(QStringLiteral(".%1/Default").arg(extension)).isValid();
}

// -- processes

bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const
{
    // Both sides are normalized before they are compared, and the first match decides the result:
    // later processes with the same path are not touched.
    const QString wanted = normalizedProcessPath(replaceVariables(absoluteFilePath));
    const QList<RzUpdater::ProcessInfo> processes = RzUpdater::listRunningProcesses();
    for (const RzUpdater::ProcessInfo &process : processes) {
        if (normalizedProcessPath(process.name) != wanted)
            continue;
        qDebug().noquote() << QStringLiteral("try to kill process: %1(%2)")
                                  .arg(process.name).arg(process.id);
        // Closing may take a while, so it runs on a worker thread while the local loop keeps the
        // window alive.
        const RzUpdater::CloseResult result = waitInEventLoop(QtConcurrent::run(
            &RzUpdater::closeOrTerminateProcess, process, 30000));
        qDebug().noquote() << QStringLiteral("\"%1\" killed!").arg(process.name);
        return result != RzUpdater::CloseResult::Failed;
    }
    // No such process is running, which is what the caller wants, so this counts as success.
    return true;
}

// -- operations

bool PackageManagerCore::operationExists(const QString &name)
{
    // Shared by all calls, and holds only names that could be created. A failed name is not
    // stored, so an operation registered later is still found.
    static QSet<QString> known;
    if (known.contains(name))
        return true;
    const std::unique_ptr<RzUpdater::UpdateOperation> operation(
        RzUpdater::UpdateOperationFactory::instance().create(name));
    if (!operation)
        return false;
    known.insert(name);
    return true;
}

bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    const std::unique_ptr<RzUpdater::UpdateOperation> operation(
        RzUpdater::UpdateOperationFactory::instance().create(name));
    if (!operation)
        return false;
    operation->setArguments(replaceVariables(arguments));
    // The backup comes before the attempt, since the undo below may need it. The operation is
    // destroyed when this returns and is not added to the session's list here.
    operation->backup();
    if (OperationRunner::performOperationThreaded(operation.get(), OperationRunner::Perform))
        return true;
    // A failed attempt may have changed something already; it is undone, and the result stays
    // false whether or not that works.
    OperationRunner::performOperationThreaded(operation.get(), OperationRunner::Undo);
    return false;
}

// -- shared flags

bool PackageManagerCore::sharedFlag(const QString &key) const
{
    qDebug() << "sharedFlag is deprecated";
    return d->m_sharedFlags.value(key, false);
}

void PackageManagerCore::setSharedFlag(const QString &key, bool value)
{
    qDebug() << "sharedFlag is deprecated";
    d->m_sharedFlags.insert(key, value);
}

// -- message boxes

void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    // The identifier is the one a box is shown with, such as installationErrorWithRetry, so the
    // answer is tied to that box and not to its text.
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier,
        QMessageBox::StandardButton(button));
}

// -- wizard pages

namespace {

QWidget *userInterface(const Component *component, const QString &name)
{
    // Null for a null component; the page calls below turn that and a missing widget into false.
    return component ? component->userInterface(name) : nullptr;
}

} // namespace

bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    QWidget *widget = userInterface(component, name);
    if (!widget)
        return false;
    // True tells the script that the request went out, not that the page was inserted; that is up
    // to the listener.
    emit wizardPageInsertionRequested(widget, WizardPage(page));
    return true;
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    QWidget *widget = userInterface(component, name);
    if (!widget)
        return false;
    emit wizardPageRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page)
{
    QWidget *widget = userInterface(component, name);
    if (!widget)
        return false;
    emit wizardWidgetInsertionRequested(widget, WizardPage(page));
    return true;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    QWidget *widget = userInterface(component, name);
    if (!widget)
        return false;
    emit wizardWidgetRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    // The signal takes the two values in the opposite order.
    emit wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name,
    const QString &callbackName)
{
    // Only passes the names on; unlike the page calls, it looks up no widget first.
    emit setValidatorForCustomPageRequested(component, name, callbackName);
}

} // namespace Varnix
