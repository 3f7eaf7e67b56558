#ifndef VARNIX_RESOURCE_H
#define VARNIX_RESOURCE_H

#include "foundation/fileio.h"

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>

#include <memory>

namespace Varnix {

// Registers the library's compiled-in files (the installer icons); a static
// library's resources are not registered on their own. Repeating it does no
// harm.
void initResources();

class ResourcePrivate;

// A read-only window onto a segment of a file: an embedded file of a binary
// content, or a whole downloaded file. The bytes are read on demand through
// the plain file-system engine, so no custom file-engine handler (the
// installer:// one, a remote one) ever stands between a resource and its file.
class Resource : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Resource)

public:
    Resource(const QString &path, const Segment &segment); // named by the file's name
    explicit Resource(const QString &path);                // the whole file
    Resource(const QString &path, const QByteArray &name); // the whole file, named
    ~Resource() override;

    // Opens the file and the device; false when already open or when the file
    // cannot be opened (errorString() then says why).
    bool openReadOnly();

    // The same for callers of the plain device interface; modes that write fail.
    bool open(OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

    QByteArray name() const;
    void setName(const QByteArray &name);
    QString fileName() const;
    Segment segment() const;
    void setSegment(const Segment &segment);

    // Copies the resource from its current position to the end into output;
    // throws Varnix::Error when a read or a write falls short.
    static void copyTo(Resource *resource, QIODevice *output);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    std::unique_ptr<ResourcePrivate> d;
};

} // namespace Varnix

#endif // VARNIX_RESOURCE_H
