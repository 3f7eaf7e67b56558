#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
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

namespace {

// A refusal that the elevated server may not meet.
bool lacksRights(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Runs call (0 on success, else -1 with errno), and on a refusal for want
// of rights once more through the engine of path.
template <typename SystemCall, typename EngineCall>
bool withEngineFallback(const QString &path, int *errorNumber, SystemCall call, EngineCall viaEngine)
{
    if (call() == 0)
        return true;
    const int error = errno;
    if (lacksRights(error)) {
        const std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(path));
        if (engine && viaEngine(*engine))
            return true;
    }
    if (errorNumber)
        *errorNumber = error;
    errno = error;
    return false;
}

} // namespace

bool removeEmptyDirectory(const QString &path, int *errorNumber)
{
    return withEngineFallback(path, errorNumber,
        [&path] { return ::rmdir(QFile::encodeName(path).constData()); },
        [&path](QAbstractFileEngine &engine) { return engine.rmdir(path, false); });
}

bool renameReplacing(const QString &from, const QString &to, int *errorNumber)
{
    return withEngineFallback(from, errorNumber,
        [&] { return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()); },
        [&to](QAbstractFileEngine &engine) { return engine.renameOverwrite(to); });
}

bool makeDirectory(const QString &path, uint mode, int *errorNumber)
{
    return withEngineFallback(path, errorNumber,
        [&] { return ::mkdir(QFile::encodeName(path).constData(), mode_t(mode)); },
        [&path](QAbstractFileEngine &engine) { return engine.mkdir(path, false); });
}

bool removeFile(const QString &path, int *errorNumber)
{
    return withEngineFallback(path, errorNumber,
        [&path] { return ::unlink(QFile::encodeName(path).constData()); },
        [](QAbstractFileEngine &engine) { return engine.remove(); });
}

bool makeSymbolicLink(const QString &target, const QString &path, int *errorNumber)
{
    return withEngineFallback(target, errorNumber,
        [&] { return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()); },
        [&path](QAbstractFileEngine &engine) { return engine.link(path); });
}

bool makeHardLink(const QString &existing, const QString &path, int *errorNumber)
{
    if (::link(QFile::encodeName(existing).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    if (errorNumber)
        *errorNumber = errno;
    return false;
}

QString formatSystemError(quint32 code)
{
    QString text = RzUpdater::errnoText(int(code));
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

namespace RzUpdater {

QString errnoText(int errorNumber)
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

} // namespace RzUpdater
