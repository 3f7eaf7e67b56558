/*
 * Reads a text file, edits it in its own encoding and writes it back with its byte order mark.
 * read() splits the bytes into mark and body and picks the codec, the replace methods change only
 * the body, and write() joins the two again. Byte-oriented encodings are edited as raw bytes, so
 * untouched parts stay identical; wide ones are decoded and encoded again. edit() runs the whole
 * sequence for an operation.
 */
#include "operations/textfilecontent_p.h"

#include "operations/updateoperation.h"
#include "platform/savefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QTextCodec>

namespace Varnix {

namespace {

struct ByteOrderMark
{
    const char *bytes;
    // Given explicitly because some marks contain zero bytes, which would end a C string early.
    int size;
    const char *codec;
    // True where a character takes at least two bytes, so a byte search could match across
    // characters: in UTF-16LE the bytes 0a 01 are one letter, not a line feed.
    bool wide;
};

// Longest first: the UTF-32 little-endian mark begins with the UTF-16 one.
const ByteOrderMark Marks[] = {
    { "\xff\xfe\x00\x00", 4, "UTF-32LE", true },
    { "\x00\x00\xfe\xff", 4, "UTF-32BE", true },
    { "\xef\xbb\xbf", 3, "UTF-8", false },
    { "\xff\xfe", 2, "UTF-16LE", true },
    { "\xfe\xff", 2, "UTF-16BE", true },
};

// searchable false: no line can match (the search text has no encoding).
template <typename Text>
Text replacedLines(const Text &content, const Text &search, const Text &replacement,
    const Text &lineFeed, const Text &carriageReturn, bool searchable = true)
{
    if (content.isEmpty())
        return content; // no lines at all, not one empty line
    auto lines = content.split(lineFeed.at(0));
    if (content.endsWith(lineFeed))
        lines.removeLast(); // the split's empty piece after the last line end
    Text result;
    for (const Text &line : lines) {
        // Surrounding white space is ignored for the match, but the whole line is replaced: with
        // the search key=, an indented key=old loses its indentation and keeps only a final
        // carriage return.
        if (searchable && line.trimmed().startsWith(search)) {
            result += replacement;
            if (line.endsWith(carriageReturn))
                result += carriageReturn;
        } else {
            result += line;
        }
        // Each line gets a line feed, including a last line that had none.
        result += lineFeed;
    }
    return result;
}

} // namespace

bool TextFileContent::read(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    // readAll() returns what it got even after an error, so the error is asked for separately.
    if (file.error() != QFileDevice::NoError)
        return false;

    // The locale's codec applies when no mark is found. All three members are reset so that
    // nothing remains from an earlier read.
    m_codec = QTextCodec::codecForLocale();
    m_wide = false;
    m_mark.clear();
    for (const ByteOrderMark &mark : Marks) {
        if (bytes.startsWith(QByteArray::fromRawData(mark.bytes, mark.size))) {
            m_mark = bytes.left(mark.size);
            m_codec = QTextCodec::codecForName(mark.codec);
            m_wide = mark.wide;
            break;
        }
    }
    m_body = bytes.mid(m_mark.size());
    return true;
}

QByteArray TextFileContent::encoded(const QString &text, bool *complete) const
{
    // IgnoreHeader keeps the codec from adding a mark of its own; write() puts the original one in
    // front.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray bytes = m_codec->fromUnicode(text.constData(), text.size(), &state);
    // A lone surrogate is left pending rather than counted as invalid.
    if (complete)
        *complete = state.invalidChars == 0 && state.remainingChars == 0;
    return bytes;
}

void TextFileContent::replaceAll(const QString &before, const QString &after)
{
    // An empty search text would match between all characters.
    if (before.isEmpty())
        return;
    if (m_wide) {
        m_body = encoded(m_codec->toUnicode(m_body).replace(before, after));
        return;
    }
    bool complete = false;
    const QByteArray search = encoded(before, &complete);
    if (complete) // a text the encoding cannot hold cannot be in the file
        m_body.replace(search, encoded(after));
}

void TextFileContent::replaceLines(const QString &search, const QString &replacement)
{
    if (m_wide) {
        m_body = encoded(replacedLines(m_codec->toUnicode(m_body), search, replacement,
            QStringLiteral("\n"), QStringLiteral("\r")));
        return;
    }
    bool complete = false;
    const QByteArray encodedSearch = encoded(search, &complete);
    m_body = replacedLines(m_body, encodedSearch, encoded(replacement), QByteArray("\n"),
        QByteArray("\r"), complete);
}

bool TextFileContent::write(const QString &fileName) const
{
    // A short write counts as failure, so the callback succeeds only when mark and body were
    // accepted in full.
    return writeFileAtomically(fileName, [this](QSaveFile &file) {
        return file.open(QIODevice::WriteOnly) && file.write(m_mark) == m_mark.size()
            && file.write(m_body) == m_body.size();
    });
}

// Takes the file name from the operation's first argument. Both texts are untranslated sources in
// the UpdateOperation context, with %1 for the file name.
bool TextFileContent::edit(RzUpdater::UpdateOperation &operation, const char *readFailedText,
    const char *writeFailedText, const std::function<void(TextFileContent &)> &change)
{
    const QString fileName = operation.arguments().value(0);
    TextFileContent content;
    if (!content.read(fileName)) {
        operation.setError(RzUpdater::UpdateOperation::UserDefinedError,
            QCoreApplication::translate("UpdateOperation", readFailedText).arg(fileName));
        return false;
    }
    change(content);
    if (!content.write(fileName)) {
        operation.setError(RzUpdater::UpdateOperation::UserDefinedError,
            QCoreApplication::translate("UpdateOperation", writeFailedText).arg(fileName));
        return false;
    }
    return true;
}

} // namespace Varnix
