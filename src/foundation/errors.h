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

// The one exception type of the system. The text is read through message();
// what() is deliberately left as the standard library's default.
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
