/*
 * Picks a folder by trying to write in each candidate in turn, and splits path lists into their
 * entries.
 */
#include "operations/writablefolder.h"

#include "operations/fileoperationutils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace Varnix {

QString firstWritableFolder(const QStringList &folders, const QString &probeName,
    QStringList *created)
{
    QString folder;
    for (const QString &candidate : folders) {
        if (candidate.isEmpty())
            continue;
        // Remembered before any test, so that the last candidate tried is the fallback.
        folder = candidate;
        QStringList made;
        if (!QDir(folder).exists() && !RzUpdater::makePath(folder, &made)) {
            RzUpdater::removeCreatedFolders(made);
            continue;
        }
        // Write access shows only in a file actually opened for writing.
        QFile probe(QDir(folder).absoluteFilePath(probeName));
        // Must be asked before opening, which creates a missing file. ReadWrite does not truncate,
        // so an existing file keeps its content.
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::ReadWrite)) {
            // A folder of no use is not left behind.
            RzUpdater::removeCreatedFolders(made);
            continue;
        }
        probe.close();
        if (!existed)
            probe.remove();
        if (created)
            *created += made;
        return folder;
    }
    // The failed attempt may have removed this folder again, so it is made once more. Without any
    // non-empty candidate the result is empty.
    if (!folder.isEmpty() && !QDir(folder).exists())
        RzUpdater::makePath(folder, created);
    return folder;
}

QStringList splitPathList(const QString &value)
{
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

} // namespace Varnix
