/*
 * Builds the parts of a maintenance tool and puts them in place in stages. writeContent is the
 * shared serialiser: writeDataFile reaches it through an atomic save, while appendContent runs it
 * on an executable that already exists, so writeExecutable has to come first. The records it
 * stores come from storedOperations. Once the files are written, placement turns what was made
 * into decisions, and deferredRename carries out a replacement. No state is kept between calls;
 * failures travel as Error with a translated message.
 */
#include "core/maintenancetoolwriter.h"

#include "foundation/errors.h"
#include "foundation/fileio.h"
#include "foundation/resourcecollection.h"
#include "operations/updateoperation.h"
#include "platform/deferredrename.h"
#include "platform/savefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace Varnix {

namespace {

// How long the restarted tool waits for this process to end.
constexpr int RestartWaitSeconds = 300;

QString tr(const char *text)
{
    // The context is a fixed string that translation catalogues are searched by, so it has to
    // match their entries; under another context the texts would appear untranslated.
    return QCoreApplication::translate("Varnix::PackageManagerCorePrivate", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The write of a content into an atomic file, with what went wrong kept:
// the helper reports only the file's own error text.
bool writeContentFile(const QString &path, QFileDevice *input, const BinaryLayout &layout,
    const QList<StoredOperation> &operations, QFileDevice *firstResource, quint64 magic,
    QString *errorString)
{
    QString thrown;
    const bool ok = writeFileAtomically(path, [&](QSaveFile &file) {
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // An Error is caught inside the callback, so it does not pass through the helper, which
        // learns of the failure from the false result. The text travels out in thrown, and
        // cancelWriting keeps a half-written file from replacing the one at path.
        try {
            MaintenanceToolWriter::writeContent(&file, input, layout, operations, firstResource,
                magic);
        } catch (const Error &error) {
            thrown = error.message();
            file.cancelWriting();
            return false;
        }
        return true;
    }, errorString);
    // The more precise text wins over what the helper stored. If open failed, thrown is empty and
    // the helper's text stands.
    if (!ok && !thrown.isEmpty() && errorString)
        *errorString = thrown;
    return ok;
}

} // namespace

void MaintenanceToolWriter::writeExecutable(QFileDevice *input, qint64 size, bool minimalTrailer,
    const QString &path)
{
    // The copy starts at the current position, and an earlier reader may have left input anywhere,
    // so it is rewound first.
    if (!input->seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(native(input->fileName()),
            input->errorString()));
    }
    QString thrown;
    QString errorString;
    const bool ok = writeFileAtomically(path, [&](QSaveFile &file) {
        if (!file.open(QIODevice::WriteOnly))
            return false;
        try {
            writeStreamData(&file, input, size);
            if (minimalTrailer)
                BinaryContent::writeMinimalTrailer(&file);
        } catch (const Error &error) {
            thrown = error.message();
            file.cancelWriting();
            return false;
        }
        return true;
    }, &errorString);
    if (!ok) {
        throw Error(tr("Could not write maintenance tool to %1: %2").arg(native(path),
            thrown.isEmpty() ? errorString : thrown));
    }

    // Done after the atomic write, when the finished file exists under path. The bits are added to
    // the present ones, so none are lost: mode 0600 becomes 0755. A failure here is only logged,
    // since the contents are already complete.
    QFile written(path);
    const bool permitted = written.setPermissions(written.permissions() | QFile::WriteUser
        | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::ExeOther);
    qDebug() << (permitted ? "Wrote permissions for maintenance tool."
                           : "Failed to write permissions for maintenance tool.");
}

BinaryLayout MaintenanceToolWriter::writeContent(QIODevice *out, QFileDevice *input,
    const BinaryLayout &layout, const QList<StoredOperation> &operations,
    QFileDevice *firstResource, quint64 magic)
{
    BinaryContentWriter writer(out);
    // A copy, because the first segment may be removed below while layout stays untouched for the
    // caller.
    QVector<Segment> resources = layout.metaResourceSegments;
    if (firstResource) {
        if (!firstResource->seek(0)) {
            throw Error(tr("Failed to seek in file %1: %2").arg(native(firstResource->fileName()),
                firstResource->errorString()));
        }
        // The replacement goes out first to keep its place in the order: with segments A, B and C
        // the output holds firstResource, B, C. If layout lists no segments, firstResource is
        // simply the only resource.
        writer.writeMetaResource(firstResource, firstResource->size());
        if (!resources.isEmpty())
            resources.removeFirst();
    }
    for (const Segment &segment : qAsConst(resources)) {
        // Each segment is located by its own absolute start, so the segments need not be adjacent
        // or sorted in input.
        if (!input->seek(segment.start())) {
            throw Error(tr("Failed to seek in file %1: %2").arg(native(input->fileName()),
                input->errorString()));
        }
        writer.writeMetaResource(input, segment.length());
    }
    writer.writeOperations(operations);
    writer.writeCollections({});
    return writer.finish(BinaryContent::UninstallerMarker, magic);
}

void MaintenanceToolWriter::writeDataFile(const QString &path, QFileDevice *input,
    const BinaryLayout &layout, const QList<StoredOperation> &operations,
    QFileDevice *firstResource)
{
    QString errorString;
    if (!writeContentFile(path, input, layout, operations, firstResource,
            BinaryContent::DataFileMagic, &errorString)) {
        throw Error(tr("Could not write maintenance tool binary data to %1: %2")
            .arg(native(path), errorString));
    }
    QFile written(path);
    // Adds bits to those the new file has, so 0600 becomes 0644; no execute bit is added, unlike
    // for the executable.
    written.setPermissions(written.permissions() | QFile::WriteUser | QFile::ReadGroup
        | QFile::ReadOther);
}

void MaintenanceToolWriter::appendContent(const QString &path, QFileDevice *input,
    const BinaryLayout &layout, const QList<StoredOperation> &operations,
    QFileDevice *firstResource)
{
    // This extends the file in place, without a save file, so path has to be a new executable that
    // has not yet taken the tool's place. A throw part of the way leaves it partly extended.
    QFile file(path);
    openForAppending(&file);
    if (!file.seek(file.size())) {
        throw Error(tr("Failed to seek in file %1: %2").arg(native(path), file.errorString()));
    }
    writeContent(&file, input, layout, operations, firstResource, BinaryContent::ExecutableMagic);
    // Bytes may still be buffered. Flushing here lets a late write error, such as a full disk, be
    // thrown; the closing destructor could not report it.
    if (!file.flush()) {
        throw Error(tr("Could not write maintenance tool to %1: %2").arg(native(path),
            file.errorString()));
    }
}

QList<StoredOperation> MaintenanceToolWriter::storedOperations(
    const QList<RzUpdater::UpdateOperation *> &operations)
{
    QList<StoredOperation> records;
    records.reserve(operations.size());
    for (RzUpdater::UpdateOperation *operation : operations) {
        // This changes the operation itself, not a copy: after the call the caller's operations no
        // longer carry the value.
        operation->clearValue(QStringLiteral("installer"));
        records.append({ operation->name(), operation->toXml().toString(1) });
        // Handlers run in here while the list is being walked by reference, so they must neither
        // change it nor delete its operations.
        QCoreApplication::processEvents();
    }
    return records;
}

MaintenanceToolWriter::Placement MaintenanceToolWriter::placement(const Written &written,
    bool updater, bool runFailed, bool needsHardRestart)
{
    Placement placement;
    placement.dataFile = written.dataFile;
    placement.executable = written.executable;
    // For example, an updater run with executable and replacement set, no failure and a hard
    // restart needed gives restart true; if any one of the five differs, the tool is replaced
    // without being started.
    placement.restart = written.executable && written.replacement && updater && !runFailed
        && needsHardRestart;
    // Without a new data file the content went into the new executable.
    placement.dropOldDataFile = !written.dataFile;
    return placement;
}

void MaintenanceToolWriter::deferredRename(const QString &newFile, const QString &target,
    bool restart)
{
    // The folder comes from newFile and only the name from target: /opt/app/tool.new with target
    // /tmp/x/tool gives /opt/app/tool.
    const QString finalPath = QFileInfo(newFile).absoluteDir().absoluteFilePath(
        QFileInfo(target).fileName());
    QString errorString;
    if (!Platform::replaceFileWhenFree(QFileInfo(newFile).absoluteFilePath(), finalPath,
            &errorString)) {
        throw Error(tr("Could not write maintenance tool to %1: %2").arg(native(finalPath),
            errorString));
    }
    // Reached only when the replacement was accepted. The start waits for this process id, so the
    // two tools do not run side by side within the wait limit.
    if (restart) {
        Platform::startAfterProcessEnded(QCoreApplication::applicationPid(), finalPath,
            { QStringLiteral("--updater") }, RestartWaitSeconds);
    }
}

} // namespace Varnix
