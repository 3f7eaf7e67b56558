#ifndef VARNIX_BUILDINFO_H
#define VARNIX_BUILDINFO_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace BuildInfo {

QString frameworkVersion();   // "1.0.0"
QString buildDate();          // "Mar 3 2026"
QString sourceRevision();     // 40 hexadecimal digits

// The installer creation-time field: a 32-byte, NUL-padded text in the
// executable's data, right after CreationTimeSignature. The installer
// assembler finds the signature in the executable and writes the time
// ("yyyy-MM-dd - HH:mm:ss") into the field.
constexpr int CreationTimeFieldSize = 32;
constexpr char CreationTimeSignature[] = "VNX@CREATION-TIME"; // with its NUL
QString creationTime(); // the field up to its first NUL

// "VNX Version", "Build date", "Varnix SHA1", each "Name: \"value\"".
QStringList versionLines();
// The fourth line when the field holds a valid time; else empty.
QString creationTimeLine();

} // namespace BuildInfo

#endif // VARNIX_BUILDINFO_H
