/*
 * Builds binary contents in memory from a plain description and gives the tests small tools to
 * read and damage them. A test fills a Plan, or takes installerPlan(), and build() turns it into a
 * Built: the bytes of the whole file plus the layout that the writer reports. The test can then
 * change single fields with patched() and compare what the reader finds with the Plan or the
 * layout.
 */
#ifndef CONTENTFIXTURE_H
#define CONTENTFIXTURE_H

// Small binary contents for the foundation tests, written by the product's own
// writer so that every reader test is also a round trip.

#include "foundation/binarycontent.h"
#include "foundation/resource.h"
#include "foundation/resourcecollection.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

namespace ContentFixture {

struct Entry
{
    QByteArray name;
    QByteArray bytes;
};

struct Collection
{
    QByteArray name;
    QList<Entry> entries;
};

struct Plan
{
    QByteArray image;                    // before the content
    QList<QByteArray> meta;
    QList<Varnix::StoredOperation> operations;
    QList<Collection> collections;
    // A Plan left at its defaults is an empty installer; a data file has to set both marker and
    // magic.
    qint64 marker = Varnix::BinaryContent::InstallerMarker;
    quint64 magic = Varnix::BinaryContent::ExecutableMagic;
    QByteArray tail;                     // after the magic, as a signature would be
};

struct Built
{
    QByteArray bytes;
    Varnix::BinaryLayout layout;
};

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Eight bytes, lowest first: 2112 is 0x840 and becomes 40 08 and six zero bytes, while -1 becomes
// eight ff bytes.
inline QByteArray le(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(value, reinterpret_cast<uchar *>(bytes.data()));
    return bytes;
}

// There is no range check, so eight bytes must exist from this offset on. The offset need not be
// aligned, as fields may follow names of odd length.
inline qint64 int64At(const QByteArray &bytes, qint64 at)
{
    return qFromLittleEndian<qint64>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

// Works on its own copy, so the caller's content stays intact and calls can be nested to damage
// two fields.
inline QByteArray patched(QByteArray bytes, qint64 at, qint64 value)
{
    bytes.replace(int(at), 8, le(value));
    return bytes;
}

// The same size and seed give the same bytes, so two calls of installerPlan() can be compared.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

inline Built build(const Plan &plan)
{
    // Has to outlive the writing, because the resources are read from files in it; they vanish
    // when build() returns.
    QTemporaryDir sources;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    out.write(plan.image);

    Varnix::BinaryContentWriter writer(&out);
    // Taken by value because QBuffer needs an array it could modify.
    for (QByteArray meta : plan.meta) {
        QBuffer in(&meta);
        in.open(QIODevice::ReadOnly);
        writer.writeMetaResource(&in, meta.size());
    }
    writer.writeOperations(plan.operations);

    QList<Varnix::ResourceCollection> collections;
    int fileNumber = 0;
    for (const Collection &collection : plan.collections) {
        Varnix::ResourceCollection written(collection.name);
        for (const Entry &entry : collection.entries) {
            // Numbered across all collections, so entries with equal names don't overwrite each
            // other's file.
            const QString path = sources.filePath(QString::number(fileNumber++));
            writeFile(path, entry.bytes);
            written.appendResource(QSharedPointer<Varnix::Resource>::create(path, entry.name));
        }
        collections.append(written);
    }
    writer.writeCollections(collections);

    Built built;
    built.layout = writer.finish(plan.marker, plan.magic);
    out.write(plan.tail);
    built.bytes = out.data();
    return built;
}

// One of everything: an image, two meta resources, two operations, a
// collection of two resources and an empty one.
inline Plan installerPlan()
{
    Plan plan;
    plan.image = randomBytes(4096, 1);
    plan.meta = { QByteArray("qres-first-meta"), randomBytes(700, 2) };
    plan.operations = {
        { QStringLiteral("Mkdir"), QStringLiteral("<operation name=\"Mkdir\"/>") },
        { QStringLiteral("Copy"), QString::fromUtf8("<operation name=\"Copy\">\xc3\xbc</operation>") },
    };
    plan.collections = {
        { "comp", { { "data.7z", randomBytes(5000, 3) }, { "readme.txt", "hello" } } },
        { "empty", {} },
    };
    return plan;
}

inline QByteArray readAllOf(Varnix::Resource *resource)
{
    // The error text takes the place of the content, so a failing comparison shows the reason.
    if (!resource->openReadOnly())
        return QByteArray("<cannot open: ") + resource->errorString().toUtf8() + '>';
    const QByteArray bytes = resource->readAll();
    resource->close();
    return bytes;
}

} // namespace ContentFixture

#endif // CONTENTFIXTURE_H
