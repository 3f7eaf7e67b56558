/*
 * Puts together the text of two VBScript programs line by line and returns it; nothing is run or
 * saved here. deferredRename writes its paths into the script as literals, each passed through
 * quoted, while uninstall returns the same text every time and lets the script read its paths from
 * its arguments. Both scripts test whether a file exists instead of looking at error codes, and
 * both end by deleting themselves.
 */
#include "platform/hostscripts.h"

#include <QtCore/QStringList>

namespace Varnix {
namespace HostScripts {

namespace {

// The script host reads the command line of WScript.Shell.Exec as Windows
// programs do: a path with blanks needs quotes around it.
QString commandLineQuoted(const QString &path)
{
    // Nothing is doubled here, as a Windows file name cannot contain a double quote.
    return QLatin1Char('"') + path + QLatin1Char('"');
}

QString lines(const QStringList &list)
{
    // join only separates the lines, so the last one gets its line end here.
    return list.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

QString quoted(const QString &text)
{
    // For example, a"b becomes "a""b".
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString deferredRename(const QString &newFile, const QString &target, bool restart)
{
    const QString attempts = QString::number(MaximumAttempts);
    // Errors are ignored from "on error resume next" on, so each step checks the files themselves.
    // If target never moves away, newfile stays where it is; if target is gone but newfile fails
    // to take its place, oldfile goes back.
    QStringList script = {
        QStringLiteral("Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")"),
        QStringLiteral("Set tmp = WScript.CreateObject(\"WScript.Shell\")"),
        QStringLiteral("file = ") + quoted(target),
        QStringLiteral("newfile = ") + quoted(newFile),
        QStringLiteral("oldfile = ") + quoted(target + QLatin1String(".old")),
        QStringLiteral("on error resume next"),
        QStringLiteral("if fso.FileExists(oldfile) then fso.DeleteFile(oldfile)"),
        QStringLiteral("tries = 0"),
        QStringLiteral("while fso.FileExists(file) and tries < ") + attempts,
        QStringLiteral("    fso.MoveFile file, oldfile"),
        QStringLiteral("    if fso.FileExists(file) then WScript.Sleep(1000)"),
        QStringLiteral("    tries = tries + 1"),
        QStringLiteral("wend"),
        QStringLiteral("if not fso.FileExists(file) then fso.MoveFile newfile, file"),
        QStringLiteral("if not fso.FileExists(file) then fso.MoveFile oldfile, file"),
        QStringLiteral("tries = 0"),
        QStringLiteral("while fso.FileExists(oldfile) and tries < ") + attempts,
        QStringLiteral("    fso.DeleteFile(oldfile)"),
        QStringLiteral("    if fso.FileExists(oldfile) then WScript.Sleep(1000)"),
        QStringLiteral("    tries = tries + 1"),
        QStringLiteral("wend"),
    };
    if (restart) {
        // Two layers of quotes: C:\A b\t.exe gives the command line "C:\A b\t.exe" --updater,
        // which as a literal is """C:\A b\t.exe"" --updater". A newfile still present means the
        // exchange failed, so nothing is started.
        script << QStringLiteral("if fso.FileExists(newfile) = false and fso.FileExists(oldfile) = false "
            "then tmp.exec ")
            + quoted(commandLineQuoted(target) + QLatin1String(" --updater"));
    }
    script << QStringLiteral("fso.DeleteFile(WScript.ScriptFullName)");
    return lines(script);
}

QString uninstall()
{
    // The folder goes only after the file is gone; "true" makes DeleteFolder remove read-only
    // contents too.
    return lines({
        QStringLiteral("Set fso = WScript.CreateObject(\"Scripting.FileSystemObject\")"),
        QStringLiteral("file = WScript.Arguments.Item(0)"),
        QStringLiteral("folderpath = \"\""),
        QStringLiteral("if WScript.Arguments.Count > 1 then folderpath = WScript.Arguments.Item(1)"),
        QStringLiteral("on error resume next"),
        QStringLiteral("tries = 0"),
        QStringLiteral("while fso.FileExists(file) and tries < ") + QString::number(MaximumAttempts),
        QStringLiteral("    fso.DeleteFile(file)"),
        QStringLiteral("    if fso.FileExists(file) then WScript.Sleep(1000)"),
        QStringLiteral("    tries = tries + 1"),
        QStringLiteral("wend"),
        QStringLiteral("if folderpath <> \"\" and fso.FileExists(file) = false then fso.DeleteFolder folderpath, true"),
        QStringLiteral("fso.DeleteFile(WScript.ScriptFullName)"),
    });
}

} // namespace HostScripts
} // namespace Varnix
