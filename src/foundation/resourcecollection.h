#ifndef VARNIX_RESOURCECOLLECTION_H
#define VARNIX_RESOURCECOLLECTION_H

#include "foundation/fileio.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSharedPointer>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Varnix {

class Resource;

// A named list of resources; a value type whose copies share the resources.
class ResourceCollection
{
public:
    ResourceCollection() = default;
    explicit ResourceCollection(const QByteArray &name) : m_name(name) {}

    QByteArray name() const { return m_name; }
    void setName(const QByteArray &name) { m_name = name; }

    QList<QSharedPointer<Resource>> resources() const { return m_resources; }
    // Takes the resource out of any QObject parent: the shared pointers own it.
    void appendResource(const QSharedPointer<Resource> &resource);
    // The first resource of that name, or null.
    QSharedPointer<Resource> resourceByName(const QByteArray &name) const;

private:
    QByteArray m_name;
    QList<QSharedPointer<Resource>> m_resources; // in the order appended
};

// Every collection of a binary content, keyed by name.
class ResourceCollectionRegistry
{
    Q_DECLARE_TR_FUNCTIONS(ResourceCollectionRegistry)

public:
    // Reads the collections block at block. contentData is the absolute range
    // in which the block's tables and resource bytes must lie; its start is
    // the base of every segment the block stores. The resources read from
    // fileName. Every count and segment is checked against its block before it
    // is used. Throws Varnix::Error.
    void read(QIODevice *device, const QString &fileName, const Segment &contentData,
        const Segment &block);

    // Writes the bytes of every resource, their tables and then a collections
    // block at out's position, every segment relative to base. Returns the
    // absolute segment of the collections block. Throws Varnix::Error.
    static Segment write(QIODevice *out, qint64 base, const QList<ResourceCollection> &collections);

    // Replaces a stored collection of the same name.
    void insertCollection(const ResourceCollection &collection);
    // The stored collection, or an empty one (empty name, no resources).
    ResourceCollection collectionByName(const QByteArray &name) const;
    QList<ResourceCollection> collections() const { return m_collections.values(); }
    void clear() { m_collections.clear(); }

private:
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Varnix

#endif // VARNIX_RESOURCECOLLECTION_H
