#ifndef VARNIX_ELEVATEDEXTRACTION_H
#define VARNIX_ELEVATEDEXTRACTION_H

#include "operations/extractarchiveoperation.h"

namespace Varnix {

// While the remote client is active, the elevated server extracts whole
// archives: it reads the archive's file itself and writes every item with
// the extraction's own checks, walking each path from the target folder it
// holds, while the paths it creates and its progress come back as notices.
// Returns false, doing nothing, when the client is not active or the server
// cannot be reached; otherwise errorString is empty after a success, else
// says why the extraction failed.
bool extractInElevatedServer(const QString &archivePath, const QString &targetDirectory,
    ExtractArchiveOperation::Callback *callback, QString *errorString);

// Adds the extraction to the elevated server of this process.
void registerServerExtraction();

} // namespace Varnix

#endif // VARNIX_ELEVATEDEXTRACTION_H
