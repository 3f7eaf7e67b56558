/*
 * Helpers for command lines, text and waiting. buildCommandLine() and splitCommandLine() are
 * counterparts and must change together: the quoting and backslash rules of the first are those
 * the second undoes. Process launch, the process's own arguments and system error texts are passed
 * on to Platform. The remaining functions work on plain strings, apart from
 * waitProcessingEvents(), which runs the event loop of the calling thread.
 */
#include "foundation/utils.h"

#include "platform/sysutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>

namespace Varnix {

bool launchDetachedProcess(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *processId)
{
    return Platform::startDetached(program, arguments, workingDirectory, processId);
}

// A blank, a tab or any other white space ends an item outside quotes, and a
// single quote opens a group, so an argument holding one must be quoted.
static bool needsQuotes(const QString &argument)
{
    // Written bare, an empty argument would vanish between two blanks; as a pair of quotes it
    // comes back as an empty item.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (c.isSpace() || c == QLatin1Char('\''))
            return true;
    }
    return false;
}

// Each run of n backslashes before a double quote becomes 2n+1 backslashes
// and the quote, so that a reader halves the run and keeps the quote literal.
static QString escapeQuotes(const QString &argument)
{
    QString result;
    result.reserve(argument.size() + 8);
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
        } else if (c == QLatin1Char('"')) {
            // The run itself is already in the result, so n+1 more make 2n+1: one backslash before
            // a quote gets two more, three in all.
            result.append(QString(backslashes + 1, QLatin1Char('\\')));
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        result.append(c);
    }
    return result;
}

QString buildCommandLine(const QString &program, const QStringList &arguments)
{
    QString commandLine;
    if (!program.isEmpty()) {
        QString quoted = program;
        // A program that already starts or ends with a quote is taken as it is. Slashes are turned
        // into backslashes for the program only, never for arguments.
        if (!quoted.startsWith(QLatin1Char('"')) && !quoted.endsWith(QLatin1Char('"'))
            && quoted.contains(QLatin1Char(' '))) {
            quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
        }
        quoted.replace(QLatin1Char('/'), QLatin1Char('\\'));
        // This blank and the one before each argument make two in a row, which splitCommandLine()
        // reads as one separator.
        commandLine = quoted + QLatin1Char(' ');
    }

    for (const QString &argument : arguments) {
        const QString escaped = escapeQuotes(argument);
        if (!needsQuotes(argument)) {
            commandLine += QLatin1Char(' ') + escaped;
            continue;
        }
        // Trailing backslashes go after the closing quote, where a reader
        // takes them literally, instead of escaping that quote.
        int rest = escaped.size();
        while (rest > 0 && escaped.at(rest - 1) == QLatin1Char('\\'))
            --rest;
        commandLine += QLatin1String(" \"") + escaped.leftRef(rest) + QLatin1Char('"')
            + escaped.midRef(rest);
    }
    return commandLine;
}

QStringList splitCommandLine(const QString &commandLine)
{
    QStringList result;
    QString current;
    // Tells an empty quoted item from no item at all, which an empty current cannot do.
    bool inItem = false;
    QChar quote; // null outside quotes, else the quote that opened the group
    const int size = commandLine.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('\\')) {
            int run = 1;
            while (i + run < size && commandLine.at(i + run) == QLatin1Char('\\'))
                ++run;
            inItem = true;
            // Backslashes are special only in front of a double quote, and not inside a
            // single-quoted group, where they stay as they are.
            const bool beforeQuote = i + run < size && commandLine.at(i + run) == QLatin1Char('"')
                && quote != QLatin1Char('\'');
            if (!beforeQuote) {
                current.append(QString(run, QLatin1Char('\\')));
                // Stops on the last backslash, as the loop's own increment then moves past the
                // run.
                i += run - 1;
                continue;
            }
            // Half of the run is kept: three backslashes and a quote give one backslash and a
            // literal quote, while two give one backslash and a quote that opens or closes a
            // group.
            current.append(QString(run / 2, QLatin1Char('\\')));
            i += run; // now at the quote
            if (run % 2 == 1) {
                current.append(QLatin1Char('"'));
                continue;
            }
            // An even run leaves the quote to act as a quote.
            if (quote.isNull())
                quote = QLatin1Char('"');
            else
                quote = QChar();
            continue;
        }
        if (quote.isNull()) {
            if (c.isSpace()) {
                if (inItem)
                    result.append(current);
                current.clear();
                inItem = false;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
                inItem = true;
            } else {
                current.append(c);
                inItem = true;
            }
        } else if (c == quote) {
            quote = QChar();
        } else {
            current.append(c);
        }
    }
    // The last item has no white space after it to end it. A group left open also ends here, with
    // its text kept.
    if (inItem)
        result.append(current);
    return result;
}

QStringList commandLineArguments()
{
    return Platform::processArguments();
}

QString withoutUserInfo(QString text)
{
    // The part before the @ is matched greedily, so with several @ signs everything up to the last
    // one before a slash, question mark, hash or white space goes. The captured scheme is put
    // back.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
    return text.replace(userInfo, QStringLiteral("\\1"));
}

QString displayUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

quint64 byteCountFromText(const QString &text, bool *ok)
{
    const QString trimmed = text.trimmed();
    // Only the digits 0 to 9 pass, so a sign, a unit or inner blanks make the text invalid.
    // toULongLong() then clears the flag if the number exceeds 64 bits.
    bool valid = !trimmed.isEmpty();
    for (const QChar c : trimmed)
        valid = valid && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const quint64 count = valid ? trimmed.toULongLong(&valid) : 0;
    // Blank text counts as a good 0, while malformed or too large text gives 0 with ok set to
    // false.
    if (ok)
        *ok = valid || trimmed.isEmpty();
    return valid ? count : 0;
}

QString expandPercentEnvironmentVariables(const QString &text)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString result;
    int position = 0;
    for (;;) {
        const int open = text.indexOf(QLatin1Char('%'), position);
        if (open < 0)
            break;
        const int close = text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0)
            break;
        result += text.midRef(position, open - position);
        const QString name = text.mid(open + 1, close - open - 1);
        // An unset variable expands to nothing, and so does a bare %%. Inserted values are not
        // scanned again, because the search goes on in the original text.
        if (!name.isEmpty())
            result += environment.value(name);
        position = close + 1;
    }
    // Also keeps a percent sign without a partner: "50% off" comes back unchanged.
    result += text.midRef(position);
    return result;
}

QString formatWindowsError(quint32 errorCode)
{
    return Platform::formatSystemError(errorCode);
}

QStringList localeNameCandidates(const QString &localeName)
{
    QStringList result;
    QString name = localeName;
    result.append(name);
    // Cuts one part at a time from the end, most specific first: zh-Hant-TW gives zh-Hant-TW,
    // zh-Hant, zh. A dash in first place ends the loop, so no empty name is added by cutting.
    for (;;) {
        const int dash = name.lastIndexOf(QLatin1Char('-'));
        if (dash <= 0)
            break;
        name.truncate(dash);
        result.append(name);
    }
    return result;
}

int waitProcessingEvents(int msecs)
{
    QElapsedTimer timer;
    timer.start();
    // Runs at least once, so zero or a negative time still handles pending events. Handlers run
    // inside this call and may change the caller's objects.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, qMax(msecs, 0));
        // processEvents() returns early when nothing is pending; the sleep keeps the loop from
        // using a whole core. The wait can therefore overrun msecs, and the real time is returned.
        QThread::msleep(10);
    } while (timer.elapsed() < msecs);
    return int(timer.elapsed());
}

} // namespace Varnix
