#ifndef RZUPDATER_FILEDOWNLOADERS_H
#define RZUPDATER_FILEDOWNLOADERS_H

namespace RzUpdater {

// Registers the downloader kinds with the factory: file, ftp, http, https
// and resource. https is served like http, with the network layer's
// certificate checks.
void registerFileDownloaders();

} // namespace RzUpdater

#endif // RZUPDATER_FILEDOWNLOADERS_H
