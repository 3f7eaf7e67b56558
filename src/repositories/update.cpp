/*
 * Keeps a chosen package entry with its source's priority and URL; data() returns the caller's
 * default for a key the entry lacks.
 */
#include "repositories/update.h"

namespace RzUpdater {

Update::Update(int priority, const QUrl &sourceUrl, const PackageUpdateEntry &data)
    : m_priority(priority)
    , m_sourceUrl(sourceUrl)
    , m_data(data)
{
}

int Update::priority() const
{
    return m_priority;
}

QUrl Update::sourceUrl() const
{
    return m_sourceUrl;
}

QVariant Update::data(const QString &key, const QVariant &defaultValue) const
{
    return m_data.value(key, defaultValue);
}

} // namespace RzUpdater
