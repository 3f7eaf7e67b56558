#ifndef VARNIX_CERTIFICATETRUST_H
#define VARNIX_CERTIFICATETRUST_H

namespace Varnix {

// The toolkit reads only the system's certificate folders, so a server whose
// authority the user trusts for one run (a company's own, a test server's)
// could never be reached. The certificates named by SSL_CERT_FILE (a PEM
// file) and SSL_CERT_DIR (folders, separated by ':') are trusted besides the
// system's, as programs built on OpenSSL trust them. Without either variable
// nothing changes, nor for what lies in the system's own folders. Returns
// how many certificates were added.
int trustCertificatesFromEnvironment();

} // namespace Varnix

#endif // VARNIX_CERTIFICATETRUST_H
