#include "operations/writablefolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace Varnix {

QString firstWritableFolder(const QStringList &folders, const QString &probeName)
{
    QString folder;
    for (const QString &candidate : folders) {
        if (candidate.isEmpty())
            continue;
        folder = candidate;
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            continue;
        // Write access shows only in a file actually opened for writing.
        QFile probe(QDir(folder).absoluteFilePath(probeName));
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::ReadWrite))
            continue;
        probe.close();
        if (!existed)
            probe.remove();
        break;
    }
    if (!folder.isEmpty() && !QDir(folder).exists())
        QDir().mkpath(folder);
    return folder;
}

QStringList splitPathList(const QString &value)
{
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

} // namespace Varnix
