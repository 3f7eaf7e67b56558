#ifndef VARNIX_RUNSUPPORT_P_H
#define VARNIX_RUNSUPPORT_P_H

// What the install, update and uninstall runs share, and not the rest of
// the core.

#include "core/progresscoordinator.h"
#include "operations/updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QString>

namespace Varnix {

inline void setLabelAndDetail(const QString &text)
{
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(text);
}

// The path with forward slashes, cleaned: recorded operations may carry
// either separator.
inline QString cleanedPath(const QString &path)
{
    QString cleaned = path;
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(cleaned);
}

inline bool isMkdir(const RzUpdater::UpdateOperation *operation)
{
    return operation->name() == QLatin1String("Mkdir") && !operation->arguments().isEmpty();
}

} // namespace Varnix

#endif // VARNIX_RUNSUPPORT_P_H
