#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Varnix {
namespace Platform {

// There are no 8.3 names here: an existing path is its own short and long form.
QString systemShortPathName(const QString &path)
{
    return QFileInfo::exists(path) ? path : QString();
}

QString systemLongPathName(const QString &path)
{
    return QFileInfo::exists(path) ? path : QString();
}

bool removeEmptyDirectory(const QString &path, int *errorNumber)
{
    if (::rmdir(QFile::encodeName(path).constData()) == 0)
        return true;
    if (errorNumber)
        *errorNumber = errno;
    return false;
}

QString errorNumberText(int errorNumber)
{
    char buffer[512] = {};
    // The GNU variant may return a static text instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char *text = ::strerror_r(errorNumber, buffer, sizeof buffer);
#else
    const char *text = ::strerror_r(errorNumber, buffer, sizeof buffer) == 0 ? buffer : nullptr;
#endif
    return text ? QString::fromLocal8Bit(text) : QString();
}

QString systemErrorText(quint32 code)
{
    return errorNumberText(int(code));
}

QString formatSystemError(quint32 code)
{
    QString text = systemErrorText(code);
    if (text.isEmpty() && code == 126)
        text = QCoreApplication::translate("Varnix", "The specified module could not be found.");
    return text + QStringLiteral(" (0x%1)").arg(code, 8, 16, QLatin1Char('0'));
}

bool startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *processId)
{
    // The toolkit's detached start would only warn about a working directory
    // it cannot enter and run the program in ours instead.
    if (!workingDirectory.isEmpty() && !QFileInfo(workingDirectory).isDir())
        return false;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // The new process gets no console of ours: nothing to read from the
    // caller's terminal and nothing written into it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return false;
    if (processId)
        *processId = pid;
    return true;
}

QStringList processArguments()
{
    // The argument vector as the kernel keeps it; readable before any
    // application object exists.
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QByteArray data = file.readAll();
    if (data.endsWith('\0'))
        data.chop(1);
    QStringList result;
    if (data.isEmpty())
        return result;
    const QList<QByteArray> parts = data.split('\0');
    for (const QByteArray &part : parts)
        result.append(QString::fromLocal8Bit(part));
    return result;
}

QString executableSuffix()
{
    return QString();
}

} // namespace Platform
} // namespace Varnix
