#ifndef VNXTEST_TESTFILES_H
#define VNXTEST_TESTFILES_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace VnxTest {

// Writes a file with its missing parent folders; false when that fails.
bool writeTestFile(const QString &path, const QByteArray &data);

// A file's bytes, or "<missing>" when it cannot be read.
QByteArray fileContents(const QString &path);

} // namespace VnxTest

#endif // VNXTEST_TESTFILES_H
