#ifndef RZUPDATER_UPDATE_H
#define RZUPDATER_UPDATE_H

#include "repositories/updatesinfo.h"

#include <QtCore/QUrl>

namespace RzUpdater {

// A package record as the update finder chose it: the package's entry with
// the priority and folder URL of the source it came from. Never changed
// after construction.
class Update
{
public:
    Update(int priority, const QUrl &sourceUrl, const PackageUpdateEntry &data);

    int priority() const;
    QUrl sourceUrl() const;
    QVariant data(const QString &key, const QVariant &defaultValue = QVariant()) const;

private:
    const int m_priority;
    const QUrl m_sourceUrl;
    const PackageUpdateEntry m_data;
};

} // namespace RzUpdater

#endif // RZUPDATER_UPDATE_H
