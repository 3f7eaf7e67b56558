/*
 * Keeps the updater's values in the native settings, and provides a second store that reads as
 * empty and drops what it is given. Neither holds state of its own.
 */
#include "config/configurationinterface.h"

#include <QtCore/QDebug>
#include <QtCore/QSettings>

namespace RzUpdater {

static const QString GroupName = QStringLiteral("RzUpdater");

ConfigurationInterface::~ConfigurationInterface() = default;

QVariant ConfigurationInterface::value(const QString &key) const
{
    // QSettings without arguments takes its location from the organization and application names
    // in QCoreApplication, so those must be set before the first call.
    QSettings settings;
    settings.beginGroup(GroupName);
    return settings.value(key);
}

void ConfigurationInterface::setValue(const QString &key, const QVariant &value)
{
    QSettings settings;
    settings.beginGroup(GroupName);
    settings.setValue(key, value);
}

} // namespace RzUpdater

namespace Varnix {

QVariant DummyConfigurationInterface::value(const QString &key) const
{
    Q_UNUSED(key)
    return QVariant();
}

void DummyConfigurationInterface::setValue(const QString &key, const QVariant &value)
{
    if (value.isNull())
        qDebug() << "DummyConfigurationInterface called with key:" << key << "and value:" << value;
}

} // namespace Varnix
