/*
 * Holds the work behind VarnixApp that is the same for each application base. readProgramContent()
 * asks datFile() whether the executable is a maintenance tool and reads its content from the data
 * file or from the executable accordingly. The meta resources in that content go through
 * registerMetaResources(), whose returned buffers must be kept and later handed to
 * unregisterMetaResources(). Lock file paths and the fatal end of an escaped exception stand apart
 * from that path.
 */
#include "app/varnixapp.h"

#include "foundation/fileio.h"
#include "foundation/loggingutils.h"
#include "foundation/resource.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QResource>
#include <QtCore/QStandardPaths>

namespace {

const QString MetadataRoot = QStringLiteral("/metadata");

// The executable's platform suffix; none here.
const QString ExecutableSuffix;

} // namespace

namespace AppSupport {

QList<QByteArray> registerMetaResources(const Varnix::ResourceCollection &collection)
{
    QList<QByteArray> registered;
    for (const QSharedPointer<Varnix::Resource> &resource : collection.resources()) {
        const bool wasOpen = resource->isOpen();
        // A resource that is already open may have been read partway, hence the seek to the start.
        // It is left open below, while one opened here is closed again.
        if (!(wasOpen || resource->open(QIODevice::ReadOnly)) || !resource->seek(0))
            continue;
        const QByteArray buffer = resource->readAll();
        if (!wasOpen)
            resource->close();
        if (buffer.isEmpty())
            continue;
        // Qt keeps the pointer and does not copy the data. Appending the QByteArray to the list
        // shares its block, so the registered address stays valid for as long as the list holds
        // it.
        if (QResource::registerResource(reinterpret_cast<const uchar *>(buffer.constData()),
                MetadataRoot)) {
            registered.append(buffer);
        }
    }
    return registered;
}

void unregisterMetaResources(const QList<QByteArray> &buffers)
{
    for (const QByteArray &buffer : buffers) {
        // Qt finds the registration by the same address and root. constData() matters here: data()
        // could detach a shared buffer and yield another address.
        QResource::unregisterResource(reinterpret_cast<const uchar *>(buffer.constData()),
            MetadataRoot);
    }
}

QString datFile(const QString &binaryFile)
{
    QFile file(binaryFile);
    Varnix::openForReading(&file);
    const qint64 cookiePos = Varnix::findContentMagic(&file, Varnix::BinaryContent::ExecutableMagic);
    // The marker is the 8-byte integer right before the magic: with the magic at 1000, it is read
    // at 992. A magic too close to the start makes the seek fail, and the file then counts as no
    // maintenance tool.
    if (!file.seek(cookiePos - qint64(sizeof(qint64))))
        return QString();
    if (Varnix::readInt64(&file) != Varnix::BinaryContent::UninstallerMarker)
        return QString();

    // The tool's whole file name, less its platform suffix, as the tool's
    // writer names the data file: a tool name may hold a dot.
    const QFileInfo info(binaryFile);
    QString name = info.fileName();
    if (!ExecutableSuffix.isEmpty() && name.endsWith(ExecutableSuffix, Qt::CaseInsensitive))
        name.chop(ExecutableSuffix.size());
    // Placed beside the executable: "tool.v2" gives "tool.v2.dat", not "tool.dat".
    return info.absoluteDir().filePath(name + QLatin1String(".dat"));
}

void dumpResourceTree()
{
    // Returns early so that the whole tree is not walked for output that would be dropped.
    if (!Varnix::resourcesCategory().isDebugEnabled())
        return;
    qCDebug(Varnix::resourcesCategory) << "Resource tree:";
    QDirIterator it(QStringLiteral(":/"), QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(QLatin1String(":/qt-project.org")))
            continue;
        qCDebug(Varnix::resourcesCategory).noquote() << QLatin1String("    ") + path;
    }
}

ProgramContent readProgramContent(const QString &binaryFile)
{
    ProgramContent content;
    // A tool whose data file could not be written carries the content
    // appended to itself instead.
    const QString dataFile = datFile(binaryFile);
    // There are three cases. An empty name means the executable is no maintenance tool and holds
    // its own content; an existing data file is read instead of the executable; a name without a
    // file falls back to the executable. The magic passed below must match the file chosen.
    const bool maintenanceTool = !dataFile.isEmpty() && QFileInfo(dataFile).isFile();
    content.file = std::make_unique<QFile>(maintenanceTool ? dataFile : binaryFile);
    Varnix::openForReading(content.file.get());
    try {
        Varnix::BinaryContent::readContent(content.file.get(), &content.operations,
            &content.registry, &content.marker,
            maintenanceTool ? Varnix::BinaryContent::DataFileMagic
                            : Varnix::BinaryContent::ExecutableMagic);
    } catch (const Varnix::Error &error) {
        // The message is reworded in the fallback case alone, where the missing data file is the
        // likelier cause. Otherwise the original error already concerns the right file.
        if (dataFile.isEmpty() || maintenanceTool)
            throw;
        throw Varnix::Error(QCoreApplication::translate("VarnixHost",
            "Cannot read the data file %1, and the maintenance tool carries no content of its "
            "own: %2").arg(QDir::toNativeSeparators(dataFile), error.message()));
    }
    // From here on content.file is null for anything but an installer, so callers must not rely on
    // it.
    if (content.marker != Varnix::BinaryContent::InstallerMarker) {
        content.file->close();
        content.file.reset();
    }
    return content;
}

QString lockFilePath(const QString &name)
{
    const QString beside = QCoreApplication::applicationDirPath();
    if (QFileInfo(beside).isWritable())
        return beside + QLatin1Char('/') + name;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // 16 hex digits of the path's hash keep copies in different folders from sharing a lock, while
    // the same executable gets the same name on each run.
    const QByteArray owner = QCryptographicHash::hash(
        QCoreApplication::applicationFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return folder + QLatin1Char('/') + QString::fromLatin1(owner) + QLatin1Char('-') + name;
}

void fatalException(const std::exception_ptr &exception)
{
    // Rethrowing is the way to get the type back from an exception_ptr. The texts are passed
    // through "%s" so that a percent sign in them is not read as a format. qFatal() ends the
    // process, which keeps the [[noreturn]] promise.
    try {
        std::rethrow_exception(exception);
    } catch (const Varnix::Error &error) {
        // what() of the system's exception carries no text of its own.
        qFatal("Exception thrown: %s", qUtf8Printable(error.message()));
    } catch (const std::exception &error) {
        qFatal("Exception thrown: %s", error.what());
    } catch (...) {
        qFatal("Unknown exception caught.");
    }
}

} // namespace AppSupport
