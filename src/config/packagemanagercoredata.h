#ifndef VARNIX_PACKAGEMANAGERCOREDATA_H
#define VARNIX_PACKAGEMANAGERCOREDATA_H

#include "config/settings.h"

#include <QtCore/QHash>
#include <QtCore/QReadWriteLock>
#include <QtCore/QVariant>

#include <functional>

namespace Varnix {

// The installer variables and the installer settings. Safe to use from pool
// threads: operations store and read variables while the main thread waits.
class PackageManagerCoreData
{
    Q_DISABLE_COPY(PackageManagerCoreData)

public:
    // Throws Varnix::Error when config.xml cannot be read.
    explicit PackageManagerCoreData(const QHash<QString, QString> &variables);

    // A copy taken under the lock: pool threads read it while the main
    // thread changes the settings. Const, so that a change made to the copy
    // by mistake does not compile instead of being lost.
    const Settings settings() const;
    // Runs change on the held settings under the write lock. change must not
    // call back into this object.
    void updateSettings(const std::function<void(Settings &)> &change);

    bool contains(const QString &key) const;
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // False, and nothing stored, when the value is the one already held.
    bool setValue(const QString &key, const QString &value);

    QString replaceVariables(const QString &text) const;
    // The names of the installer variables held (not of settings values).
    QStringList variableNames() const;

private:
    QVariant valueLocked(const QString &key, const QVariant &defaultValue) const;
    QString replaceLocked(const QString &text) const;
    QString registryValue(const QString &key, bool *found) const;

    mutable QReadWriteLock m_lock;
    Settings m_settings;
    QHash<QString, QString> m_variables;
};

} // namespace Varnix

#endif // VARNIX_PACKAGEMANAGERCOREDATA_H
