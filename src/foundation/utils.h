#ifndef VARNIX_UTILS_H
#define VARNIX_UTILS_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace Varnix {

// Starts the program detached, in the working directory when one is given;
// stores the new process's id when asked. Failure is told by the result only.
bool launchDetachedProcess(const QString &program, const QStringList &arguments,
    const QString &workingDirectory = QString(), qint64 *processId = nullptr);

// The Windows command line for a program and its arguments, quoted so that
// splitCommandLine (and the usual readers of such lines) give back exactly
// the program and arguments.
QString buildCommandLine(const QString &program, const QStringList &arguments);
// Splits a Windows command line into its items: blanks separate outside
// quotes, double or single quotes group, and a run of backslashes before a
// double quote is halved, an odd one making that quote literal.
QStringList splitCommandLine(const QString &commandLine);
// The process's own arguments, program first.
QStringList commandLineArguments();

// Replaces each %NAME% by the value of the environment variable NAME (empty
// when unset); an unmatched "%" stays as it is.
QString expandPercentEnvironmentVariables(const QString &text);

// The text with the user name and password of every URL in it removed, for
// texts that reach a log or a terminal.
QString withoutUserInfo(QString text);
// The URL as logs and messages show it: without user name and password.
QString displayUrl(const QUrl &url);

// A size in bytes as package records write it: decimal digits only. Anything
// else (a sign, a fraction, a word) counts as 0 and makes ok false; an empty
// text is an absent size, 0 with ok true.
quint64 byteCountFromText(const QString &text, bool *ok = nullptr);

// The system's text for an error code followed by " (0x%08x)"; where the
// system reports errno values, the code is one of those.
QString formatWindowsError(quint32 errorCode);

// The locale name and its shorter forms: de-DE-x, de-DE, de.
QStringList localeNameCandidates(const QString &localeName);

// Waits at least msecs while the calling thread's events are processed;
// returns the milliseconds that passed.
int waitProcessingEvents(int msecs);

} // namespace Varnix

#endif // VARNIX_UTILS_H
