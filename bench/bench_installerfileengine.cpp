// Throughput of reading a resource through installer:// against reading the
// same bytes of the same file through a plain QFile. Prints both and their
// ratio; the engine should stay within 10% of the plain file.

#include "foundation/binaryformatenginehandler.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 resourceSize = qint64(256) << 20;
constexpr qint64 prefixSize = 4096; // the resource starts inside the file, as embedded ones do
constexpr qint64 readSize = 64 * 1024;
constexpr int runs = 5;

bool writeSample(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    file.write(block.left(int(prefixSize)));
    for (qint64 written = 0; written < resourceSize; written += block.size()) {
        block[0] = char(written >> 20); // no two blocks alike
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// Reads size bytes in readSize chunks; returns the bytes read, -1 on failure.
qint64 drain(QFile *file, qint64 size)
{
    static QByteArray buffer(int(readSize), '\0');
    qint64 total = 0;
    while (total < size) {
        const qint64 n = file->read(buffer.data(), qMin(readSize, size - total));
        if (n <= 0)
            return n < 0 ? -1 : total;
        total += n;
    }
    return total;
}

// Best time of the runs, in seconds; negative on a short read.
double best(const std::function<qint64()> &read)
{
    double fastest = -1;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (read() != resourceSize)
            return -1;
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (fastest < 0 || seconds < fastest)
            fastest = seconds;
    }
    return fastest;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sample.bin"));
    if (!dir.isValid() || !writeSample(path)) {
        std::fprintf(stderr, "cannot write the sample file\n");
        return 1;
    }

    auto resource = QSharedPointer<Varnix::Resource>::create(path,
        Varnix::Segment(prefixSize, prefixSize + resourceSize));
    resource->setName("sample.bin");
    Varnix::ResourceCollection collection("bench");
    collection.appendResource(resource);
    Varnix::BinaryFormatEngineHandler::instance()->registerCollections({ collection });

    auto plain = [&path]() -> qint64 {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(prefixSize))
            return -1;
        return drain(&file, resourceSize);
    };
    auto engine = []() -> qint64 {
        QFile file(QStringLiteral("installer://bench/sample.bin"));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        return drain(&file, resourceSize);
    };

    // Same bytes on both ways, and the page cache warm before any timing.
    {
        QFile a(path), b(QStringLiteral("installer://bench/sample.bin"));
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || !a.seek(prefixSize)
            || a.read(1 << 20) != b.read(1 << 20)) {
            std::fprintf(stderr, "the two ways read different bytes\n");
            return 1;
        }
    }
    plain();
    engine();

    const double plainSeconds = best(plain);
    const double engineSeconds = best(engine);
    if (plainSeconds <= 0 || engineSeconds <= 0) {
        std::fprintf(stderr, "a read came up short\n");
        return 1;
    }
    const double mib = double(resourceSize) / (1 << 20);
    std::printf("plain QFile:  %8.1f MiB/s\n", mib / plainSeconds);
    std::printf("installer://: %8.1f MiB/s\n", mib / engineSeconds);
    std::printf("ratio (installer:// / plain): %.3f\n", plainSeconds / engineSeconds);
    return 0;
}
