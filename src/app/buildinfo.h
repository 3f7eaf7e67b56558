#ifndef VARNIX_BUILDINFO_H
#define VARNIX_BUILDINFO_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace BuildInfo {

QString frameworkVersion();   // "1.0.0"
QString buildDate();          // "Mar 3 2026"
QString sourceRevision();     // 40 hexadecimal digits

// The installer creation-time field: a 32-byte, NUL-padded text in the
// executable's data, right after the signature "VNX@CREATION-TIME" and its
// NUL. The installer assembler finds the signature in the executable and
// writes the time ("yyyy-MM-dd - HH:mm:ss") into the field.
constexpr int CreationTimeFieldSize = 32;
// The signature is kept reversed and put together at run time: a program
// that stamps installers and held it as it stands would carry a copy of its
// own, found before the field, and the stamp would overwrite its constants.
constexpr char CreationTimeSignatureReversed[] = "EMIT-NOITAERC@XNV";
constexpr int CreationTimeSignatureSize = sizeof(CreationTimeSignatureReversed); // with its NUL
inline QByteArray creationTimeSignature()
{
    QByteArray signature(CreationTimeSignatureSize, '\0');
    for (int i = 0; i + 1 < CreationTimeSignatureSize; ++i)
        signature[i] = CreationTimeSignatureReversed[CreationTimeSignatureSize - 2 - i];
    return signature;
}
QString creationTime(); // the field up to its first NUL

// "VNX Version", "Build date", "Varnix SHA1", each "Name: \"value\"".
QStringList versionLines();
// The fourth line when the field holds a valid time; else empty.
QString creationTimeLine();

} // namespace BuildInfo

#endif // VARNIX_BUILDINFO_H
