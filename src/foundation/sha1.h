#ifndef VARNIX_SHA1_H
#define VARNIX_SHA1_H

#include <QtCore/QByteArray>

#include <memory>

namespace Varnix {

class Sha1Private;

// A running SHA-1 for data that streams through at network speed: the
// toolkit's own digest is slower than a loopback transfer, libcrypto's is
// not.
class Sha1
{
public:
    Sha1();
    ~Sha1();
    Q_DISABLE_COPY(Sha1)

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The 20 raw bytes of everything added since construction or reset;
    // adding may go on afterwards.
    QByteArray result() const;
    void reset();

private:
    std::unique_ptr<Sha1Private> d;
};

} // namespace Varnix

#endif // VARNIX_SHA1_H
