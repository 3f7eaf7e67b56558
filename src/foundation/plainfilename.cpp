/*
 * Tests a name character by character before it is used as a file name, and escapes names for
 * display, both through one shared check for control characters.
 */
#include "foundation/plainfilename.h"

namespace Varnix {

namespace {

bool isControl(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u < 0xa0);
}

} // namespace

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || isControl(c))
            return false;
    }
    return true;
}

QString printableFileName(const QString &name)
{
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        // Two hex digits are enough because isControl accepts nothing above 0x9f: a line feed
        // becomes \x0a.
        if (isControl(c))
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace Varnix
