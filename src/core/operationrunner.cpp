#include "core/operationrunner.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/progresscoordinator.h"
#include "operations/updateoperation.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDebug>
#include <QtCore/QEventLoop>
#include <QtCore/QFutureWatcher>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <algorithm>

namespace Varnix {

namespace {

// The object form of an operation, for those that have signals.
QObject *operationObject(RzUpdater::UpdateOperation *operation)
{
    return dynamic_cast<QObject *>(operation);
}

bool hasSignal(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) >= 0;
}

bool hasSlot(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(signature)) >= 0;
}

bool reportsProgress(RzUpdater::UpdateOperation *operation)
{
    QObject *object = operationObject(operation);
    return object && hasSignal(object, "progressChanged(double)");
}

// Logs one step of one operation: what and with which arguments before,
// "Done" after. Quiet for MinimumProgress, which every component carries.
class OperationTracer
{
public:
    explicit OperationTracer(RzUpdater::UpdateOperation *operation)
        : m_operation(operation && operation->name() != QLatin1String("MinimumProgress")
              ? operation : nullptr)
    {
    }
    ~OperationTracer()
    {
        if (m_operation)
            qDebug() << "Done";
    }
    void trace(const QString &state)
    {
        if (!m_operation)
            return;
        qDebug().noquote() << QStringLiteral("%1 %2 operation: %3").arg(state,
            m_operation->value(QStringLiteral("component")).toString(), m_operation->name());
        qDebug().noquote() << QStringLiteral("\t- arguments: %1")
                                  .arg(m_operation->arguments().join(QLatin1String(", ")));
    }

private:
    Q_DISABLE_COPY(OperationTracer)
    RzUpdater::UpdateOperation *m_operation;
};

} // namespace

class OperationRunnerPrivate
{
public:
    explicit OperationRunnerPrivate(PackageManagerCore *core) : m_core(core) {}

    PackageManagerCore *const m_core; // not owned
};

// Carries one operation's blocking request into the main thread.
class OperationCallRelay : public QObject
{
    Q_OBJECT

public:
    OperationCallRelay(QObject *operation, OperationRunner *runner)
        : QObject(operation), m_operation(operation), m_runner(runner)
    {
    }

public slots:
    void request(const QString &name) { m_runner->invokeInMainThread(m_operation, name); }

private:
    QObject *m_operation;
    OperationRunner *m_runner;
};

OperationRunner::OperationRunner(PackageManagerCore *core)
    : d(new OperationRunnerPrivate(core))
{
}

OperationRunner::~OperationRunner() = default;

bool OperationRunner::runOperation(RzUpdater::UpdateOperation *operation, OperationType type)
{
    OperationTracer tracer(operation);
    switch (type) {
    case Backup:
        tracer.trace(QStringLiteral("backup"));
        operation->backup();
        return true;
    case Perform:
        tracer.trace(QStringLiteral("perform"));
        return operation->performOperation();
    case Undo:
        tracer.trace(QStringLiteral("undo"));
        return operation->undoOperation();
    }
    return false;
}

bool OperationRunner::performOperationThreaded(RzUpdater::UpdateOperation *operation,
    OperationType type)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    const QFuture<bool> future = QtConcurrent::run(&OperationRunner::runOperation,
        operation, type);
    watcher.setFuture(future);
    if (!watcher.isFinished())
        loop.exec();
    return future.result();
}

void OperationRunner::connectOperationToInstaller(RzUpdater::UpdateOperation *operation,
    double operationPartSize)
{
    QObject *object = operationObject(operation);
    if (!object)
        return;
    // Operations declare these signals and slots each for itself: no common
    // base names them, so they are found and wired by their signatures.
    if (hasSignal(object, "outputTextChanged(QString)")) {
        connect(object, SIGNAL(outputTextChanged(QString)),
            ProgressCoordinator::instance(), SLOT(emitDetailTextChanged(QString)));
    }
    if (hasSlot(object, "cancelOperation()"))
        connect(d->m_core, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    registerOperationProgress(operation, operationPartSize);
}

void OperationRunner::registerOperationProgress(RzUpdater::UpdateOperation *operation,
    double share)
{
    if (reportsProgress(operation)) {
        ProgressCoordinator::instance()->registerPartProgress(operationObject(operation),
            SIGNAL(progressChanged(double)), share);
    }
}

void OperationRunner::connectOperationCallMethodRequest(RzUpdater::UpdateOperation *operation)
{
    QObject *object = operationObject(operation);
    if (!object || !hasSignal(object, "requestBlockingExecution(QString)"))
        return;
    // Wired once: a second relay would run the method twice.
    if (object->findChild<OperationCallRelay *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // The relay runs in the emitting thread and knows its operation, so no
    // sender has to be looked up across threads. It dies with the operation.
    auto *relay = new OperationCallRelay(object, this);
    connect(object, SIGNAL(requestBlockingExecution(QString)), relay, SLOT(request(QString)),
        Qt::DirectConnection);
}

void OperationRunner::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    if (QObject *operation = sender())
        invokeInMainThread(operation, invokableMethodName);
}

void OperationRunner::invokeInMainThread(QObject *operation, const QString &name)
{
    // Not a plain blocking queued connection: from the main thread it would
    // wait for itself, and a pool thread that waits keeps its pool slot, so a
    // main-thread method that runs an operation step of its own on a full
    // pool would wait for ever. The waiting thread lends its slot meanwhile.
    if (QThread::currentThread() == thread()) {
        invokeOperationMethod(operation, name);
        return;
    }
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->releaseThread();
    QMetaObject::invokeMethod(this, [this, operation, &name] {
        invokeOperationMethod(operation, name);
    }, Qt::BlockingQueuedConnection);
    pool->reserveThread();
}

void OperationRunner::invokeOperationMethod(QObject *operation, const QString &name)
{
    // The operation names its own method: that is the request's protocol.
    if (!QMetaObject::invokeMethod(operation, name.toLatin1().constData()))
        qWarning().noquote() << QStringLiteral("Cannot invoke %1 on the operation.").arg(name);
}

int OperationRunner::countProgressOperations(
    const QList<RzUpdater::UpdateOperation *> &operations)
{
    return int(std::count_if(operations.cbegin(), operations.cend(), reportsProgress));
}

int OperationRunner::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (Component *component : components)
        count += countProgressOperations(component->operations());
    return count;
}

} // namespace Varnix

#include "operationrunner.moc"
