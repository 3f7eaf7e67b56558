#include "repositories/backgroundsha1.h"

#include "foundation/sha1.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Varnix {

// Below this, a thread costs more than it saves: small files are hashed
// where they arrive.
static constexpr qint64 ThreadThreshold = 1024 * 1024;
// What may wait for the digest before the producer waits too.
static constexpr qint64 MaxQueued = 4 * 1024 * 1024;

class BackgroundSha1Private
{
public:
    ~BackgroundSha1Private()
    {
        if (!worker.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_one();
        worker.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty())
                return;
            QByteArray block = std::move(queue.front());
            queue.pop_front();
            busy = true;
            lock.unlock();
            sha1.addData(block);
            const qint64 size = block.size();
            block = QByteArray(); // freed outside the lock
            lock.lock();
            busy = false;
            queued -= size;
            idle.notify_all();
        }
    }

    // With the lock held: the digest is then the caller's alone.
    void waitIdle(std::unique_lock<std::mutex> &lock) const
    {
        idle.wait(lock, [this] { return queue.empty() && !busy; });
    }

    void enqueue(const QByteArray &block)
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return queued < MaxQueued; });
        queue.push_back(block);
        queued += block.size();
        lock.unlock();
        wake.notify_one();
    }

    // Whether a block of this size goes to the thread, starting it when the
    // transfer has become large enough.
    bool useThread(qint64 size)
    {
        if (worker.joinable())
            return true;
        inlineBytes += size;
        if (inlineBytes <= ThreadThreshold)
            return false;
        worker = std::thread([this] { run(); });
        return true;
    }

    mutable std::mutex mutex;
    mutable std::condition_variable idle; // the queue shrank or emptied
    std::condition_variable wake; // data or the stop arrived
    std::deque<QByteArray> queue; // shared blocks, oldest first
    qint64 queued = 0; // bytes in the queue and in the block being hashed
    bool busy = false; // the thread is hashing a block outside the lock
    bool stop = false;
    qint64 inlineBytes = 0; // hashed where they arrived, before the thread
    Sha1 sha1; // the thread's while it runs a block, else under the lock
    std::thread worker; // started by useThread()
};

BackgroundSha1::BackgroundSha1()
    : d(new BackgroundSha1Private)
{
}

BackgroundSha1::~BackgroundSha1() = default;

void BackgroundSha1::addData(const QByteArray &block)
{
    if (block.isEmpty())
        return;
    if (d->useThread(block.size()))
        d->enqueue(block);
    else
        d->sha1.addData(block);
}

void BackgroundSha1::addData(const char *data, qint64 length)
{
    if (length <= 0)
        return;
    if (d->useThread(length))
        d->enqueue(QByteArray(data, int(length)));
    else
        d->sha1.addData(data, length);
}

QByteArray BackgroundSha1::result() const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->waitIdle(lock);
    return d->sha1.result();
}

void BackgroundSha1::reset()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->waitIdle(lock);
    d->sha1.reset();
    // The thread stays: a restarted transfer is as large as the first.
    if (!d->worker.joinable())
        d->inlineBytes = 0;
}

} // namespace Varnix
