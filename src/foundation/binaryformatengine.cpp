#include "foundation/binaryformatengine.h"
#include "foundation/binaryformatengine_p.h"

#include "foundation/errors.h"
#include "foundation/resource.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopeGuard>

#include <algorithm>

namespace Varnix {

namespace {

constexpr int schemeLength = 12; // "installer://"

QString withoutTrailingSlashes(const QString &path)
{
    int end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

// The entries that entryList() gives, walked by QDirIterator.
class StringListIterator : public QAbstractFileEngineIterator
{
public:
    StringListIterator(const QStringList &names, QDir::Filters filters,
        const QStringList &nameFilters)
        : QAbstractFileEngineIterator(filters, nameFilters), m_names(names) {}

    QString next() override
    {
        if (!hasNext())
            return QString();
        ++m_index;
        return currentFilePath();
    }
    bool hasNext() const override { return m_index < m_names.size() - 1; }
    QString currentFileName() const override
    { return m_index < 0 ? QString() : m_names.at(m_index); }

private:
    QStringList m_names;
    int m_index = -1;
};

} // namespace

InstallerPath::InstallerPath(const QString &path)
{
    const QString rest = withoutTrailingSlashes(path.mid(schemeLength));
    collection = rest.section(QLatin1Char('/'), 0, 0).toUtf8();
    resource = rest.section(QLatin1Char('/'), 1, 1).toUtf8();
}

class BinaryFormatEnginePrivate
{
public:
    QString fileName;
    ResourceCollection collection;
    // The path's resource name; set while no such resource is registered,
    // the path names nothing at all.
    QByteArray resourceName;
    QSharedPointer<Resource> resource; // as registered; never opened here
    // This engine's own reader of the resource's bytes, so that two files open
    // on one path (or on different threads) never share a position.
    std::unique_ptr<Resource> reader;
    QHash<QByteArray, ResourceCollection> collections;
};

BinaryFormatEngine::BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections,
    const QString &fileName)
    : d(new BinaryFormatEnginePrivate)
{
    d->collections = collections;
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine() = default;

void BinaryFormatEngine::setFileName(const QString &file)
{
    d->reader.reset();
    d->fileName = file;
    const InstallerPath path(file);
    d->collection = d->collections.value(path.collection);
    d->collection.setName(path.collection);
    d->resourceName = path.resource;
    d->resource = d->collection.resourceByName(path.resource);
}

bool BinaryFormatEngine::open(QIODevice::OpenMode mode)
{
    if (!d->resource)
        return false;
    // Opening for writing would succeed only to fail at the first write.
    if (mode & QIODevice::WriteOnly) {
        setError(QFile::OpenError, QCoreApplication::translate("Varnix::BinaryFormatEngine",
            "%1 is read-only.").arg(d->fileName));
        return false;
    }
    if (!d->reader) {
        d->reader.reset(new Resource(d->resource->fileName(), d->resource->segment()));
        d->reader->setName(d->resource->name());
    }
    if (!d->reader->openReadOnly()) {
        setError(QFile::OpenError, d->reader->errorString());
        return false;
    }
    return true;
}

bool BinaryFormatEngine::close()
{
    if (!d->reader || !d->reader->isOpen())
        return false;
    d->reader->close();
    return true;
}

qint64 BinaryFormatEngine::size() const
{
    return d->resource ? d->resource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return d->reader ? d->reader->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 offset)
{
    return d->reader && d->reader->seek(offset);
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxSize)
{
    if (!d->reader)
        return -1;
    const qint64 n = d->reader->read(data, maxSize);
    if (n < 0)
        setError(QFile::ReadError, d->reader->errorString());
    return n;
}

bool BinaryFormatEngine::copy(const QString &newName)
{
    if (!d->resource)
        return false;
    QFile target(newName);
    // NewOnly: never overwrite, and no gap between the check and the creation.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        setError(QFile::CopyError, target.errorString());
        return false;
    }
    // A partial copy is removed, so that a retry finds no file in its way.
    auto removePartial = qScopeGuard([&target] {
        target.close();
        target.remove();
    });
    Resource source(d->resource->fileName(), d->resource->segment());
    if (!source.openReadOnly()) {
        setError(QFile::CopyError, source.errorString());
        return false;
    }
    try {
        Resource::copyTo(&source, &target);
    } catch (const Error &error) {
        setError(QFile::CopyError, error.message());
        return false;
    }
    if (!target.flush()) {
        setError(QFile::CopyError, target.errorString());
        return false;
    }
    target.close();
    if (target.error() != QFile::NoError) {
        setError(QFile::CopyError, target.errorString());
        return false;
    }
    removePartial.dismiss();
    return true;
}

QStringList BinaryFormatEngine::entryList(QDir::Filters filters,
    const QStringList &filterNames) const
{
    QStringList names;
    // A resource lists nothing, and neither does a missing name: listing its
    // collection instead would make a walk of the tree recurse without end.
    if (!d->resourceName.isEmpty())
        return names;
    if (!d->collection.name().isEmpty()) {
        if (filters & QDir::Files) {
            const QList<QSharedPointer<Resource>> resources = d->collection.resources();
            for (const QSharedPointer<Resource> &resource : resources)
                names.append(QString::fromUtf8(resource->name()));
        }
    } else if (filters & QDir::Dirs) {
        QList<QByteArray> keys = d->collections.keys();
        std::sort(keys.begin(), keys.end()); // a stable order for listings
        for (const QByteArray &key : qAsConst(keys))
            names.append(QString::fromUtf8(key));
    }
    names.removeAll(QString());
    if (filterNames.isEmpty())
        return names;

    QStringList matching;
    for (const QString &name : qAsConst(names)) {
        if (QDir::match(filterNames, name)) // wildcards, case-insensitive
            matching.append(name);
    }
    return matching;
}

QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    FileFlags flags;
    if (d->resource) {
        flags |= FileType;
        flags |= ExistsFlag;
    } else if (!d->resourceName.isEmpty()) {
        // A name that the collection does not hold is neither file nor folder.
        return flags;
    } else {
        flags |= DirectoryType;
        // A named collection is a directory even when nothing is registered under it.
        if (!d->collection.name().isEmpty())
            flags |= ExistsFlag;
    }
    return flags & type;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return d->fileName;
    case BaseName: {
        const QString path = withoutTrailingSlashes(d->fileName);
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName: {
        const QString path = withoutTrailingSlashes(d->fileName);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }
    default:
        return QString();
    }
}

QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(QDir::Filters filters,
    const QStringList &filterNames)
{
    return new StringListIterator(entryList(filters, filterNames), filters, filterNames);
}

} // namespace Varnix
