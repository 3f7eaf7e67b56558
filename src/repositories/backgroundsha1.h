#ifndef VARNIX_BACKGROUNDSHA1_H
#define VARNIX_BACKGROUNDSHA1_H

#include <QtCore/QByteArray>

#include <memory>

namespace Varnix {

class BackgroundSha1Private;

// A running SHA-1 of a download. Once a transfer is large enough to be worth
// a thread, the digest runs on a thread of its own, so that hashing one block
// overlaps writing the next to disk; a transfer pays no more than the slower
// of the two. At most a few MiB wait for the digest: adding more waits.
class BackgroundSha1
{
public:
    BackgroundSha1();
    ~BackgroundSha1();
    Q_DISABLE_COPY(BackgroundSha1)

    // Shares the block, never copies it: the caller must not change its
    // bytes afterwards (a QByteArray detaches when written to, so that only
    // matters for raw data).
    void addData(const QByteArray &block);
    // Copies, once the digest runs on its thread.
    void addData(const char *data, qint64 length);
    // The 20 raw bytes of everything added since construction or reset;
    // waits for what is still queued. Adding may go on afterwards.
    QByteArray result() const;
    void reset();

private:
    std::unique_ptr<BackgroundSha1Private> d;
};

} // namespace Varnix

#endif // VARNIX_BACKGROUNDSHA1_H
