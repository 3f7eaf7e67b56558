#ifndef VARNIX_XMLGUARD_H
#define VARNIX_XMLGUARD_H

#include <QtCore/QString>
#include <QtCore/QXmlStreamReader>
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

// Reads XML from a device in pieces and refuses what goes beyond the bounds
// while it reads, so that a reader that needs no document checks and reads
// in one pass. Names are qualified names, as in a document read without
// namespace processing.
class Reader
{
    Q_DISABLE_COPY(Reader)

public:
    // Reads from the device's position; the device must outlive the reader.
    explicit Reader(QIODevice *device);
    ~Reader();

    // Invalid once the XML is refused or not well-formed. EndDocument comes
    // once the device has been read to its end and held one whole document
    // (comments and processing instructions may follow the root element).
    QXmlStreamReader::TokenType readNext();
    bool atEnd() const;
    // As QXmlStreamReader's: the next start element inside the current
    // element, false at its end or on an error.
    bool readNextStartElement();
    // Reads to the end of the element just started.
    void skipCurrentElement();
    // The text inside the element just started, as a document's text() gives
    // it: the text of every element inside, no comments, and pieces of text
    // made of white space alone left out. Reads to the element's end.
    QString readElementText();

    // The token's details: names, attributes, text, line.
    const QXmlStreamReader &stream() const { return m_reader; }
    QStringRef name() const { return m_reader.qualifiedName(); }
    QString attribute(const QString &name) const;
    bool hasAttribute(const QString &name) const;

    // The reason for the refusal, or the parser's message for XML that is
    // not well-formed; empty while all is well and after a good end.
    QString errorString() const;
    bool isRefused() const { return !m_refusal.isEmpty(); }
    bool hasError() const;
    // Where the error is: a refusal's column is 1-based, the parser's as the
    // parser reports it.
    qint64 errorLine() const;
    qint64 errorColumn() const;

private:
    QXmlStreamReader::TokenType readGuarded();
    void refuse(const QString &reason);

    QXmlStreamReader m_reader;
    QIODevice *m_device; // not owned
    QString m_refusal;
    qint64 m_refusalLine = 0;
    qint64 m_refusalColumn = 0;
    int m_depth = 0;
    qint64 m_pending = 0;    // bytes fed since the last token ended
    qint64 m_tokenStart = 0; // in characters
    bool m_ended = false; // the document and the device are over
};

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
