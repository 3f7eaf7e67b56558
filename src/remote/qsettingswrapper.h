#ifndef VARNIX_QSETTINGSWRAPPER_H
#define VARNIX_QSETTINGSWRAPPER_H

#include "remote/remoteobject.h"

#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <memory>

namespace Varnix {

class QSettingsWrapperPrivate;

// A settings object that works in the elevated server while the remote client
// is active and the server answers, and on a local object otherwise. Registry
// names ("HKEY_CURRENT_USER\\...") open the registry's stand-in files.
class QSettingsWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    QSettingsWrapper(const QString &organization, const QString &application,
        QObject *parent = nullptr);
    QSettingsWrapper(QSettings::Scope scope, const QString &organization,
        const QString &application, QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, QSettings::Format format,
        QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    void beginGroup(const QString &prefix);
    void endGroup();
    QString group();
    bool contains(const QString &key);
    bool isWritable();
    void remove(const QString &key);
    void clear();
    void setValue(const QString &key, const QVariant &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant());
    QSettings::Status status();
    void sync();
    QStringList allKeys();
    QStringList childGroups();
    QStringList childKeys();
    QString fileName();

private:
    bool createSocket();

    std::unique_ptr<QSettingsWrapperPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_QSETTINGSWRAPPER_H
