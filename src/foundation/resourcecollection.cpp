/*
 * Keeps named groups of file-backed resources and converts them to and from a block stored inside
 * a larger file. Reading goes from the collections block to each collection's table and from there
 * to the segments of the resources, whose bytes are not loaded. Writing runs the other way, since
 * a table can be written only once the place of its resources is known. Stored segments are
 * relative to a base, which is added on reading and subtracted on writing.
 */
#include "foundation/resourcecollection.h"

#include "foundation/binarycontent_p.h"
#include "foundation/errors.h"
#include "foundation/resource.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QVector>

namespace Varnix {

namespace {

// A name (byte array, 8 + n bytes) and a segment (16 bytes).
constexpr qint64 minimumEntrySize = 24;

} // namespace

void ResourceCollection::appendResource(const QSharedPointer<Resource> &resource)
{
    // A remaining parent would delete the resource itself, and the shared pointers would then
    // delete it a second time. The pointer must not be null.
    resource->setParent(nullptr);
    m_resources.append(resource);
}

QSharedPointer<Resource> ResourceCollection::resourceByName(const QByteArray &name) const
{
    for (const QSharedPointer<Resource> &resource : m_resources) {
        if (resource->name() == name)
            return resource;
    }
    return {};
}

void ResourceCollectionRegistry::insertCollection(const ResourceCollection &collection)
{
    // A hash keeps no order, so collections() may list the collections differently from how they
    // were inserted.
    m_collections.insert(collection.name(), collection);
}

ResourceCollection ResourceCollectionRegistry::collectionByName(const QByteArray &name) const
{
    return m_collections.value(name);
}

void ResourceCollectionRegistry::read(QIODevice *device, const QString &fileName,
    const Segment &contentData, const Segment &block)
{
    const qint64 base = contentData.start();
    const qint64 limit = contentData.length();

    SegmentDevice collections(device, block);
    const QString what = tr("resource collection block");
    const qint64 count = readBlockInt64(&collections, what);
    // The count repeated after the entries is not required: the format only
    // promises the entries.
    checkBlockCount(&collections, count, minimumEntrySize, 0, what);
    for (qint64 i = 0; i < count; ++i) {
        ResourceCollection collection(readBlockByteArray(&collections, what));
        const Segment tableSegment = readBlockSegment(&collections, limit, what);

        // Stored segments count from the content's start: with a base of 1000, a table stored at
        // 200 begins at 1200 in the device.
        SegmentDevice table(device, tableSegment.moved(base));
        const QString tableWhat = tr("resource table of collection '%1'")
            .arg(QString::fromUtf8(collection.name()));
        const qint64 resources = readBlockInt64(&table, tableWhat);
        checkBlockCount(&table, resources, minimumEntrySize, 0, tableWhat);
        for (qint64 j = 0; j < resources; ++j) {
            const QByteArray name = readBlockByteArray(&table, tableWhat);
            const Segment segment = readBlockSegment(&table, limit, tableWhat);
            // This constructor names the resource after the file, so the name from the table has
            // to be set afterwards.
            auto resource = QSharedPointer<Resource>::create(fileName, segment.moved(base));
            resource->setName(name);
            collection.appendResource(resource);
        }
        // Inserted only once its table has been read completely; if a later collection throws, the
        // ones before it stay registered.
        insertCollection(collection);
    }
}

Segment ResourceCollectionRegistry::write(QIODevice *out, qint64 base,
    const QList<ResourceCollection> &collections)
{
    // The bytes of every resource first, then one table per collection, then
    // the block that names the tables.
    QVector<QVector<Segment>> placed;
    for (const ResourceCollection &collection : collections) {
        QVector<Segment> segments;
        for (const QSharedPointer<Resource> &resource : collection.resources()) {
            // A reader of our own, so a caller's open resource keeps its position.
            Resource source(resource->fileName(), resource->segment());
            if (!source.openReadOnly()) {
                throw Error(tr("Cannot open resource %1 of %2 for reading: %3")
                    .arg(QString::fromUtf8(resource->name()),
                        QDir::toNativeSeparators(resource->fileName()), source.errorString()));
            }
            const qint64 start = out->pos();
            Resource::copyTo(&source, out);
            // With base 1000, 300 bytes written from position 1500 are recorded as 500 to 800.
            // This relies on out->pos(), so out must not be a sequential device.
            segments.append(Segment(start, out->pos()).moved(-base));
        }
        placed.append(segments);
    }

    QVector<Segment> tables;
    for (int i = 0; i < collections.size(); ++i) {
        const qint64 start = out->pos();
        const QList<QSharedPointer<Resource>> resources = collections.at(i).resources();
        writeInt64(out, resources.size());
        // Entry j takes its segment from placed[i][j], so this loop must visit the resources in
        // the same order as the copying loop above.
        for (int j = 0; j < resources.size(); ++j) {
            writeByteArray(out, resources.at(j)->name());
            writeSegment(out, placed.at(i).at(j));
        }
        tables.append(Segment(start, out->pos()).moved(-base));
    }

    const qint64 start = out->pos();
    writeInt64(out, collections.size());
    for (int i = 0; i < collections.size(); ++i) {
        writeByteArray(out, collections.at(i).name());
        writeSegment(out, tables.at(i));
    }
    writeInt64(out, collections.size());
    // The end is taken after the repeated count, so the returned segment includes it.
    return Segment(start, out->pos());
}

} // namespace Varnix
