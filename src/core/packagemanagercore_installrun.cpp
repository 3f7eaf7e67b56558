// The install run and the helpers the other runs share: one component's
// operations with the Retry question, and the question that asks to stop
// running processes.

#include "core/packagemanagercore_p.h"
#include "core/runsupport_p.h"

#include "components/component.h"
#include "config/repository.h"
#include "config/settings.h"
#include "core/progresscoordinator.h"
#include "foundation/retryquestion.h"
#include "foundation/errors.h"
#include "foundation/utils.h"
#include "gui/messageboxhandler.h"
#include "operations/fileoperationutils.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "platform/mountedvolume.h"
#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace Varnix {

namespace {

// Carries an install run from target folder to maintenance tool inside one try block: prepare the
// folder, settle components and rights, download, perform each component's operations, write the
// tool. Steps report failure by throwing Error; runInstaller catches it, sets the status, rolls
// back and ends the run. Operations that a rollback must undo go into the session list of
// m_operationLists, which takes over their ownership. A cancellation travels through m_status: it
// is set before the throw, so the failure handling can tell it from an error and show no message.
bool isTrue(const QString &text)
{
    // QVariant takes an empty text, "0" and "false" in any case as false, and any other text as
    // true, so even "no" counts as true.
    return QVariant(text).toBool();
}

// Why a folder cannot be made whoever makes it, where the path itself
// tells: a file on the way, or a name longer than the system allows. Empty
// when only the rights to write may be missing.
QString creationHindrance(const QString &folder)
{
    // The first entry is taken as the outermost missing folder, so its parent is the deepest one
    // that exists. With nothing missing, the folder itself is what must prove to be a directory.
    const QStringList missing = RzUpdater::missingFolders(folder);
    const QString existing = missing.isEmpty()
        ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath())
        : QFileInfo(missing.first()).path();
    // A plain file where a directory is needed blocks creation for an administrator as well.
    if (!QFileInfo(existing).isDir())
        return RzUpdater::errnoText(ENOTDIR);
    // The limit applies to each name on its own and counts encoded bytes, not characters: where
    // NAME_MAX is 255, a name of 130 two-byte letters takes 260 bytes and is refused.
    for (const QString &missingFolder : missing) {
        if (QFile::encodeName(QFileInfo(missingFolder).fileName()).size() > NAME_MAX)
            return RzUpdater::errnoText(ENAMETOOLONG);
    }
    // PATH_MAX includes the terminating null byte, hence >=: with a limit of 4096 the longest path
    // that passes has 4095 bytes.
    if (QFile::encodeName(folder).size() >= PATH_MAX)
        return RzUpdater::errnoText(ENAMETOOLONG);
    // An empty answer makes prepareTargetDirectory ask for administrator rights and try again.
    return QString();
}

// The percentage line that scripts and callers of a run read; only the
// number and a line feed.
void printFinalPercentage()
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // Read before the top-up below, so the printed line tells what the run reached by itself: at
    // 97 it prints 97, then adds the 3 points left.
    const int percent = coordinator->progressInPercentage();
    std::fprintf(stdout, "%d\n", percent);
    if (percent < 100)
        coordinator->addManualPercentagePoints(100 - percent);
}

} // namespace

void PackageManagerCorePrivate::beginInstallRun()
{
    // The status changes before the signal, so a slot connected to installationStarted already
    // finds the run in progress.
    setStatus(PackageManagerCore::Running);
    emit installationStarted();
    ProgressCoordinator::instance()->addReservePercentagePoints(1);
}

// Shared by several runs, hence the caller's own wording for the network error. It throws when the
// processes question ends in a cancel or without an answer, or when the program must be on a local
// device and is not.
void PackageManagerCorePrivate::prepareComponentsForRun(const QList<Component *> &components,
    const QString &networkError)
{
    qDebug() << "Install size:" << components.size() << "components";

    callBeginInstallation(components);
    stopProcessesForUpdates(components);

    if (m_dependsOnLocalInstallerBinary
        && !RzUpdater::isLocalDevicePath(QCoreApplication::applicationFilePath())) {
        throw Error(networkError);
    }
}

bool PackageManagerCorePrivate::anyRequiresAdminRights(const QList<Component *> &components)
{
    // A package record that leaves the field out stores an empty text: that is
    // the default, not a request for rights.
    return std::any_of(components.cbegin(), components.cend(), [](Component *component) {
        // The comparison is exact: any text other than empty or "false" asks for rights, including
        // "False" and "0".
        const QString value = component->value(QStringLiteral("RequiresAdminRights"));
        return !value.isEmpty() && value != QLatin1String("false");
    });
}

bool PackageManagerCorePrivate::askAfterRefusedElevation(const QString &identifier,
    const QString &title, const QString &text)
{
    // Starting the server by hand and then clicking Ok takes a person; an
    // answer given in nobody's place would only wait for a server that
    // never comes, so the refusal ends the run at once.
    if (MessageBoxHandler::instance()->answersWithoutPerson(identifier)) {
        // Abort is the sole button and the default, so the message is still raised but its answer
        // cannot change the result.
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(), identifier, title,
            text, QMessageBox::Abort, QMessageBox::Abort);
        return false;
    }
    // True means that the person chose Ok and the caller may go on; Abort gives false.
    return MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(), identifier, title,
               text, QMessageBox::Ok | QMessageBox::Abort, QMessageBox::Ok)
        == QMessageBox::Ok;
}

// Common end of a successful and a failed run. A failed one gets no percentage line and keeps the
// status it has, Failure or Canceled, which was set before the rollback.
bool PackageManagerCorePrivate::endInstallRun(bool succeeded, const QString &text,
    bool adminRightsGained)
{
    if (succeeded)
        printFinalPercentage();
    setLabelAndDetail(text);
    // Rights held for the whole run are given back here, after any rollback, which may need them
    // to undo what was made with them.
    if (adminRightsGained)
        q->dropAdminRights();
    if (succeeded)
        setStatus(PackageManagerCore::Success);
    // Emitted last, so that slots see the final status and the rights already dropped.
    emit installationFinished();
    return succeeded;
}

void PackageManagerCorePrivate::failRun(const Error &error)
{
    // A cancelled run arrives here too, because cancelling ends in a throw. Its status must not
    // turn into Failure, and the person needs no error box for their own choice.
    if (m_status.loadAcquire() == PackageManagerCore::Canceled)
        return;
    // Set before the message box opens, so whatever looks at the status while the box waits
    // already sees the failure.
    setStatus(PackageManagerCore::Failure, error.message());
    MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
        QStringLiteral("installationError"), tr("Error"), error.message());
    qDebug() << "ROLLING BACK operations=" << m_operationLists.sessionOperations().count();
}

bool PackageManagerCorePrivate::runInstaller()
{
    // Declared outside the try block because the catch branch passes it on to endInstallRun, which
    // has to drop rights gained before the error.
    bool adminRightsGained = false;
    try {
        beginInstallRun();

        QString target = targetDir();
        // cleanPath converts backslashes on Windows alone, while prepareTargetDirectory looks for
        // "/" to find the parent. "C:\Apps\Tool\" becomes "C:/Apps/Tool".
        target.replace(QLatin1Char('\\'), QLatin1Char('/'));
        target = QDir::cleanPath(target);
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));

        prepareTargetDirectory(target, &adminRightsGained);
        // Reached only if the folder could be prepared; a throw from the line above leaves the
        // flag as it was.
        m_installTargetPrepared = true;

        ProgressCoordinator::instance()->addManualPercentagePoints(1);
        setLabelAndDetail(tr("Preparing the installation..."));

        // Has to come before the ordered list is read, as it settles which components that list
        // holds.
        q->calculateComponentsToInstall();
        const QList<Component *> components = q->orderedComponentsToInstall();
        prepareComponentsForRun(components,
            tr("It is not possible to install from network location"));

        // The person confirms elevation before anything is downloaded; the
        // server started for it stays available to the operations.
        if (!adminRightsGained && anyRequiresAdminRights(components)) {
            q->gainAdminRights();
            q->dropAdminRights();
        }

        // Downloads take one third of the progress and operations two thirds. When no archive was
        // needed, the operations get the whole, or the display would lack a third.
        double installShare = 2.0 / 3.0;
        if (q->downloadNeededArchives(1.0 / 3.0) == 0)
            installShare = 1.0;

        RzUpdater::PackagesInfo *packages = m_updaterApplication.packagesInfo();
        packages->setFileName(componentsXmlPath());
        packages->clearPackageInfoList();
        packages->setApplicationName(m_data->value(QStringLiteral("ProductName"),
            m_data->settings().applicationName()).toString());
        packages->setApplicationVersion(QStringLiteral("1.0.0"));

        // The local repository counts as one more operation. With 7 operations counted, downloads
        // done and a repository to create, each share is (2/3) / 8, about 0.083.
        int progressOperations = OperationRunner::countProgressOperations(components);
        if (q->createLocalRepositoryFromBinary())
            ++progressOperations;
        const double operationShare = installShare / progressOperations;

        // The flag goes in by value: rights that a single operation gains are dropped again with
        // that operation and do not count for the run.
        for (Component *component : components)
            installComponent(component, operationShare, adminRightsGained);

        if (isOfflineOnly() && q->createLocalRepositoryFromBinary())
            createLocalRepository(target, operationShare, &adminRightsGained);

        emit q->titleMessageChanged(tr("Creating Maintenance Tool"));
        // Still inside the try block: a failed write throws again after setting Failure, and the
        // components are then rolled back too. On success it commits the session operations, so
        // nothing that may fail should follow it.
        writeMaintenanceTool(m_operationLists.recordedOperations());

        return endInstallRun(true, tr("\nInstallation finished!"), adminRightsGained);
    } catch (const Error &error) {
        // The order matters: the status and message come first, then the rollback, and the rights
        // are dropped last by endInstallRun.
        failRun(error);
        q->rollBackInstallation();
        return endInstallRun(false, tr("\nInstallation aborted!"), adminRightsGained);
    }
}

void PackageManagerCorePrivate::prepareTargetDirectory(const QString &target,
    bool *adminRightsGained)
{
    // Tries with the present rights first and asks for more only when the path itself shows no
    // obstacle. The second attempt runs even if the rights were refused, and its error is the one
    // reported. The operation needs the folder as its first argument.
    auto performTwice = [this, adminRightsGained](RzUpdater::UpdateOperation *operation) {
        if (OperationRunner::performOperationThreaded(operation, OperationRunner::Perform))
            return;
        // Administrator rights would not help; asking for them would hide
        // the reason behind a refused elevation.
        const QString folder = operation->arguments().first();
        const QString hindrance = creationHindrance(folder);
        if (!hindrance.isEmpty()) {
            throw Error(tr("Cannot create the folder %1: %2")
                .arg(QDir::toNativeSeparators(folder), hindrance));
        }
        *adminRightsGained = q->gainAdminRights();
        if (!OperationRunner::performOperationThreaded(operation, OperationRunner::Perform))
            throw Error(operation->errorString());
    };

    if (!QFileInfo::exists(target)) {
        // The parent is created but never recorded: an uninstallation takes
        // away the target, not folders above it.
        const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
        // For "/opt/tools/app" the parent is "/opt/tools". For "/opt" the text before the slash is
        // empty, and there is nothing to create.
        if (!parent.isEmpty() && !QFileInfo::exists(parent)) {
            RzUpdater::UpdateOperation *mkdir = createOwnedOperation(QStringLiteral("Mkdir"));
            mkdir->setArguments({ parent });
            performTwice(mkdir);
        }
    } else if (!canWriteInto(target, QStringLiteral("adminrights"))) {
        *adminRightsGained = q->gainAdminRights();
    }

    // Runs even when the target exists, since this operation is what stands for the folder in the
    // records.
    RzUpdater::UpdateOperation *mkdir = createOwnedOperation(QStringLiteral("Mkdir"));
    mkdir->setArguments({ target });
    mkdir->setValue(QStringLiteral("forceremoval"), true);
    mkdir->setValue(QStringLiteral("uninstall-only"), true);
    // Backup comes before the first attempt, while the state to be saved is still untouched;
    // performTwice repeats Perform alone.
    OperationRunner::performOperationThreaded(mkdir, OperationRunner::Backup);
    performTwice(mkdir);

    // Without this setting the operation stays with the engine and out of the session list, so a
    // rollback of the session does not undo the folder.
    if (isTrue(q->value(QStringLiteral("RemoveTargetDir"))))
        m_operationLists.moveToSession(mkdir);
}

void PackageManagerCorePrivate::createLocalRepository(const QString &target,
    double operationShare, bool *adminRightsGained)
{
    emit q->titleMessageChanged(tr("Creating local repository"));
    setLabelAndDetail(QString());
    setLabelAndDetail(tr("Creating local repository"));

    RzUpdater::UpdateOperation *operation
        = createOwnedOperation(QStringLiteral("CreateLocalRepository"));
    // No operation of this name could be created; the throw fails the whole run, unlike a failed
    // Perform below.
    if (!operation)
        throw Error(tr("Unknown error"));
    operation->setValue(QStringLiteral("uninstall-only"), true);
    operation->setValue(QStringLiteral("installer"), QVariant::fromValue(q));
    operation->setArguments({ QCoreApplication::applicationFilePath(),
        target + QLatin1String("/repository") });
    // Connected before Perform, or the progress of the first steps would be lost.
    m_operationRunner.connectOperationToInstaller(operation, operationShare);

    bool ok = OperationRunner::performOperationThreaded(operation, OperationRunner::Perform);
    // Any failure leads to one more attempt with administrator rights. They are kept for the rest
    // of the run, which is why the caller's flag is updated.
    if (!ok) {
        *adminRightsGained = q->gainAdminRights();
        ok = OperationRunner::performOperationThreaded(operation, OperationRunner::Perform);
    }
    // A missing local repository does not fail the installation: the person is told, the partial
    // work is undone here, and the run goes on. The operation never reaches the session list, so a
    // later rollback does not undo it twice.
    if (!ok) {
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
            QStringLiteral("installationError"), tr("Error"), operation->errorString());
        operation->undoOperation();
        return;
    }

    // Read after Perform, since the operation itself supplies the address of what it created.
    const QUrl localRepository = QUrl::fromUserInput(
        operation->value(QStringLiteral("local-repo")).toString());
    q->updateSettings([&localRepository](Settings &settings) {
        QSet<Repository> repositories;
        const QSet<Repository> defaults = settings.defaultRepositories();
        // Taken by value because elements of a QSet cannot be changed in place. The former
        // defaults stay in the settings but disabled, next to the new local repository.
        for (Repository repository : defaults) {
            repository.setEnabled(false);
            repositories.insert(repository);
        }
        repositories.insert(Repository(localRepository, true));
        settings.setDefaultRepositories(repositories);
    });
    m_operationLists.moveToSession(operation);
}

void PackageManagerCorePrivate::installComponent(Component *component, double operationShare,
    bool adminRightsGained)
{
    const QList<RzUpdater::UpdateOperation *> operations = component->operations();
    // A person's Abort cancels; one given in nobody's place fails the run.
    const QString creationError = component->operationsCreationError();
    // Nothing is thrown here: performComponentOperation checks the status before it touches an
    // operation and ends the run there.
    if (!component->operationsCreatedSuccessfully() && creationError.isEmpty())
        q->setCanceled();

    // No label for a component without operations or with MinimumProgress alone, as there is
    // nothing to see being installed; a single operation of another name gets one.
    if (operations.size() > 1 || (operations.size() == 1
            && operations.first()->name() != QLatin1String("MinimumProgress"))) {
        setLabelAndDetail(tr("\nInstalling component %1").arg(component->displayName()));
    }

    try {
        // Thrown inside the try block on purpose, so that operations created before the error are
        // handed over like those of a failed run.
        if (!creationError.isEmpty())
            throw Error(creationError);
        for (RzUpdater::UpdateOperation *operation : operations)
            performComponentOperation(component, operation, operationShare, adminRightsGained);
    } catch (...) {
        // The session list owns what it recorded and a rollback deletes it;
        // the rest passes to the engine too, so that the component, which
        // owns its operations until it counts as installed, deletes none.
        for (RzUpdater::UpdateOperation *operation : operations) {
            // An operation in both lists would have two owners and be deleted twice.
            if (!m_operationLists.sessionOperations().contains(operation))
                m_operationLists.appendOwned(operation);
        }
        // Must follow the handover: from here on the component no longer counts as the owner of
        // its operations.
        component->markInstallationPerformed();
        throw;
    }

    recordInstalledComponent(component);
}

void PackageManagerCorePrivate::performComponentOperation(Component *component,
    RzUpdater::UpdateOperation *operation, double operationShare, bool adminRightsGained)
{
    // A cancellation takes effect between operations; one already running is left to finish.
    if (statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user"));

    // Remembers rights gained for this operation alone. Rights the run already holds are neither
    // asked for again nor dropped here.
    bool becameAdmin = false;
    if (!adminRightsGained && operation->value(QStringLiteral("admin")).toBool()) {
        becameAdmin = q->gainAdminRights();
        qDebug() << operation->name() << "as admin:" << becameAdmin;
    }

    m_operationRunner.connectOperationToInstaller(operation, operationShare);
    m_operationRunner.connectOperationCallMethodRequest(operation);

    OperationRunner::performOperationThreaded(operation, OperationRunner::Backup);
    bool ignore = false;
    // The question comes up only when the first attempt fails; "ignore" then tells a failure the
    // person accepted from one that ends the run.
    const bool ok = OperationRunner::performOperationThreaded(operation, OperationRunner::Perform)
        || retryFailedOperation(component, operation, &ignore);

    // A started operation that failed is still undone by a rollback;
    // one refused for its arguments changed nothing.
    if (ok || operation->error() > RzUpdater::UpdateOperation::InvalidArguments)
        m_operationLists.appendSession(operation);

    // Dropped before the throw below, so that a failed operation does not leave its rights behind.
    if (becameAdmin)
        q->dropAdminRights();

    // An ignored failure carries on as if done, though "ok" stays false.
    if (!ok && !ignore)
        throw Error(operation->errorString());

    // Asked per operation and matched exactly against "true". The flag later takes part in
    // deciding whether the maintenance tool restarts.
    if (component->value(QStringLiteral("Essential"), QStringLiteral("false"))
        == QLatin1String("true")) {
        m_needsHardRestart = true;
    }
}

bool PackageManagerCorePrivate::retryFailedOperation(Component *component,
    RzUpdater::UpdateOperation *operation, bool *ignore)
{
    // One object for all rounds, since it has to know across them when automatic answers have run
    // out.
    RetryQuestion question(QStringLiteral("installationErrorWithRetry"));
    while (q->status() != PackageManagerCore::Canceled) {
        // A warning, so that an unattended run names the operation
        // that failed.
        qWarning().noquote()
            << withoutUserInfo(QStringLiteral("Operation '%1' with arguments: '%2' failed: %3")
                                   .arg(operation->name(),
                                       operation->arguments().join(QLatin1String("; ")),
                                       operation->errorString()));
        // Both texts go in through a single arg call, so a "%2" inside a component name is not
        // taken for a placeholder.
        const QMessageBox::StandardButton answer = question.ask(tr("Installer Error"),
            tr("Error during installation process (%1):\n%2").arg(component->name(),
                operation->errorString()),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel);
        if (answer == QMessageBox::Retry) {
            // Another failure starts the next round, which logs and shows the new error text.
            // Backup is not repeated, as it would save the half-changed state.
            if (OperationRunner::performOperationThreaded(operation, OperationRunner::Perform))
                return true;
        } else if (answer == QMessageBox::Ignore) {
            *ignore = true;
            // The caller must look at "ignore" as well, because the return value is the same as
            // for a failure.
            return false;
        } else if (question.gaveUp()) {
            return false; // nobody cancelled: the run fails with the error
        } else {
            // The loop condition decides what follows: unless the interruption leads to Canceled,
            // the question is asked again.
            q->interrupt();
        }
    }
    // The caller throws the operation's error, but failRun stays silent because the status is
    // Canceled.
    return false;
}

void PackageManagerCorePrivate::recordInstalledComponent(Component *component)
{
    registerPathsForUninstallation(component->pathsForUninstallation(), component->name());

    const QStringList stopRequests = component->stopProcessForUpdateRequests();
    if (!stopRequests.isEmpty()) {
        // Nothing is performed here; the operation just carries the process names into the
        // records. It comes straight from the factory, so no one owns it until the session list
        // takes it, and an unknown name gives null.
        RzUpdater::UpdateOperation *stop = RzUpdater::UpdateOperationFactory::instance()
            .create(QStringLiteral("FakeStopProcessForUpdate"));
        if (stop) {
            m_operationLists.appendSession(stop);
            stop->setArguments({ stopRequests.join(QLatin1Char(',')) });
            stop->setValue(QStringLiteral("component"), component->name());
        }
    }

    RzUpdater::PackagesInfo *packages = m_updaterApplication.packagesInfo();
    const quint64 size = byteCountFromText(component->value(QStringLiteral("UncompressedSize")));
    packages->installPackage(component->name(), component->value(QStringLiteral("Version")),
        component->value(QStringLiteral("DisplayName")),
        component->value(QStringLiteral("Description")), component->dependencies(),
        component->isForcedInstallation(), component->isVirtual(), size,
        component->value(QStringLiteral("inheritVersionFrom")));
    // Written after each component, so the file on disk names those finished so far even if a
    // later one fails.
    packages->writeToDisk();

    component->setInstalled();
    // The counterpart of the call in installComponent's catch branch: the component gives up its
    // operations, which the session list now holds.
    component->markInstallationPerformed();
}

void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList names;
    for (Component *component : components)
        names += q->replaceVariables(component->stopProcessForUpdateRequests());
    // Cleaned up after the variables are replaced, as two different texts may turn into the same
    // name and one may turn out empty. An empty name compares equal to QString() and is removed.
    names.sort();
    names.removeDuplicates();
    names.removeAll(QString());
    if (names.isEmpty())
        return;

    RetryQuestion question(QStringLiteral("stopProcessesForUpdates"));
    while (true) {
        // Asked anew in each round, so processes closed in the meantime vanish from the question,
        // and the run continues once none is left.
        const QStringList running = runningProcessesOf(names);
        if (running.isEmpty())
            return;
        QStringList shown;
        for (const QString &name : running)
            shown.append(QDir::toNativeSeparators(name));
        const QMessageBox::StandardButton answer = question.ask(tr("Stop Processes"),
            tr("These processes should be stopped to continue:\n\n%1")
                .arg(shown.join(QLatin1Char('\n'))),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel);
        // The run goes on with the processes still running.
        if (answer == QMessageBox::Ignore)
            return;
        // Nobody answered, so this counts as an error and not as a cancellation: the status stays
        // untouched and failRun reports the names.
        if (answer != QMessageBox::Retry && question.gaveUp()) {
            throw Error(tr("These processes should be stopped to continue:\n\n%1")
                .arg(shown.join(QLatin1Char('\n'))));
        }
        if (answer != QMessageBox::Retry) {
            // Has to come before the throw, or failRun would report the person's own cancel as a
            // failure.
            q->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
        // Retries that no one asked for give the processes time to end.
        if (question.answeredAutomatically())
            waitProcessingEvents(m_stopProcessesRetryInterval);
    }
}

} // namespace Varnix
