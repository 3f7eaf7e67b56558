#ifndef VARNIX_BINARYFORMATENGINE_H
#define VARNIX_BINARYFORMATENGINE_H

#include "foundation/resourcecollection.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

namespace Varnix {

class BinaryFormatEnginePrivate;

// The file engine behind an installer:// path: "installer://" + collection +
// "/" + resource. A path with only a collection is a directory listing that
// collection's resources; "installer://" alone lists the collections.
// Resources are read-only; every failure is a false or -1 result.
class BinaryFormatEngine : public QAbstractFileEngine
{
public:
    BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections,
        const QString &fileName);
    ~BinaryFormatEngine() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool copy(const QString &newName) override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;
    void setFileName(const QString &file) override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    qint64 read(char *data, qint64 maxSize) override;

private:
    std::unique_ptr<BinaryFormatEnginePrivate> d;
};

} // namespace Varnix

#endif // VARNIX_BINARYFORMATENGINE_H
