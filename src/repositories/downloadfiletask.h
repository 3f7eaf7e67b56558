#ifndef VARNIX_DOWNLOADFILETASK_H
#define VARNIX_DOWNLOADFILETASK_H

#include "repositories/filetask.h"

#include <memory>

namespace RzUpdater {
class FileDownloaderProxyFactory;
}

namespace Varnix {

// Fetches every item concurrently over one network access manager on a pool
// thread, following redirects itself and checking each item's SHA-1.
class DownloadFileTask : public AbstractFileTask
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadFileTask)

public:
    explicit DownloadFileTask(const QList<FileTaskItem> &items);
    ~DownloadFileTask() override;

    // Takes ownership; the factory held before is deleted.
    void setProxyFactory(RzUpdater::FileDownloaderProxyFactory *factory);

    void doTask(QFutureInterface<FileTaskResult> &fi) override;

private:
    std::unique_ptr<RzUpdater::FileDownloaderProxyFactory> m_proxyFactory;
};

} // namespace Varnix

#endif // VARNIX_DOWNLOADFILETASK_H
