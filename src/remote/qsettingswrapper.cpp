/*
 * Sends each settings operation to the elevated server if createSocket() gets a connection, and
 * otherwise to a local SettingsHandle. The constructors record the names, scope, format and file
 * that identify the settings, and createSocket() passes these along so that the server can open
 * the same ones. The choice is made anew in every call, and neither side's state is copied to the
 * other. Changes are sent as commands, while queries wait for a typed result.
 */
#include "remote/qsettingswrapper.h"

#include "remote/settingshandle.h"

namespace Varnix {

class QSettingsWrapperPrivate
{
public:
    // Takes the organization first, whereas SettingsHandle takes the application first. Both are
    // strings, so a swap would compile and quietly address other settings.
    QSettingsWrapperPrivate(const QString &organization, const QString &application,
        QSettings::Scope settingsScope, QSettings::Format settingsFormat, const QString &file)
        : fileName(file)
        , applicationName(application)
        , organizationName(organization)
        , scope(settingsScope)
        , format(settingsFormat)
        , local(application, organization, settingsScope, settingsFormat, file)
    {
    }

    // These five fields describe the settings to the server; the local path works through the
    // handle below, which got the same values when it was built.
    QString fileName;
    QString applicationName;
    QString organizationName;
    QSettings::Scope scope;
    QSettings::Format format;
    SettingsHandle local;
};

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
    QObject *parent)
    : RemoteObject(QLatin1String(Protocol::Type::Settings), parent)
    , d(new QSettingsWrapperPrivate(organization, application, QSettings::UserScope,
          QSettings::NativeFormat, QString()))
{
}

QSettingsWrapper::QSettingsWrapper(QSettings::Scope scope, const QString &organization,
    const QString &application, QObject *parent)
    : RemoteObject(QLatin1String(Protocol::Type::Settings), parent)
    , d(new QSettingsWrapperPrivate(organization, application, scope, QSettings::NativeFormat,
          QString()))
{
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, QSettings::Format format,
    QObject *parent)
    : RemoteObject(QLatin1String(Protocol::Type::Settings), parent)
    , d(new QSettingsWrapperPrivate(QString(), QString(), QSettings::UserScope, format,
          fileName))
{
    // Settings opened by file are given no names, and the scope passed above is only a start
    // value. All three are replaced by what QSettings itself reports, so that createSocket() sends
    // the server the values that the local object has.
    QSettings &local = d->local.settings();
    d->scope = local.scope();
    d->applicationName = local.applicationName();
    d->organizationName = local.organizationName();
}

QSettingsWrapper::~QSettingsWrapper()
{
    d.reset();
}

bool QSettingsWrapper::createSocket()
{
    // The list is positional: application, organization, scope, format, file. Its order is part of
    // what the server is told, so it must not change on this side alone. The enums are sent as
    // plain integers.
    return connectToServer(QVariantList { d->applicationName, d->organizationName,
        int(d->scope), int(d->format), d->fileName });
}

void QSettingsWrapper::beginGroup(const QString &prefix)
{
    // The group is opened on one side only, the server's or the local handle's. The matching
    // endGroup() and the calls between them must therefore take the same route, or their keys
    // would be looked up outside the group.
    if (createSocket())
        sendCommand(QLatin1String(Protocol::Settings::beginGroup), prefix);
    else
        d->local.beginGroup(prefix);
}

void QSettingsWrapper::endGroup()
{
    if (createSocket())
        sendCommand(QLatin1String(Protocol::Settings::endGroup));
    else
        d->local.endGroup();
}

QString QSettingsWrapper::group()
{
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::Settings::group));
    return d->local.group();
}

bool QSettingsWrapper::contains(const QString &key)
{
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::Settings::contains), key);
    return d->local.settings().contains(key);
}

bool QSettingsWrapper::isWritable()
{
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::Settings::isWritable));
    return d->local.settings().isWritable();
}

void QSettingsWrapper::remove(const QString &key)
{
    if (createSocket())
        sendCommand(QLatin1String(Protocol::Settings::remove), key);
    else
        d->local.settings().remove(key);
}

void QSettingsWrapper::clear()
{
    // Like the group calls and fileName(), the local clear goes to the handle's own method and not
    // to the QSettings inside it.
    if (createSocket())
        sendCommand(QLatin1String(Protocol::Settings::clear));
    else
        d->local.clear();
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    // Neither route returns a result here; a caller that must know whether the settings could be
    // written asks with sync() and then status().
    if (createSocket())
        sendCommand(QLatin1String(Protocol::Settings::setValue), key, value);
    else
        d->local.settings().setValue(key, value);
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue)
{
    // The default travels with the key, so the other side makes the choice between stored value
    // and default, and one request is enough.
    if (createSocket())
        return callRemoteMethod<QVariant>(QLatin1String(Protocol::Settings::value), key, defaultValue);
    return d->local.settings().value(key, defaultValue);
}

QSettings::Status QSettingsWrapper::status()
{
    // The status comes as a qint32 and is cast back, so both peers must number QSettings::Status
    // alike.
    if (createSocket())
        return QSettings::Status(callRemoteMethod<qint32>(QLatin1String(Protocol::Settings::status)));
    return d->local.settings().status();
}

void QSettingsWrapper::sync()
{
    if (createSocket()) {
        sendCommand(QLatin1String(Protocol::Settings::sync));
        // The reply comes after the server's sync, so the file is written
        // when this returns, as it is after a local sync.
        callRemoteMethod<qint32>(QLatin1String(Protocol::Settings::status));
    } else {
        d->local.settings().sync();
    }
}

QStringList QSettingsWrapper::allKeys()
{
    // This and the two lists below are relative to the group open on the side that answers: inside
    // group "a", the key "a/b" is listed as "b".
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::Settings::allKeys));
    return d->local.settings().allKeys();
}

QStringList QSettingsWrapper::childGroups()
{
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::Settings::childGroups));
    return d->local.settings().childGroups();
}

QStringList QSettingsWrapper::childKeys()
{
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::Settings::childKeys));
    return d->local.settings().childKeys();
}

QString QSettingsWrapper::fileName()
{
    // Asks the side that holds the settings instead of returning the recorded file name, which is
    // empty for settings opened by organization and application.
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::Settings::fileName));
    return d->local.fileName();
}

} // namespace Varnix
