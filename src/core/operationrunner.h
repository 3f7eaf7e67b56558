#ifndef VARNIX_OPERATIONRUNNER_H
#define VARNIX_OPERATIONRUNNER_H

#include <QtCore/QList>
#include <QtCore/QObject>

#include <memory>

namespace RzUpdater {
class UpdateOperation;
}

namespace Varnix {

class Component;
class OperationRunnerPrivate;
class PackageManagerCore;

// Runs single steps of operations for the core's runs: each on the global
// thread pool, waited for in a nested event loop so that the main thread
// keeps handling events, among them the blocking calls operations make into
// it. Wires an operation to the run's progress, detail text and cancel.
// Lives in the main thread.
class OperationRunner : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(OperationRunner)

public:
    enum OperationType { Backup = 0, Perform = 1, Undo = 2 };

    // core: whose installationInterrupted() cancels the wired operations.
    explicit OperationRunner(PackageManagerCore *core);
    ~OperationRunner() override;

    static bool performOperationThreaded(RzUpdater::UpdateOperation *operation,
        OperationType type);
    // The step itself, in the calling thread, traced in the log. Exceptions
    // of the operation pass.
    static bool runOperation(RzUpdater::UpdateOperation *operation, OperationType type);

    // Wiring of an operation for a run: output text, cancel, progress.
    void connectOperationToInstaller(RzUpdater::UpdateOperation *operation,
        double operationPartSize);
    // The operation's blocking requests run its named method in the main
    // thread; wiring it twice still runs the method once.
    void connectOperationCallMethodRequest(RzUpdater::UpdateOperation *operation);
    // Registers the operation's progress with the coordinator as a part of
    // size share, where it reports progress.
    static void registerOperationProgress(RzUpdater::UpdateOperation *operation, double share);
    static int countProgressOperations(const QList<RzUpdater::UpdateOperation *> &operations);
    // Asks each component for its operations, creating them where it has none.
    static int countProgressOperations(const QList<Component *> &components);

private slots:
    void handleMethodInvocationRequest(const QString &invokableMethodName);

private:
    friend class OperationCallRelay;
    // Runs the operation's method in the main thread and waits for it.
    void invokeInMainThread(QObject *operation, const QString &name);
    void invokeOperationMethod(QObject *operation, const QString &name);

    std::unique_ptr<OperationRunnerPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_OPERATIONRUNNER_H
