#include "foundation/resource.h"

#include "foundation/errors.h"

#include <QtCore/private/qfsfileengine_p.h>

// Outside any namespace, as the resource compiler's function is.
static void initLibraryResources()
{
    Q_INIT_RESOURCE(installer);
}

namespace Varnix {

void initResources()
{
    initLibraryResources();
}

namespace {

QByteArray nameOfFile(const QString &path)
{
    // Plain string work: asking QFileInfo would consult the file-engine handlers.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return path.mid(slash + 1).toUtf8();
}

} // namespace

class ResourcePrivate
{
public:
    ResourcePrivate(const QString &path, const QByteArray &resourceName, const Segment &where)
        : engine(path), name(resourceName), segment(where) {}

    // Constructed directly, never through QAbstractFileEngine::create, so that
    // handlers registered by the process cannot intercept it.
    QFSFileEngine engine;
    QByteArray name;
    Segment segment;
    qint64 enginePos = -1; // where the engine stands; -1: unknown
};

Resource::Resource(const QString &path, const Segment &segment)
    : d(new ResourcePrivate(path, nameOfFile(path), segment))
{
}

Resource::Resource(const QString &path)
    : Resource(path, nameOfFile(path))
{
}

Resource::Resource(const QString &path, const QByteArray &name)
    : d(new ResourcePrivate(path, name, Segment()))
{
    d->segment = Segment(0, qMax<qint64>(0, d->engine.size()));
}

Resource::~Resource()
{
    if (isOpen())
        close();
    else
        d->engine.close();
}

bool Resource::openReadOnly()
{
    if (isOpen())
        return false;
    return open(QIODevice::ReadOnly);
}

bool Resource::open(OpenMode mode)
{
    if (isOpen())
        return false;
    if (mode & QIODevice::WriteOnly) {
        setErrorString(tr("Could not open Resource '%1' read-only.")
            .arg(QString::fromUtf8(d->name)));
        return false;
    }
    // The engine does no buffering of its own, and neither does this device:
    // bytes are copied once, straight into the caller's buffer. readData()
    // also relies on pos() being the true position, which only holds unbuffered.
    if (!d->engine.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(d->engine.errorString());
        return false;
    }
    d->enginePos = -1;
    if (!QIODevice::open(mode | QIODevice::Unbuffered)) {
        d->engine.close();
        setErrorString(tr("Could not open Resource '%1' read-only.")
            .arg(QString::fromUtf8(d->name)));
        return false;
    }
    return true;
}

void Resource::close()
{
    d->engine.close();
    d->enginePos = -1;
    QIODevice::close();
}

qint64 Resource::size() const
{
    return d->segment.length();
}

bool Resource::seek(qint64 pos)
{
    return QIODevice::seek(pos);
}

QByteArray Resource::name() const
{
    return d->name;
}

void Resource::setName(const QByteArray &name)
{
    d->name = name;
}

QString Resource::fileName() const
{
    return d->engine.fileName(QAbstractFileEngine::DefaultName);
}

Segment Resource::segment() const
{
    return d->segment;
}

void Resource::setSegment(const Segment &segment)
{
    d->segment = segment;
}

qint64 Resource::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin(maxSize, d->segment.length() - pos());
    if (n <= 0)
        return 0;
    const qint64 target = d->segment.start() + pos();
    // The engine belongs to this resource alone, so it only moves when the
    // device did: sequential reads cost one system call each.
    if (d->enginePos != target) {
        if (!d->engine.seek(target)) {
            d->enginePos = -1;
            setErrorString(d->engine.errorString());
            return -1;
        }
    }
    const qint64 read = d->engine.read(data, n);
    if (read < 0) {
        d->enginePos = -1;
        setErrorString(d->engine.errorString());
        return -1;
    }
    d->enginePos = target + read;
    return read;
}

qint64 Resource::writeData(const char *, qint64)
{
    return -1;
}

void Resource::copyTo(Resource *resource, QIODevice *output)
{
    constexpr qint64 chunkSize = 4096;
    char buffer[chunkSize];
    const qint64 size = resource->size() - resource->pos();
    qint64 remaining = size;
    while (remaining > 0) {
        const qint64 chunk = qMin(chunkSize, remaining);
        if (resource->read(buffer, chunk) != chunk) {
            throw Error(tr("Read failed after %1 bytes: %2").arg(size - remaining)
                .arg(resource->errorString()));
        }
        if (output->write(buffer, chunk) != chunk) {
            throw Error(tr("Write failed after %1 bytes: %2").arg(size - remaining)
                .arg(output->errorString()));
        }
        remaining -= chunk;
    }
}

} // namespace Varnix
