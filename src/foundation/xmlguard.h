#ifndef VARNIX_XMLGUARD_H
#define VARNIX_XMLGUARD_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QIODevice;
QT_END_NAMESPACE

namespace Varnix {

// What every XML file we read must stay within, checked before a document is
// built from it: the parsers and the code that walks their documents recurse
// once per level, and one piece of text or one tag costs its size several
// times over while it is parsed. No real file comes near either bound.
namespace XmlGuard {

constexpr int MaxDepth = 256;
// One text, comment or tag with its attributes, in characters.
constexpr qint64 MaxTokenSize = 1024 * 1024;

// Reads the device from its position to its end and puts the position back.
// Empty when the XML stays within the bounds, else why not (line and column
// of the place, when asked for, 1-based). XML that is not well-formed is left
// to the parser that follows to report.
QString check(QIODevice *device, qint64 *line = nullptr, qint64 *column = nullptr);

// QDomDocument::setContent after the check, with the same outputs; a
// refusal reads like a parse error whose message is the reason.
bool setContent(QDomDocument *document, QIODevice *device, QString *errorMessage = nullptr,
    int *errorLine = nullptr, int *errorColumn = nullptr);

} // namespace XmlGuard
} // namespace Varnix

#endif // VARNIX_XMLGUARD_H
