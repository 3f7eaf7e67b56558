#ifndef VARNIX_UPDATECHOICE_H
#define VARNIX_UPDATECHOICE_H

#include "config/packagesinfo.h"

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Varnix {

// A package a repository offers, as far as the updater weighs it.
struct OfferedPackage
{
    QString name;
    QString version;
    QDate releaseDate;
    QStringList replaces;
    QString essential;   // the "Essential" value as it stands
};

// What the updater makes of an offered package.
struct UpdateChoice
{
    bool isUpdate = false;
    // An update that goes first and alone: the other updates wait for it.
    bool essential = false;
    // The installed packages it replaces when it is not installed itself,
    // whether or not it is an update.
    QStringList replacedInstalled;
};

// An installed package, or what replaces one, is an update when its version
// is higher and it was released no earlier than the installed package's last
// update. A package that has nothing to do with the installation comes only
// when it is flagged essential.
UpdateChoice chooseUpdate(const OfferedPackage &package,
    const QHash<QString, RzUpdater::PackageInfo> &installed);

} // namespace Varnix

#endif // VARNIX_UPDATECHOICE_H
