#include "foundation/binaryformatenginehandler.h"

#include "foundation/binaryformatengine.h"
#include "foundation/binaryformatengine_p.h"
#include "foundation/resource.h"

#include <QtCore/QMutex>

namespace Varnix {

class BinaryFormatEngineHandlerPrivate
{
public:
    // create() runs on whichever thread opens a path; the table is copied
    // under the lock and each engine then works on its own copy.
    mutable QMutex mutex;
    QHash<QByteArray, ResourceCollection> collections;
};

BinaryFormatEngineHandler::BinaryFormatEngineHandler()
    : d(new BinaryFormatEngineHandlerPrivate)
{
}

BinaryFormatEngineHandler::~BinaryFormatEngineHandler() = default;

BinaryFormatEngineHandler *BinaryFormatEngineHandler::instance()
{
    static BinaryFormatEngineHandler handler;
    return &handler;
}

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    // Asked for every path the process touches: decline the others cheaply.
    if (!fileName.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive))
        return nullptr;
    QHash<QByteArray, ResourceCollection> collections;
    {
        QMutexLocker locker(&d->mutex);
        // Copying a QHash only shares its data, so the lock is held briefly. A later registration
        // detaches the handler's table and leaves this copy as it was.
        collections = d->collections;
    }
    return new BinaryFormatEngine(collections, fileName);
}

void BinaryFormatEngineHandler::registerCollections(const QList<ResourceCollection> &collections)
{
    QMutexLocker locker(&d->mutex);
    for (const ResourceCollection &collection : collections)
        d->collections.insert(collection.name(), collection);
}

void BinaryFormatEngineHandler::registerFileResource(const QString &resourcePath,
    const QString &fileName)
{
    const InstallerPath path(resourcePath);
    auto resource = QSharedPointer<Resource>::create(fileName, path.resource);
    QMutexLocker locker(&d->mutex);
    // operator[] inserts an empty collection for an unknown name, which is why the name is set
    // afterwards. The reference points into the table and is valid only while the lock is held.
    ResourceCollection &collection = d->collections[path.collection];
    collection.setName(path.collection);
    collection.appendResource(resource);
}

bool BinaryFormatEngineHandler::locate(const QString &resourcePath, QString *fileName,
    Segment *segment) const
{
    // The output arguments are written only on success. A caller that gets false finds them
    // unchanged.
    const InstallerPath path(resourcePath);
    QMutexLocker locker(&d->mutex);
    const auto collection = d->collections.constFind(path.collection);
    if (collection == d->collections.cend())
        return false;
    const QSharedPointer<Resource> resource = collection->resourceByName(path.resource);
    if (!resource)
        return false;
    *fileName = resource->fileName();
    *segment = resource->segment();
    return true;
}

void BinaryFormatEngineHandler::clear()
{
    QMutexLocker locker(&d->mutex);
    d->collections.clear();
}

} // namespace Varnix
