#ifndef VARNIX_BINARYFORMATENGINEHANDLER_H
#define VARNIX_BINARYFORMATENGINEHANDLER_H

#include "foundation/resourcecollection.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

namespace Varnix {

class BinaryFormatEngineHandlerPrivate;

// The process-wide handler that gives installer:// paths to a
// BinaryFormatEngine. Each engine works on the table of collections as it was
// when the engine was created.
class BinaryFormatEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

public:
    // Created, and so registered with the file system, on first use.
    static BinaryFormatEngineHandler *instance();
    ~BinaryFormatEngineHandler() override;

    QAbstractFileEngine *create(const QString &fileName) const override;

    // Replaces registered collections of the same names.
    void registerCollections(const QList<ResourceCollection> &collections);
    // Makes the file the resource named by resourcePath
    // ("installer://collection/resource"), creating the collection when missing.
    void registerFileResource(const QString &resourcePath, const QString &fileName);
    // The file and the segment of it that hold the resource named by
    // resourcePath; false when no such resource is registered.
    bool locate(const QString &resourcePath, QString *fileName, Segment *segment) const;
    void clear();

private:
    BinaryFormatEngineHandler();
    std::unique_ptr<BinaryFormatEngineHandlerPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_BINARYFORMATENGINEHANDLER_H
