#ifndef VARNIX_LOGGINGUTILS_H
#define VARNIX_LOGGINGUTILS_H

#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace Varnix {

// Formats one log line ("[ms] Level: text (file:line, function)"), keeps it
// for the installation log and writes non-debug lines (all in verbose mode)
// to standard error. Start-up installs it with qInstallMessageHandler.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Process-wide; false at start.
void setVerboseMode(bool verbose);
bool isVerboseMode();

Q_DECLARE_LOGGING_CATEGORY(componentCheckerCategory)
Q_DECLARE_LOGGING_CATEGORY(resourcesCategory)
Q_DECLARE_LOGGING_CATEGORY(translationsCategory)

// "vnx.componentChecker", "vnx.resources", "vnx.translations".
QStringList loggingCategories();

// A copy of the shared "\b(,|, )\b": splits "a, b,c" into a, b and c.
// Empty once process exit has destroyed the shared one.
QRegularExpression commaSeparatorRegExp();

// Keeps every logged line in memory for the whole run and, at process exit,
// appends them to the file named by setFileName under a header with the
// start time. Nothing is written without a name or when the file's directory
// is gone by then (no directory is created for it).
class VerboseLogWriterPrivate;
class VerboseLogWriter
{
public:
    // Created on first call; null once destroyed at exit.
    static VerboseLogWriter *instance();

    // Safe from any thread; each line arrives whole.
    void appendLine(const QString &line);
    void setFileName(const QString &fileName);
    QString fileName() const;
    // Writes the log now rather than at exit; lines logged later are dropped.
    void writeLog();

private:
    VerboseLogWriter();
    ~VerboseLogWriter();
    Q_DISABLE_COPY(VerboseLogWriter)
    static void destroyAtExit();
    std::unique_ptr<VerboseLogWriterPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_LOGGINGUTILS_H
