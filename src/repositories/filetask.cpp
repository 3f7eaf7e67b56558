/*
 * Carries the description of a file transfer to a task and its outcome back, as role-to-value maps
 * with typed accessors. A FileTaskResult embeds the FileTaskItem it came from, so a receiver can
 * match results to requests. AbstractFileTask guards its item list with a mutex, and its
 * constructor registers the types with Qt's meta-type system.
 */
#include "repositories/filetask.h"

#include <QtCore/QMutexLocker>
#include <QtCore/QSharedData>

namespace Varnix {

class AbstractTaskData::Data : public QSharedData
{
public:
    QHash<int, QVariant> values;
};

AbstractTaskData::AbstractTaskData()
    : d(new Data)
{
}

AbstractTaskData::~AbstractTaskData() = default;
AbstractTaskData::AbstractTaskData(const AbstractTaskData &other) = default;
AbstractTaskData &AbstractTaskData::operator=(const AbstractTaskData &other) = default;

QVariant AbstractTaskData::value(int role) const
{
    return d->values.value(role);
}

void AbstractTaskData::insert(int role, const QVariant &value)
{
    // Writing through the non-const pointer detaches first, so copies taken earlier keep their old
    // values.
    d->values.insert(role, value);
}

FileTaskItem::FileTaskItem(const QString &source)
{
    insert(SourceFile, source);
}

FileTaskItem::FileTaskItem(const QString &source, const QString &target)
{
    insert(SourceFile, source);
    insert(TargetFile, target);
}

QString FileTaskItem::source() const
{
    return value(SourceFile).toString();
}

QString FileTaskItem::target() const
{
    return value(TargetFile).toString();
}

FileTaskResult::FileTaskResult(const QString &target, const QByteArray &checksum,
    const FileTaskItem &item)
{
    insert(Checksum, checksum);
    insert(TargetFile, target);
    insert(TaskItem, QVariant::fromValue(item));
}

QString FileTaskResult::target() const
{
    return value(TargetFile).toString();
}

QByteArray FileTaskResult::checksum() const
{
    return value(Checksum).toByteArray();
}

FileTaskItem FileTaskResult::taskItem() const
{
    // Yields an empty item when the role is absent.
    return value(TaskItem).value<FileTaskItem>();
}

TaskException::TaskException(const QString &message)
    : m_message(message)
{
}

TaskException::~TaskException() = default;

// Derives from QException directly, so a handler for TaskException does not catch it.
UnzipArchiveException::UnzipArchiveException(const QString &message)
    : m_message(message)
{
}

UnzipArchiveException::~UnzipArchiveException() = default;

AuthenticationRequiredException::AuthenticationRequiredException(Type type,
        const QString &message)
    : TaskException(message)
    , m_type(type)
{
}

AuthenticationRequiredException::~AuthenticationRequiredException() = default;

AbstractFileTask::AbstractFileTask()
{
    // Repeating the registration for each task is harmless.
    registerFileTaskMetaTypes();
}

AbstractFileTask::~AbstractFileTask() = default;

QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    QMutexLocker _(&m_mutex);
    // The copy is made under the lock, so the caller works on a snapshot that later changes to the
    // list leave alone.
    return m_items;
}

void AbstractFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    QMutexLocker _(&m_mutex);
    m_items.clear();
    m_items.append(items);
}

void AbstractFileTask::clearTaskItems()
{
    QMutexLocker _(&m_mutex);
    m_items.clear();
}

void registerFileTaskMetaTypes()
{
    // Queued connections look argument types up by name, so these strings have to match the
    // spelling in signal signatures.
    qRegisterMetaType<FileTaskItem>("Varnix::FileTaskItem");
    qRegisterMetaType<FileTaskResult>("Varnix::FileTaskResult");
    qRegisterMetaType<TaskException>("Varnix::TaskException");
    qRegisterMetaType<QAuthenticator>("QAuthenticator");
}

} // namespace Varnix
