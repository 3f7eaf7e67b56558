/*
 * Judges a target folder by its path and answers with the translated text to show, or an empty
 * string when no rule is broken. Each warning() is a chain of checks in which the first hit
 * returns, so their order decides which text is shown for a path that breaks several rules. The
 * unnamed namespace holds the texts and the checks both policies share. The Unix policy asks the
 * file system to resolve links, while the Windows one works on the string and on the drives and
 * folders given to its constructor.
 */
#include "gui/pathpolicy.h"

#include "config/settings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace Varnix {

namespace {

// The texts belong to the page that shows them.
QString tr(const char *text)
{
    return QCoreApplication::translate("Varnix::TargetDirectoryPage", text);
}

QString emptyText()
{
    return tr("The installation path cannot be empty, please specify a valid folder.");
}

QString relativeText()
{
    return tr("The installation path cannot be relative, please specify an absolute path.");
}

QString forbiddenFolderText(const QString &path)
{
    return tr("As the install directory is completely deleted, installing in %1 is forbidden.")
        .arg(path);
}

// Stops at the first UTF-16 unit above 127: "/opt/café" is refused because é is 233. The result is
// empty when the rules allow such characters.
QString nonAsciiWarning(const QString &nativePath, const PathRules &rules)
{
    if (!rules.allowNonAsciiCharacters) {
        for (const QChar c : nativePath) {
            if (c.unicode() > 127) {
                return tr("The path or installation directory contains non ASCII characters. "
                    "This is currently not supported! Please choose a different path or "
                    "installation directory.");
            }
        }
    }
    return QString();
}

// The trailing dot and the forbidden characters; withReservedNames adds the
// device names, which only one system knows.
QString trailingWarning(const QString &path, const PathRules &rules, bool withReservedNames)
{
    if (path.endsWith(QLatin1Char('.')))
        return tr("The installation path must not end with '.', please specify a valid folder.");

    // Built on first use and kept: four variants, by space rule and system.
    static const auto build = [](bool space, bool reserved) {
        QString pattern = space ? QStringLiteral("[\"~<>|?*!@#$%^&:,; ]")
                                : QStringLiteral("[\"~<>|?*!@#$%^&:,;]");
        // A device name counts only as a whole folder name: it needs a backslash before it and
        // another one, or the end of the path, after it. "\CON\x" and "\com1" match, "\console"
        // does not.
        if (reserved) {
            pattern += QStringLiteral("|(\\\\CON)(\\\\|$)|(\\\\PRN)(\\\\|$)|(\\\\AUX)(\\\\|$)"
                "|(\\\\NUL)(\\\\|$)|(\\\\COM\\d)(\\\\|$)|(\\\\LPT\\d)(\\\\|$)");
        }
        return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
    };
    static const QRegularExpression expressions[2][2] = {
        { build(false, false), build(false, true) },
        { build(true, false), build(true, true) }
    };
    const bool forbidSpace = !rules.allowSpaceInPath;
    // The first index is the space rule, the second the device names. The match is the first
    // offending piece, which captured(0) puts into the text.
    const QRegularExpressionMatch match
        = expressions[forbidSpace ? 1 : 0][withReservedNames ? 1 : 0].match(path);
    if (match.hasMatch()) {
        return tr("The installation path must not contain '%1', please specify a valid folder.")
            .arg(match.captured(0));
    }
    return QString();
}

} // namespace

// Copies the values, so a policy does not depend on the Settings object afterwards.
PathRules PathRules::fromSettings(const Settings &settings)
{
    PathRules rules;
    rules.allowSpaceInPath = settings.allowSpaceInPath();
    rules.allowNonAsciiCharacters = settings.allowNonAsciiCharacters();
    rules.maintenanceToolName = settings.maintenanceToolName();
    return rules;
}

std::unique_ptr<PathPolicy> PathPolicy::create(const PathRules &rules)
{
    return std::make_unique<UnixPathPolicy>(rules);
}

UnixPathPolicy::UnixPathPolicy(const PathRules &rules, const QString &homePath)
    : m_rules(rules)
    , m_homePath(homePath.isEmpty() ? QDir::homePath() : homePath)
{
}

QString UnixPathPolicy::warning(const QString &path) const
{
    if (path.isEmpty())
        return emptyText();
    if (QDir::isRelativePath(path))
        return relativeText();

    const QString nativePath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QString text = nonAsciiWarning(nativePath, m_rules);
    if (!text.isEmpty())
        return text;

    // The canonical path of an existing folder, so that a link to the home
    // folder is the home folder; the cleaned path of one still to be made.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist; cleaning then works on the text
    // alone and turns "/opt/x/../y" into "/opt/y".
    const QString folder = canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
    // The QDir comparison also matches when the home path itself leads through a link, which the
    // comparison as text would miss. A folder below the home folder passes.
    if (folder == QDir::rootPath() || folder == QDir::cleanPath(m_homePath)
        || QDir(folder) == QDir(m_homePath)) {
        return forbiddenFolderText(QDir::toNativeSeparators(folder));
    }
    text = trailingWarning(nativePath, m_rules, false);
    if (!text.isEmpty())
        return text;
    // The installation takes a backslash for a separator, as it does in
    // every path an operation or archive names; here a folder name may hold
    // one, and such a target would be made in one place and filled in another.
    if (path.contains(QLatin1Char('\\'))) {
        return tr("The installation path must not contain '%1', please specify a valid folder.")
            .arg(QLatin1Char('\\'));
    }
    return QString();
}

WindowsPathPolicy::WindowsPathPolicy(const PathRules &rules, const QStringList &drives,
        const QString &systemRoot, const QString &homePath)
    : m_rules(rules)
    , m_drives(drives)
    , m_systemRoot(systemRoot)
    , m_homePath(homePath)
{
}

QString WindowsPathPolicy::warning(const QString &path) const
{
    if (path.isEmpty())
        return emptyText();

    // Both kinds of slash are taken: "C:/App" becomes "C:\App". "C:App" is refused as relative,
    // since a backslash has to follow the colon.
    QString nativePath = path;
    nativePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    static const QRegularExpression absolute(QStringLiteral("^([a-zA-Z]:\\\\|\\\\\\\\)"));
    if (!absolute.match(nativePath).hasMatch())
        return relativeText();

    QString text = nonAsciiWarning(nativePath, m_rules);
    if (!text.isEmpty())
        return text;

    // Stops at three characters so that a drive root keeps its backslash: "C:\App\" becomes
    // "C:\App", while "C:\" stays.
    const auto withoutTrailing = [](QString p) {
        while (p.size() > 3 && p.endsWith(QLatin1Char('\\')))
            p.chop(1);
        return p;
    };
    const QString folder = withoutTrailing(nativePath);
    // An empty system root or home path switches its comparison off.
    for (const QString &forbidden : { m_systemRoot, m_homePath }) {
        if (!forbidden.isEmpty()
            && folder.compare(withoutTrailing(forbidden), Qt::CaseInsensitive) == 0) {
            return forbiddenFolderText(folder);
        }
    }

    // Leaves 20 characters beside the tool's name: with a name of 15 characters a path of 224
    // gives 259 and passes, one of 225 gives 260 and is refused.
    if (nativePath.size() + m_rules.maintenanceToolName.size() + 20 >= 260)
        return tr("The path you have entered is too long, please make sure to specify a valid path.");

    // Takes a drive, a host named by word characters or a host given as four groups of digits,
    // each host with a backslash behind it. The test for an absolute path lets anything after two
    // backslashes through, so this one is needed as well.
    static const QRegularExpression start(QStringLiteral(
        "^(?<drive>[a-zA-Z]:\\\\)|^(\\\\\\\\(?<path>\\w+)\\\\)"
        "|^(\\\\\\\\(?<ip>\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})\\\\)"));
    const QRegularExpressionMatch match = start.match(nativePath);
    const QString drive = match.captured(QStringLiteral("drive"));
    if (drive.isEmpty() && match.captured(QStringLiteral("path")).isEmpty()
        && match.captured(QStringLiteral("ip")).isEmpty()) {
        return tr("The path you have entered is not valid, please make sure to specify a valid target.");
    }
    if (!drive.isEmpty()) {
        bool known = false;
        for (const QString &systemDrive : m_drives)
            known = known || systemDrive.compare(drive, Qt::CaseInsensitive) == 0;
        if (!known)
            return tr("The path you have entered is not valid, please make sure to specify a valid drive.");
        // Cuts off "C:", whose colon is among the forbidden characters. The backslash stays, since
        // the device name patterns start with one: "C:\CON" becomes "\CON" and is caught. A
        // network path has no drive and goes on whole.
        nativePath = nativePath.mid(2);
    }
    return trailingWarning(nativePath, m_rules, true);
}

} // namespace Varnix
