#include "foundation/xmlguard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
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

QString tooLong()
{
    return tr("A single text or tag is longer than %1 characters.").arg(MaxTokenSize);
}

} // namespace

Reader::Reader(QIODevice *device)
    : m_device(device)
{
}

Reader::~Reader() = default;

void Reader::refuse(const QString &reason)
{
    m_refusal = reason;
    m_refusalLine = m_reader.lineNumber();
    m_refusalColumn = m_reader.columnNumber() + 1;
}

// The reader's next token, fed as it asks for more; Invalid once refused.
QXmlStreamReader::TokenType Reader::readGuarded()
{
    while (m_refusal.isEmpty()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                return token;
            if (m_pending > MaxTokenSize * MaxBytesPerCharacter) {
                refuse(tooLong());
                break;
            }
            const QByteArray piece = m_device->read(PieceSize);
            if (piece.isEmpty())
                return token;
            m_pending += piece.size();
            m_reader.addData(piece);
            continue;
        }
        m_pending = 0;
        const qint64 tokenEnd = m_reader.characterOffset();
        if (tokenEnd - m_tokenStart > MaxTokenSize) {
            refuse(tooLong());
            break;
        }
        m_tokenStart = tokenEnd;
        if (token == QXmlStreamReader::StartElement && ++m_depth > MaxDepth) {
            refuse(tr("Elements nest deeper than %1 levels.").arg(MaxDepth));
            break;
        }
        if (token == QXmlStreamReader::EndElement)
            --m_depth;
        return token;
    }
    return QXmlStreamReader::Invalid;
}

QXmlStreamReader::TokenType Reader::readNext()
{
    if (m_ended)
        return QXmlStreamReader::Invalid;
    const QXmlStreamReader::TokenType token = readGuarded();
    if (token != QXmlStreamReader::EndDocument)
        return token;
    // Fed in pieces, the parser says the document ended as soon as the root
    // element closes; what follows in later pieces must still be read.
    for (;;) {
        const QXmlStreamReader::TokenType next = readGuarded();
        if (next == QXmlStreamReader::Invalid) {
            if (isRefused() || m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                return next;
            break;
        }
    }
    m_ended = true;
    return QXmlStreamReader::EndDocument;
}

bool Reader::atEnd() const
{
    return m_ended || hasError();
}

bool Reader::readNextStartElement()
{
    for (;;) {
        switch (readNext()) {
        case QXmlStreamReader::StartElement:
            return true;
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
}

void Reader::skipCurrentElement()
{
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = readNext();
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        else if (token == QXmlStreamReader::EndElement)
            --depth;
        else if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument)
            return;
    }
}

QString Reader::readElementText()
{
    QString text;
    for (int depth = 1; depth > 0;) {
        switch (readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // A document drops the text nodes of white space alone, also
            // within CDATA sections.
            if (!m_reader.text().trimmed().isEmpty())
                text += m_reader.text();
            break;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            return text;
        default:
            break;
        }
    }
    return text;
}

QString Reader::attribute(const QString &name) const
{
    return m_reader.attributes().value(name).toString();
}

bool Reader::hasAttribute(const QString &name) const
{
    return m_reader.attributes().hasAttribute(name);
}

bool Reader::hasError() const
{
    if (isRefused())
        return true;
    if (m_reader.error() == QXmlStreamReader::NoError)
        return false;
    return !(m_ended && m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError);
}

QString Reader::errorString() const
{
    if (isRefused())
        return m_refusal;
    return hasError() ? m_reader.errorString() : QString();
}

qint64 Reader::errorLine() const
{
    return isRefused() ? m_refusalLine : m_reader.lineNumber();
}

qint64 Reader::errorColumn() const
{
    return isRefused() ? m_refusalColumn : m_reader.columnNumber();
}

QString check(QIODevice *device, qint64 *line, qint64 *column)
{
    const qint64 start = device->pos();
    QString refusal;
    {
        Reader reader(device);
        while (!reader.atEnd())
            reader.readNext();
        if (reader.isRefused()) {
            refusal = reader.errorString();
            if (line)
                *line = reader.errorLine();
            if (column)
                *column = reader.errorColumn();
        }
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
