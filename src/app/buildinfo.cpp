#include "app/buildinfo.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#ifndef VNX_SOURCE_REVISION
#define VNX_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

namespace {

// The signature and the field lie together, so that one search finds the
// field. Volatile: the compiler must not fold the NULs it sees here into the
// code, as the assembler changes them in the file.
struct CreationTimeBlock
{
    char signature[BuildInfo::CreationTimeSignatureSize];
    char field[BuildInfo::CreationTimeFieldSize];
};

#define VNX_CREATION_TIME_SIGNATURE "VNX@CREATION-TIME"

constexpr bool isReversedSignature(const char *text, int size)
{
    if (size != BuildInfo::CreationTimeSignatureSize)
        return false;
    for (int i = 0; i + 1 < size; ++i) {
        if (text[i] != BuildInfo::CreationTimeSignatureReversed[size - 2 - i])
            return false;
    }
    return true;
}
static_assert(isReversedSignature(VNX_CREATION_TIME_SIGNATURE, sizeof(VNX_CREATION_TIME_SIGNATURE)),
    "the block's signature is the header's, reversed");

__attribute__((used)) const volatile CreationTimeBlock s_creationTime = {
    VNX_CREATION_TIME_SIGNATURE, {} };

} // namespace

namespace BuildInfo {

QString frameworkVersion()
{
    return QStringLiteral("1.0.0");
}

QString buildDate()
{
    // __DATE__ pads a one-digit day with a blank: "Mar  3 2026".
    return QString::fromLatin1(__DATE__).simplified();
}

QString sourceRevision()
{
    return QStringLiteral(VNX_SOURCE_REVISION);
}

QString creationTime()
{
    const volatile char *field = s_creationTime.field;
    QByteArray text;
    for (int i = 0; i < CreationTimeFieldSize && field[i] != '\0'; ++i)
        text.append(field[i]);
    return QString::fromLatin1(text);
}

QStringList versionLines()
{
    const auto line = [](const char *name, const QString &value) {
        return QString::fromLatin1("%1: \"%2\"").arg(QLatin1String(name), value);
    };
    return { line("VNX Version", frameworkVersion()), line("Build date", buildDate()),
        line("Varnix SHA1", sourceRevision()) };
}

QString creationTimeLine()
{
    const QString time = creationTime();
    if (!QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd - HH:mm:ss")).isValid())
        return QString();
    return QStringLiteral("Installer creation time: ") + time;
}

} // namespace BuildInfo
