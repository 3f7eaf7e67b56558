/*
 * Extracts a 7z archive and turns each failure into one exception type. unzipArchive() translates
 * whatever the extraction throws, and doTask() opens the file, calls it and passes that exception
 * on through the future.
 */
#include "repositories/unziptask.h"
#include "repositories/filetask.h"

#include "archive/lib7z.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

namespace Varnix {

static QString tt(const char *text)
{
    return QCoreApplication::translate("Varnix::MetadataJob", text);
}

void unzipArchive(QFile *archive, const QString &targetDirectory)
{
    try {
        // Inside the try block, so that a failed initialisation is reported like a failed
        // extraction.
        Lib7z::initSevenZ();
        Lib7z::extractArchive(archive, targetDirectory);
    } catch (const Lib7z::SevenZipException &e) {
        throw UnzipArchiveException(tt("Error while extracting '%1': %2")
            .arg(archive->fileName(), e.message()));
    } catch (const UnzipArchiveException &) {
        // Without this the catch-all below would replace the message with the unknown-exception
        // text.
        throw;
    } catch (...) {
        throw UnzipArchiveException(
            tt("Unknown exception caught while extracting %1.").arg(archive->fileName()));
    }
}

UnzipArchiveTask::UnzipArchiveTask(const QString &archive, const QString &target)
    : m_archive(archive)
    , m_targetDirectory(target)
{
}

UnzipArchiveTask::~UnzipArchiveTask() = default;

void UnzipArchiveTask::doTask(QFutureInterface<void> &fi)
{
    fi.reportStarted();
    fi.setExpectedResultCount(1);
    // The only look at cancellation: an extraction that has begun runs to its end.
    if (fi.isCanceled()) {
        fi.reportFinished();
        return;
    }

    QFile archive(m_archive);
    if (!archive.open(QIODevice::ReadOnly)) {
        fi.reportException(UnzipArchiveException(tt("Could not open %1 for reading. Error: %2")
            .arg(m_archive, archive.errorString())));
    } else {
        try {
            unzipArchive(&archive, m_targetDirectory);
        } catch (const UnzipArchiveException &e) {
            fi.reportException(e);
        }
    }
    // Also reached after a failure, since a waiting side needs the future to finish.
    fi.reportFinished();
}

} // namespace Varnix
