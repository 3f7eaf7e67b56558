#ifndef RZUPDATER_UPDATEOPERATION_H
#define RZUPDATER_UPDATEOPERATION_H

#include <QtCore/QCoreApplication>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtXml/QDomDocument>

namespace RzUpdater {

// One undoable step of an installation. The engine calls backup() and then
// performOperation() on a worker thread and undoOperation() on rollback or
// removal, possibly in a later process after toXml()/fromXml(). Operations
// raise no errors of their own: a failing step returns false and leaves an
// error code and text.
class UpdateOperation
{
    Q_DISABLE_COPY(UpdateOperation)
    // Operations that are not toolkit objects share this translation context.
    Q_DECLARE_TR_FUNCTIONS(UpdateOperation)

public:
    enum Error {
        NoError = 0,
        InvalidArguments = 1,
        UserDefinedError = 128
    };

    virtual ~UpdateOperation();

    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;
    virtual UpdateOperation *clone() const = 0;

    virtual QDomDocument toXml() const;
    virtual bool fromXml(const QDomDocument &document);
    virtual bool fromXml(const QString &xml);

    QString name() const { return m_name; }
    QStringList arguments() const { return m_arguments; }
    void setArguments(const QStringList &arguments) { m_arguments = arguments; }

    QVariant value(const QString &key) const { return m_values.value(key); }
    bool hasValue(const QString &key) const { return m_values.contains(key); }
    void setValue(const QString &key, const QVariant &value) { m_values.insert(key, value); }
    void clearValue(const QString &key) { m_values.remove(key); }

    int error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    // Replaces the text only when one is given: a null text keeps the earlier
    // one, an empty text clears it.
    void setError(int code, const QString &text = QString());
    void setErrorString(const QString &text) { m_errorString = text; }

    QString argumentKeyValue(const QString &key, const QString &defaultValue = QString()) const;

    QStringList filesForDelayedDeletion() const { return m_delayedDeletionFiles; }

    void setName(const QString &name) { m_name = name; }

    // A free name for a backup of file in the temporary directory.
    QString backupFileName(const QString &file) const;
    // Removes file, or moves it aside and queues it when it cannot be removed.
    bool deleteFileNowOrLater(const QString &file, QString *errorString = nullptr);

protected:
    UpdateOperation() = default;

    // The standard "Invalid arguments in %0: ..." check; sets the error and
    // returns false when the count is outside [minimum, maximum]. A maximum
    // of -1 means no upper bound.
    bool checkArgumentCount(int minimum, int maximum, const QString &hint = QString());
    bool checkArgumentCount(int exactly) { return checkArgumentCount(exactly, exactly); }

private:
    QString m_name;
    QStringList m_arguments;
    QString m_errorString;
    int m_error = NoError;
    QVariantMap m_values;
    QStringList m_delayedDeletionFiles;
};

} // namespace RzUpdater

Q_DECLARE_INTERFACE(RzUpdater::UpdateOperation, "Operation")

namespace Varnix {
// Operations that also need signals derive from QObject first and from this
// second, and list Q_INTERFACES(RzUpdater::UpdateOperation), so that a
// meta-object cast for "Operation" yields the operation base.
using Operation = RzUpdater::UpdateOperation;
} // namespace Varnix

#endif // RZUPDATER_UPDATEOPERATION_H
