/*
 * Seals texts for storage in files and opens them again for the same user. protect() and
 * unprotect() both take the key from userKey(), so either may create the key file. The prefix
 * tells sealed text from plain; what unprotect() cannot open it hands back as given, and
 * isProtected() on the result shows that.
 */
#include "platform/dataprotection.h"

#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

// Secrets are sealed with AES-256-GCM under a random key of the user's, kept
// in a file only the user may read: "vnxp1:" + Base64(nonce | cipher text | tag).
namespace Varnix {
namespace DataProtection {

namespace {

constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
const QLatin1String Prefix("vnxp1:");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QString keyDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/vnx");
}

bool readKey(const QByteArray &path, QByteArray *key)
{
    // O_NOFOLLOW refuses a key file that is itself a symbolic link.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info;
    std::array<char, KeySize> bytes;
    // Only a regular file of exactly the key's size counts, so a shorter or longer file is never
    // used in part.
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == KeySize
        && ::read(fd, bytes.data(), bytes.size()) == KeySize;
    ::close(fd);
    if (ok)
        *key = QByteArray(bytes.data(), KeySize);
    return ok;
}

// The user's key, made on first use. Two processes that make it at once
// agree on one: the key is written in full under a temporary name and then
// linked into place, which fails when the other was first.
bool userKey(QByteArray *key)
{
    const QString directory = keyDirectory();
    if (!QDir().mkpath(directory))
        return false;
    ::chmod(QFile::encodeName(directory).constData(), 0700);
    const QByteArray path = QFile::encodeName(directory + QLatin1String("/protection.key"));
    if (readKey(path, key))
        return true;

    std::array<unsigned char, KeySize> fresh;
    if (RAND_bytes(fresh.data(), KeySize) != 1)
        return false;
    // The temporary file lies beside the key because a hard link cannot cross file systems.
    QByteArray temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    // The content is flushed before the link exists, so the final name does not appear ahead of a
    // complete key.
    const bool written = ::write(fd, fresh.data(), fresh.size()) == KeySize && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails on an existing name, where rename() would replace the other process's key and
    // make everything sealed with it unreadable.
    const bool linked = written && ::link(temporary.constData(), path.constData()) == 0;
    ::unlink(temporary.constData());
    if (linked) {
        *key = QByteArray(reinterpret_cast<const char *>(fresh.data()), KeySize);
        return true;
    }
    // Reads the key of the process that was first. An existing file that is no valid key also ends
    // here and is not replaced, so the call fails.
    return readKey(path, key);
}

} // namespace

bool protect(const QString &secret, QString *protectedText)
{
    QByteArray key;
    if (!userKey(&key)) {
        qWarning() << "Cannot read or create the key that protects passwords.";
        return false;
    }
    const QByteArray plain = secret.toUtf8();
    // The cipher text is as long as the plain text: a 10-byte secret takes 38 bytes, with the
    // nonce at 0 to 11, the cipher text at 12 to 21 and the tag at 22 to 37.
    QByteArray sealed(NonceSize + plain.size() + TagSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    // GCM must not use a nonce twice under one key, so each call draws a new one. Sealing the same
    // secret again therefore gives a different text.
    if (RAND_bytes(out, NonceSize) != 1)
        return false;

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    // No nonce length is set, because NonceSize is the default for GCM. The tag can be fetched
    // only after the final step.
    if (!context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
               reinterpret_cast<const unsigned char *>(key.constData()), out) != 1
        || EVP_EncryptUpdate(context.get(), out + NonceSize, &length,
               reinterpret_cast<const unsigned char *>(plain.constData()), plain.size()) != 1
        || EVP_EncryptFinal_ex(context.get(), out + NonceSize + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize,
               out + NonceSize + plain.size()) != 1) {
        return false;
    }
    *protectedText = Prefix + QString::fromLatin1(sealed.toBase64());
    return true;
}

QString unprotect(const QString &text)
{
    if (!text.startsWith(Prefix))
        return text;
    // With this option broken Base64 gives an empty array, which the size test below turns away.
    const QByteArray sealed = QByteArray::fromBase64(text.mid(Prefix.size()).toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors);
    QByteArray key;
    // The size is tested first, so text that is too short does not cause a key to be made. Exactly
    // 28 bytes is valid and stands for an empty secret.
    if (sealed.size() < NonceSize + TagSize || !userKey(&key))
        return text;

    const int cipherSize = sealed.size() - NonceSize - TagSize;
    const auto *in = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray plain(cipherSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    QByteArray tag = sealed.right(TagSize);

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    // The final step checks the tag, which must be set before it. A different key or a changed
    // byte fails there, and the bytes already decrypted are dropped.
    if (!context
        || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
               reinterpret_cast<const unsigned char *>(key.constData()), in) != 1
        || EVP_DecryptUpdate(context.get(), out, &length, in + NonceSize, cipherSize) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), out + length, &length) != 1) {
        return text;
    }
    return QString::fromUtf8(plain);
}

bool isProtected(const QString &text)
{
    if (!text.startsWith(Prefix))
        return false;
    const QByteArray sealed = QByteArray::fromBase64(text.mid(Prefix.size()).toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors);
    // Judges the form alone, without reading or creating a key.
    return sealed.size() >= NonceSize + TagSize;
}

} // namespace DataProtection
} // namespace Varnix
