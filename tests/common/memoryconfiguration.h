#ifndef MEMORYCONFIGURATION_H
#define MEMORYCONFIGURATION_H

#include "config/configurationinterface.h"

#include <QtCore/QHash>

// Remembers what the updater context stores, like the settings-backed
// interface, in a table the test owns.
class MemoryConfiguration : public RzUpdater::ConfigurationInterface
{
public:
    explicit MemoryConfiguration(QHash<QString, QVariant> *store) : m_store(store) {}
    QVariant value(const QString &key) const override { return m_store->value(key); }
    void setValue(const QString &key, const QVariant &value) override { m_store->insert(key, value); }

private:
    QHash<QString, QVariant> *m_store; // not owned
};

#endif // MEMORYCONFIGURATION_H
