#ifndef VNXTEST_TESTFILES_H
#define VNXTEST_TESTFILES_H

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace VnxTest {

// Writes a file with its missing parent folders; false when that fails.
bool writeTestFile(const QString &path, const QByteArray &data);

// A file's bytes, or "<missing>" when it cannot be read.
QByteArray fileContents(const QString &path);

// Every path below root, relative, with the bytes of files ("<dir>" for
// folders) and, when asked, each file's permission bits before the bytes.
QMap<QString, QByteArray> treeContents(const QString &root, bool withModes = false);

} // namespace VnxTest

#endif // VNXTEST_TESTFILES_H
