#include "foundation/sha1.h"

#include <openssl/evp.h>

namespace Varnix {

class Sha1Private
{
public:
    Sha1Private() { reset(); }
    ~Sha1Private() { EVP_MD_CTX_free(context); }

    void reset()
    {
        // Fails only when memory runs out; the digest is then of nothing.
        if (!context || !EVP_DigestInit_ex(context, EVP_sha1(), nullptr))
            qFatal("SHA-1 context cannot be set up");
    }

    EVP_MD_CTX *context = EVP_MD_CTX_new(); // owned
};

Sha1::Sha1()
    : d(new Sha1Private)
{
}

Sha1::~Sha1() = default;

void Sha1::addData(const char *data, qint64 length)
{
    if (length > 0)
        EVP_DigestUpdate(d->context, data, size_t(length));
}

QByteArray Sha1::result() const
{
    // Finalising ends a context, so a copy is finalised.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    if (!copy || !EVP_MD_CTX_copy_ex(copy, d->context)
            || !EVP_DigestFinal_ex(copy, reinterpret_cast<unsigned char *>(digest.data()), &size))
        qFatal("SHA-1 digest cannot be finalised");
    EVP_MD_CTX_free(copy);
    digest.resize(int(size));
    return digest;
}

void Sha1::reset()
{
    d->reset();
}

} // namespace Varnix
