#ifndef VARNIX_FILETASK_H
#define VARNIX_FILETASK_H

#include "repositories/abstracttask.h"

#include <QtCore/QException>
#include <QtCore/QHash>
#include <QtCore/QMetaType>
#include <QtCore/QMutex>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QVariant>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkProxy>

namespace Varnix {

enum TaskRole {
    Checksum = 0,      // item: expected lower-case hex SHA-1; result: the raw digest
    TaskItem = 1,      // result: the item it belongs to
    SourceFile = 2,    // item: source URL as text
    TargetFile = 3,    // item: target file, empty for a temporary one; result: file written
    Authenticator = 13, // item: QAuthenticator with the credentials to present
    FailureReason = 14, // result: why the item did not arrive, as the network layer says
    MaximumSize = 15,  // item: the most bytes the body may have (qint64); absent: no bound
    UserRole = 1000    // caller data, carried through unchanged
};

// A role -> value map shared between copies until one of them changes.
class AbstractTaskData
{
public:
    AbstractTaskData();
    virtual ~AbstractTaskData();
    AbstractTaskData(const AbstractTaskData &other);
    AbstractTaskData &operator=(const AbstractTaskData &other);

    // An invalid variant when the role is absent.
    QVariant value(int role) const;
    void insert(int role, const QVariant &value);

private:
    class Data;
    QSharedDataPointer<Data> d;
};

class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    explicit FileTaskItem(const QString &source);
    FileTaskItem(const QString &source, const QString &target);

    QString source() const;
    QString target() const;
};

class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    FileTaskResult(const QString &target, const QByteArray &checksum, const FileTaskItem &item);

    QString target() const;
    QByteArray checksum() const;
    FileTaskItem taskItem() const;
};

// Exceptions travel through a future from the pool thread to the waiting
// side, so each one clones and raises as its most derived type.
class TaskException : public QException
{
public:
    TaskException() = default;
    explicit TaskException(const QString &message);
    ~TaskException() override;

    QString message() const { return m_message; }

    void raise() const override { throw *this; }
    TaskException *clone() const override { return new TaskException(*this); }

private:
    QString m_message;
};

class UnzipArchiveException : public QException
{
public:
    UnzipArchiveException() = default;
    explicit UnzipArchiveException(const QString &message);
    ~UnzipArchiveException() override;

    QString message() const { return m_message; }

    void raise() const override { throw *this; }
    UnzipArchiveException *clone() const override { return new UnzipArchiveException(*this); }

private:
    QString m_message;
};

class AuthenticationRequiredException : public TaskException
{
public:
    enum struct Type { Proxy = 0, Server = 1 };

    AuthenticationRequiredException(Type type, const QString &message);
    ~AuthenticationRequiredException() override;

    Type type() const { return m_type; }
    QNetworkProxy proxy() const { return m_proxy; }
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }
    FileTaskItem taskItem() const { return m_fileTaskItem; }
    void setFileTaskItem(const FileTaskItem &item) { m_fileTaskItem = item; }

    void raise() const override { throw *this; }
    AuthenticationRequiredException *clone() const override
    {
        return new AuthenticationRequiredException(*this);
    }

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_fileTaskItem;
};

// A task that transfers a list of files, one result per item that completed.
// The list is set on the main thread and read on the pool thread.
class AbstractFileTask : public AbstractTask<FileTaskResult>
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractFileTask)

public:
    AbstractFileTask();
    ~AbstractFileTask() override;

    QList<FileTaskItem> taskItems() const;
    void setTaskItems(const QList<FileTaskItem> &items);
    void clearTaskItems();

private:
    mutable QMutex m_mutex;
    QList<FileTaskItem> m_items;
};

// Registers the task types under their full names ("Varnix::FileTaskItem",
// "Varnix::FileTaskResult", "Varnix::TaskException") and "QAuthenticator".
void registerFileTaskMetaTypes();

} // namespace Varnix

Q_DECLARE_METATYPE(Varnix::FileTaskItem)
Q_DECLARE_METATYPE(Varnix::FileTaskResult)
Q_DECLARE_METATYPE(Varnix::TaskException)
Q_DECLARE_METATYPE(QAuthenticator)

#endif // VARNIX_FILETASK_H
