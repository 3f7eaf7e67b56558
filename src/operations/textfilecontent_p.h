#ifndef VARNIX_TEXTFILECONTENT_P_H
#define VARNIX_TEXTFILECONTENT_P_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QTextCodec;
QT_END_NAMESPACE

namespace RzUpdater {
class UpdateOperation;
}

namespace Varnix {

// A text file edited as bytes: its byte-order mark, its line ends and every
// byte outside the edited parts stay as they were, even bytes that are no
// valid text. Search texts are encoded in the system's encoding (UTF-8 after
// a UTF-8 mark); a file marked as UTF-16 or UTF-32 is edited in its own
// encoding, which converts without loss.
class TextFileContent
{
public:
    // False when the file cannot be opened or read whole.
    bool read(const QString &fileName);

    // Every occurrence, left to right; an empty text occurs nowhere.
    void replaceAll(const QString &before, const QString &after);
    // Every line that starts with search once blanks around it are ignored
    // becomes replacement; each line keeps its own line end, and a last line
    // without one gains a line feed.
    void replaceLines(const QString &search, const QString &replacement);

    // Through a temporary file that replaces the file only when complete.
    bool write(const QString &fileName) const;

    // Perform of Replace and LineReplace: reads the operation's file (its
    // first argument), edits it and writes it back; a failure sets error 128
    // with the given text (translated in "UpdateOperation", %1 the file).
    static bool edit(RzUpdater::UpdateOperation &operation, const char *readFailedText,
        const char *writeFailedText, const std::function<void(TextFileContent &)> &change);

private:
    QByteArray encoded(const QString &text, bool *complete = nullptr) const;

    QByteArray m_mark;              // byte-order mark, written back unchanged
    QByteArray m_body;              // everything after the mark
    QTextCodec *m_codec = nullptr;  // encoding of search and replacement texts
    bool m_wide = false;            // true: m_body is edited as decoded text
};

} // namespace Varnix

#endif // VARNIX_TEXTFILECONTENT_P_H
