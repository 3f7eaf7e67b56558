#ifndef VARNIX_ERRORS_H
#define VARNIX_ERRORS_H

#include <QtCore/QCoreApplication>
#include <QtCore/QString>

#include <exception>

namespace Varnix {

// The translation context "Varnix" of the library's free functions, most of
// whose texts are the messages of this exception.
struct Translation
{
    Q_DECLARE_TR_FUNCTIONS(Varnix)
};

// The exception of the library's own calls: configuration, settings, the
// core and the operations throw it with a text for the person. The text is
// read through message(); what() is deliberately left as the standard
// library's default.
//
// Four more exist, each confined to one area and caught at its edge:
// - Lib7z::SevenZipException (archive/lib7z.h): reading or writing a 7z
//   archive failed;
// - TaskException (repositories/filetask.h): a download task failed; it
//   travels through a future from the pool thread to the waiting side;
// - AuthenticationRequiredException (repositories/filetask.h): a
//   TaskException saying that a proxy or a server asked for credentials;
// - UnzipArchiveException (repositories/filetask.h): unpacking a downloaded
//   metadata archive failed.
class Error : public std::exception
{
public:
    explicit Error(const QString &message);

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Varnix

#endif // VARNIX_ERRORS_H
