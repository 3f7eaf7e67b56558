#ifndef LINK_P_H
#define LINK_P_H

#include <QtCore/QString>

// The system half of Link, one implementation per platform.
namespace LinkSystem {

bool entryExists(const QString &path);
// Makes path a link to the absolute, existing directory target; logs failures.
bool createLink(const QString &path, const QString &target);
bool removeLink(const QString &path);
QString linkTarget(const QString &path);

} // namespace LinkSystem

#endif // LINK_P_H
