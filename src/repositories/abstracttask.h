#ifndef VARNIX_ABSTRACTTASK_H
#define VARNIX_ABSTRACTTASK_H

#include <QtCore/QFuture>
#include <QtCore/QFutureInterface>
#include <QtCore/QObject>
#include <QtCore/QRunnable>
#include <QtCore/QThreadPool>

namespace Varnix {

// Background work whose body runs on a pool thread and talks back only
// through its future: results, progress, one exception, the end.
template <typename T>
class AbstractTask : public QObject
{
public:
    AbstractTask() = default;
    ~AbstractTask() override = default;

    virtual void doTask(QFutureInterface<T> &futureInterface) = 0;

private:
    Q_DISABLE_COPY(AbstractTask)
};

} // namespace Varnix

namespace QtConcurrent {

// Runs one member function that reports through a future interface on the
// global thread pool; the caller follows it through the returned future.
template <typename T, typename FunctionPointer, typename Class>
class StoredInterfaceMemberFunctionCall0 : public QRunnable
{
public:
    StoredInterfaceMemberFunctionCall0(FunctionPointer function, Class *object)
        : m_function(function)
        , m_object(object)
    {
        setAutoDelete(true);
    }

    QFuture<T> start()
    {
        m_futureInterface.reportStarted();
        QFuture<T> future = m_futureInterface.future();
        QThreadPool::globalInstance()->start(this, 0);
        return future;
    }

    void run() override
    {
        (m_object->*m_function)(m_futureInterface);
        m_futureInterface.reportFinished();
    }

private:
    QFutureInterface<T> m_futureInterface;
    FunctionPointer m_function;
    Class *m_object; // not owned; must outlive the run
};

} // namespace QtConcurrent

namespace Varnix {

// Starts task->doTask on the global pool; the task must outlive its future.
template <typename T, typename Task>
QFuture<T> startTask(Task *task)
{
    using Call = QtConcurrent::StoredInterfaceMemberFunctionCall0<T,
        void (Task::*)(QFutureInterface<T> &), Task>;
    return (new Call(&Task::doTask, task))->start();
}

} // namespace Varnix

#endif // VARNIX_ABSTRACTTASK_H
