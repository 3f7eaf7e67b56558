#ifndef VARNIX_DATAPROTECTION_H
#define VARNIX_DATAPROTECTION_H

#include <QtCore/QString>

namespace Varnix {
namespace DataProtection {

// Protects a secret for the current user, for files that must not hold it
// in clear. The result is text that only this user can turn back; false when
// the user's key cannot be had or made.
bool protect(const QString &secret, QString *protectedText);

// The secret behind protected text. Text that is not in the protected form,
// or does not open with this user's key, comes back unchanged: files written
// before secrets were protected still load.
QString unprotect(const QString &text);

// Whether text is in the protected form (whoever's key sealed it). A
// secret read back in that form did not open with this user's key; it is
// stored again as it stands rather than sealed a second time.
bool isProtected(const QString &text);

} // namespace DataProtection
} // namespace Varnix

#endif // VARNIX_DATAPROTECTION_H
