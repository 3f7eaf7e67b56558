/*
 * Writes test files and reads them back, singly or as a whole tree. treeContents gets each file's
 * bytes through fileContents, so an unreadable file appears as a "<missing>" entry instead of
 * ending the walk.
 */
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace VnxTest {

bool writeTestFile(const QString &path, const QByteArray &data)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QMap<QString, QByteArray> treeContents(const QString &root, bool withModes)
{
    QMap<QString, QByteArray> result;
    // Hidden and System bring in dot files and broken links. Linked folders are listed but not
    // entered, because FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // With modes, a caller's own rw-r--r-- file holding abc becomes "6644 abc": Qt's
        // hexadecimal flags, not octal.
        const QFileInfo info = it.fileInfo();
        QByteArray entry;
        if (info.isDir())
            entry = "<dir>";
        else if (withModes)
            entry = QByteArray::number(int(info.permissions()), 16) + ' ' + fileContents(path);
        else
            entry = fileContents(path);
        result.insert(QDir(root).relativeFilePath(path), entry);
    }
    return result;
}

} // namespace VnxTest
