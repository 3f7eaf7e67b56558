#include "foundation/xmlguard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
#include <QtCore/QXmlStreamReader>
#include <QtXml/QDomDocument>

namespace Varnix {
namespace XmlGuard {

namespace {

// Fed in pieces, the reader holds no more than the token it is in plus one
// piece, so a token too long is noticed while it is still being read: what
// was fed since the last token ended is all part of the next one, and a
// character takes at most four bytes.
constexpr qint64 PieceSize = 64 * 1024;
constexpr int MaxBytesPerCharacter = 4;

QString tr(const char *text)
{
    return QCoreApplication::translate("Varnix::XmlGuard", text);
}

} // namespace

QString check(QIODevice *device, qint64 *line, qint64 *column)
{
    const qint64 start = device->pos();
    QXmlStreamReader reader;
    QString refusal;
    int depth = 0;
    qint64 pending = 0; // bytes fed since the last token ended
    qint64 tokenStart = 0; // in characters
    const QString tooLong = tr("A single text or tag is longer than %1 characters.").arg(MaxTokenSize);
    while (refusal.isEmpty()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                break; // the parser that follows says what is wrong
            if (pending > MaxTokenSize * MaxBytesPerCharacter) {
                refusal = tooLong;
                break;
            }
            const QByteArray piece = device->read(PieceSize);
            if (piece.isEmpty())
                break;
            pending += piece.size();
            reader.addData(piece);
            continue;
        }
        pending = 0;
        const qint64 tokenEnd = reader.characterOffset();
        if (tokenEnd - tokenStart > MaxTokenSize)
            refusal = tooLong;
        tokenStart = tokenEnd;
        if (!refusal.isEmpty())
            break;
        if (token == QXmlStreamReader::StartElement && ++depth > MaxDepth)
            refusal = tr("Elements nest deeper than %1 levels.").arg(MaxDepth);
        else if (token == QXmlStreamReader::EndElement)
            --depth;
        else if (token == QXmlStreamReader::EndDocument)
            break;
    }
    if (!refusal.isEmpty()) {
        if (line)
            *line = reader.lineNumber();
        if (column)
            *column = reader.columnNumber() + 1;
    }
    device->seek(start);
    return refusal;
}

bool setContent(QDomDocument *document, QIODevice *device, QString *errorMessage,
    int *errorLine, int *errorColumn)
{
    qint64 line = 0;
    qint64 column = 0;
    const QString refusal = check(device, &line, &column);
    if (!refusal.isEmpty()) {
        document->clear();
        if (errorMessage)
            *errorMessage = refusal;
        if (errorLine)
            *errorLine = int(line);
        if (errorColumn)
            *errorColumn = int(column);
        return false;
    }
    // The stream reader builds the document without first copying the whole
    // file into one string, as the default reader of a device does.
    QXmlStreamReader reader(device);
    return document->setContent(&reader, false, errorMessage, errorLine, errorColumn);
}

} // namespace XmlGuard
} // namespace Varnix
