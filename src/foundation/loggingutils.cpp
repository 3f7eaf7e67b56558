#include "foundation/loggingutils.h"

#include "platform/linksafe.h"
#include "platform/sysutils.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QDebug>
#include <QtCore/QMutex>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Varnix {

static std::atomic<bool> s_verbose { false };

void setVerboseMode(bool verbose)
{
    s_verbose = verbose;
}

bool isVerboseMode()
{
    return s_verbose;
}

Q_LOGGING_CATEGORY(componentCheckerCategory, "vnx.componentChecker")
Q_LOGGING_CATEGORY(resourcesCategory, "vnx.resources")
Q_LOGGING_CATEGORY(translationsCategory, "vnx.translations")

QStringList loggingCategories()
{
    return QStringList { QLatin1String(componentCheckerCategory().categoryName()),
        QLatin1String(resourcesCategory().categoryName()),
        QLatin1String(translationsCategory().categoryName()) };
}

Q_GLOBAL_STATIC_WITH_ARGS(QRegularExpression, s_commaSeparator,
    (QLatin1String("\\b(,|, )\\b")))

QRegularExpression commaSeparatorRegExp()
{
    if (s_commaSeparator.isDestroyed())
        return QRegularExpression();
    return *s_commaSeparator;
}


// -- VerboseLogWriter

class VerboseLogWriterPrivate
{
public:
    QMutex mutex; // guards buffer and file name: lines come from every thread
    QByteArray buffer; // UTF-8, "\n" line ends until written out
    QString fileName;
    QString startTime = QDateTime::currentDateTime().toString(Qt::TextDate);
    bool closed = false; // the log has been written; later lines are dropped
};

static QBasicMutex s_instanceMutex;
static VerboseLogWriter *s_instance = nullptr;
// After exit has written the log, the writer is kept, closed, rather than
// freed: another thread may still hold the pointer it was given.
static VerboseLogWriter *s_retired = nullptr;

VerboseLogWriter *VerboseLogWriter::instance()
{
    QMutexLocker locker(&s_instanceMutex);
    if (!s_instance && !s_retired) {
        s_instance = new VerboseLogWriter;
        std::atexit(&VerboseLogWriter::destroyAtExit);
    }
    return s_instance;
}

void VerboseLogWriter::destroyAtExit()
{
    VerboseLogWriter *writer = nullptr;
    {
        QMutexLocker locker(&s_instanceMutex);
        writer = s_instance;
        s_instance = nullptr;
        s_retired = writer;
    }
    if (writer)
        writer->writeLog();
}

VerboseLogWriter::VerboseLogWriter()
    : d(new VerboseLogWriterPrivate)
{
}

VerboseLogWriter::~VerboseLogWriter() = default;

void VerboseLogWriter::writeLog()
{
    QMutexLocker locker(&d->mutex);
    d->closed = true;
    const QByteArray buffer = std::move(d->buffer);
    d->buffer.clear();
    if (d->fileName.isEmpty())
        return;
    // The log lands in the target directory; an uninstallation may have
    // removed that, and it is not created again just for the log.
    if (!QFileInfo(d->fileName).absoluteDir().exists())
        return;
    // Carriage return and line feed on every system, as the log is read
    // where text files have them.
    QByteArray text = "************************************* Invoked: " + d->startTime.toUtf8() + '\n';
    text += buffer;
    text.replace('\n', "\r\n");
    // A link in the log's place (to a file outside the target, say) is
    // replaced by the log, never written through.
    int error = 0;
    if (!Platform::appendNoFollow(d->fileName, text, &error)) {
        const QString name = d->fileName;
        locker.unlock();
        qWarning().noquote() << QStringLiteral("Could not write the installation log %1: %2")
            .arg(QDir::toNativeSeparators(name), RzUpdater::errnoText(error));
    }
}

void VerboseLogWriter::appendLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    QMutexLocker locker(&d->mutex);
    if (d->closed)
        return;
    d->buffer += bytes;
    d->buffer += '\n';
}

void VerboseLogWriter::setFileName(const QString &fileName)
{
    QMutexLocker locker(&d->mutex);
    d->fileName = fileName;
}

QString VerboseLogWriter::fileName() const
{
    QMutexLocker locker(&d->mutex);
    return d->fileName;
}

namespace {

QElapsedTimer &sinceFirstMessage()
{
    static QElapsedTimer timer;
    return timer;
}

std::once_flag s_timerStarted;

} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;
    std::call_once(s_timerStarted, [] { sinceFirstMessage().start(); });

    QString text = message;
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);

    switch (type) {
    case QtWarningMsg:
        text.prepend(QLatin1String("Warning: "));
        break;
    case QtCriticalMsg:
        text.prepend(QLatin1String("Critical: "));
        break;
    case QtFatalMsg:
        text.prepend(QLatin1String("Fatal: "));
        break;
    default:
        break;
    }

    QString line = QLatin1Char('[') + QString::number(sinceFirstMessage().elapsed())
        + QLatin1String("] ") + text;
    if (type != QtDebugMsg && context.file) {
        line += QStringLiteral(" (%1:%2, %3)").arg(QString::fromLatin1(context.file))
            .arg(context.line).arg(QString::fromLatin1(context.function));
    }

    if (VerboseLogWriter *writer = VerboseLogWriter::instance())
        writer->appendLine(line);

    if (type != QtDebugMsg || isVerboseMode()) {
        // One write per line, so that lines of several threads never mix.
        // Standard error: standard output carries only what the program
        // answers (the update check's XML, a run's percentage).
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        fflush(stderr);
    }

    if (type == QtFatalMsg) {
        qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        qInstallMessageHandler(messageHandler);
    }
}

} // namespace Varnix
