#ifndef VARNIX_BINARYCONTENT_H
#define VARNIX_BINARYCONTENT_H

#include "foundation/fileio.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <memory>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QIODevice;
QT_END_NAMESPACE

namespace Varnix {

class ResourceCollection;
class ResourceCollectionRegistry;

// One recorded operation: its name and its XML form.
struct StoredOperation
{
    QString name;
    QString xml;

    bool operator==(const StoredOperation &other) const
    { return name == other.name && xml == other.xml; }
};

// The trailer of a binary content as read; every position is absolute in the file.
struct BinaryLayout
{
    qint64 contentStart = 0;              // endOfContent - contentSize
    QVector<Segment> metaResourceSegments;
    Segment metaResourcesSpan;            // first meta start to last meta end
    Segment operationsSegment;
    Segment collectionsSegment;
    qint64 contentSize = 0;               // as stored: trailer and magic included
    qint64 magicMarker = 0;               // the mode marker, as stored
    quint64 magic = 0;                    // as stored in the trailer
    qint64 endOfContent = 0;              // just after the magic
};

// The data appended to an executable, or held by a maintenance tool's data
// file: meta resources, recorded operations, resource collections, a mode
// marker and a magic cookie at the end.
class BinaryContent
{
public:
    static constexpr quint64 ExecutableMagic = 0xc2630a1c99d668f8ull;
    static constexpr quint64 DataFileMagic = 0xc2630a1c99d668f9ull;

    static constexpr qint64 InstallerMarker = 0x12023233;
    static constexpr qint64 UninstallerMarker = 0x12023234;
    static constexpr qint64 UpdaterMarker = 0x12023235;
    static constexpr qint64 PackageManagerMarker = 0x12023236;

    // A maintenance tool's executable ends with this many bytes, which carry
    // only the marker; its content lives in the data file.
    static constexpr qint64 MinimalTrailerSize = 48;

    // Finds and checks the trailer that ends with magic. Throws Varnix::Error.
    static BinaryLayout readLayout(QFileDevice *file, quint64 magic);

    // Reads the content of an open file; each output only when given. The
    // registry gets the meta resources as the collection "QResources", then
    // every stored collection. Returns the mode marker. Throws Varnix::Error.
    static qint64 readContent(QFileDevice *file, QList<StoredOperation> *operations,
        ResourceCollectionRegistry *registry, qint64 *marker, quint64 magic);

    // Writes the 48 bytes that end a maintenance tool's executable.
    static void writeMinimalTrailer(QIODevice *out, qint64 marker = UninstallerMarker);

private:
    BinaryContent() = delete;
};

class BinaryContentWriterPrivate;

// Writes one binary content front to back at the device's current position,
// in the order the system places its parts: meta resources, the operations
// block, the resource collections, then the trailer and the magic. Blocks that
// are not written explicitly are written empty by finish(). Every call throws
// Varnix::Error on a failed read or write.
class BinaryContentWriter
{
    Q_DISABLE_COPY(BinaryContentWriter)

public:
    explicit BinaryContentWriter(QIODevice *out); // not owned
    ~BinaryContentWriter();

    // Copies size bytes from in's current position as the next meta resource.
    void writeMetaResource(QIODevice *in, qint64 size);
    void writeOperations(const QList<StoredOperation> &operations);
    void writeCollections(const QList<ResourceCollection> &collections);

    // Writes the trailer and the magic; returns the layout just written.
    BinaryLayout finish(qint64 marker, quint64 magic);

private:
    std::unique_ptr<BinaryContentWriterPrivate> d;
};

// The absolute position of the magic that ends the last valid content within
// the last MiB of the file. Occurrences that end no plausible trailer (the
// cookie as a constant inside program code, say) are passed over. Leaves the
// file position unchanged. Throws Varnix::Error when there is none.
qint64 findContentMagic(QFileDevice *file, quint64 magic);

} // namespace Varnix

#endif // VARNIX_BINARYCONTENT_H
