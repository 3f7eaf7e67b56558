#include "fileutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

namespace Varnix {

QString formatByteSize(quint64 size, int precision)
{
    static const QStringList units = {
        QCoreApplication::translate("Varnix", "bytes"),
        QCoreApplication::translate("Varnix", "KiB"),
        QCoreApplication::translate("Varnix", "MiB"),
        QCoreApplication::translate("Varnix", "GiB"),
        QCoreApplication::translate("Varnix", "TiB"),
        QCoreApplication::translate("Varnix", "PiB"),
        QCoreApplication::translate("Varnix", "EiB"),
        QCoreApplication::translate("Varnix", "ZiB"),
        QCoreApplication::translate("Varnix", "YiB"),
    };
    double value = double(size);
    int unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
}

} // namespace Varnix
