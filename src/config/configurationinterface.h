#ifndef RZUPDATER_CONFIGURATIONINTERFACE_H
#define RZUPDATER_CONFIGURATIONINTERFACE_H

#include <QtCore/QVariant>

namespace RzUpdater {

// Key/value store of the updater context, by default the user's native
// settings under the group "RzUpdater".
class ConfigurationInterface
{
public:
    virtual ~ConfigurationInterface();
    virtual QVariant value(const QString &key) const;
    virtual void setValue(const QString &key, const QVariant &value);
};

} // namespace RzUpdater

namespace Varnix {

// Stores nothing: files handed over for delayed deletion stay where they are.
class DummyConfigurationInterface : public RzUpdater::ConfigurationInterface
{
public:
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
};

} // namespace Varnix

#endif // RZUPDATER_CONFIGURATIONINTERFACE_H
