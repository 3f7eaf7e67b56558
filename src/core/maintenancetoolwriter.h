#ifndef VARNIX_MAINTENANCETOOLWRITER_H
#define VARNIX_MAINTENANCETOOLWRITER_H

#include "foundation/binarycontent.h"

#include <QtCore/QList>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QIODevice;
QT_END_NAMESPACE

namespace RzUpdater {
class UpdateOperation;
}

namespace Varnix {

// The files of a maintenance tool as the engine writes them: the executable
// (a copy of a program's bytes, with the minimal trailer or followed by the
// whole content) and the data file (the content on its own). Every file is
// written into a new file beside its final name and put there only when
// complete, so the last rename never crosses file systems and a failure
// leaves the earlier file as it was. Every function throws Varnix::Error.
class MaintenanceToolWriter
{
public:
    // Writes path from the first size bytes of input (an open file), with
    // the minimal trailer when asked; path gets the permissions of a new
    // file plus the execute bits and write for its owner.
    static void writeExecutable(QFileDevice *input, qint64 size, bool minimalTrailer,
        const QString &path);

    // Writes a maintenance tool's content at out's position: the meta
    // resources that layout locates in input, firstResource (open; its
    // whole content) in place of the first of them when given, then the
    // operations, an empty collection block, the trailer and magic.
    static BinaryLayout writeContent(QIODevice *out, QFileDevice *input, const BinaryLayout &layout,
        const QList<StoredOperation> &operations, QFileDevice *firstResource, quint64 magic);

    // The data file at path: the content and the data-file magic. Its mode
    // gains write for the owner and read for everyone.
    static void writeDataFile(const QString &path, QFileDevice *input, const BinaryLayout &layout,
        const QList<StoredOperation> &operations, QFileDevice *firstResource);

    // Appends the content and the executable magic to the executable at path.
    static void appendContent(const QString &path, QFileDevice *input, const BinaryLayout &layout,
        const QList<StoredOperation> &operations, QFileDevice *firstResource);

    // The records of the operations as the data file keeps them. The value
    // "installer" (the core) is removed from each operation first: a pointer
    // means nothing in a later process. Lets the event loop run once per
    // operation, so that long lists keep the window responsive.
    static QList<StoredOperation> storedOperations(
        const QList<RzUpdater::UpdateOperation *> &operations);

    // What a write made so far.
    struct Written
    {
        bool executable = false;  // a new executable stands beside the tool
        bool replacement = false; // that executable is the replacement a run delivered
        bool dataFile = false;    // a new data file stands beside the old one
    };

    // What a finished write puts in place.
    struct Placement
    {
        bool dataFile = false;        // the new data file replaces the old one
        bool executable = false;      // the new executable replaces the tool
        bool restart = false;         // the new tool starts in updater mode after this process
        bool dropOldDataFile = false; // start-up would prefer it to the content the tool carries
    };

    // Only an updater run that delivered a new executable, has not failed
    // and installed an essential component restarts the tool.
    static Placement placement(const Written &written, bool updater, bool runFailed,
        bool needsHardRestart);

    // Puts newFile in the place of target's file name in newFile's folder
    // once that can be replaced; with restart the tool starts in updater
    // mode once this process has ended.
    static void deferredRename(const QString &newFile, const QString &target, bool restart);

private:
    MaintenanceToolWriter() = delete;
};

} // namespace Varnix

#endif // VARNIX_MAINTENANCETOOLWRITER_H
