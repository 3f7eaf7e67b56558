// Downloading the archives of the components to install, one job per
// repository.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "repositories/downloadarchivesjob.h"

#include <QtCore/QUrl>

#include <algorithm>

namespace Varnix {

namespace {

// What the archive download job asks of the core for the archives of one
// repository: that repository's own checksum choice, the core's values and
// components.
class RepositoryArchivesCore : public DownloadArchivesJobCore
{
public:
    RepositoryArchivesCore(const PackageManagerCore *core, bool testChecksum)
        : m_core(core)
        , m_testChecksum(testChecksum)
    {}

    bool testChecksum() const override { return m_testChecksum; }
    QString value(const QString &key) const override { return m_core->value(key); }
    bool findComponent(const QString &name, Component *found) const override
    {
        const Varnix::Component *component = m_core->componentByName(name);
        if (!component)
            return false;
        found->displayName = component->displayName();
        found->username = component->repositoryUsername();
        found->password = component->repositoryPassword();
        found->localTempPath = component->localTempPath();
        // Zero is what a repository that did not measure its archives says.
        bool stated = false;
        const qint64 size = component->value(QStringLiteral("CompressedSize")).toLongLong(&stated);
        found->compressedSize = stated && size > 0 ? size : -1;
        return true;
    }

private:
    const PackageManagerCore *m_core;
    bool m_testChecksum;
};

} // namespace

int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    // Grouped by repository, each group with that repository's checksum
    // choice; groups keep the order in which their first archive came.
    struct Group {
        QUrl repository;
        QList<QPair<QString, QString>> archives;
    };
    QList<Group> groups;
    int count = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall) {
        const QStringList archives = component->downloadableArchives();
        for (const QString &archive : archives) {
            const QUrl repository = component->repositoryUrl();
            auto group = std::find_if(groups.begin(), groups.end(),
                [&repository](const Group &g) { return g.repository == repository; });
            if (group == groups.end()) {
                groups.append(Group{repository, {}});
                group = groups.end() - 1;
            }
            // Names are path segments of the URL: a "#" or "?" in one must
            // not end the path.
            group->archives.append(qMakePair(
                QString::fromLatin1("installer://%1/%2").arg(component->name(), archive),
                QString::fromLatin1("%1/%2/%3").arg(repository.toString(),
                    QString::fromLatin1(QUrl::toPercentEncoding(component->name())),
                    QString::fromLatin1(QUrl::toPercentEncoding(archive)))));
            ++count;
        }
    }
    if (count == 0)
        return 0;

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(tr("\nDownloading packages..."));

    for (const Group &group : qAsConst(groups)) {
        RepositoryArchivesCore archivesCore(this, testChecksum(group.repository));
        DownloadArchivesJob job(&archivesCore);
        job.setAutoDelete(false);
        job.setArchivesToDownload(group.archives);
        connect(this, &PackageManagerCore::installationInterrupted, &job, &RzJob::cancel);
        connect(&job, &DownloadArchivesJob::outputTextChanged,
            coordinator, &ProgressCoordinator::emitLabelAndDetailTextChanged);
        connect(&job, &DownloadArchivesJob::downloadStatusChanged,
            coordinator, &ProgressCoordinator::downloadStatusChanged);
        coordinator->registerPartProgress(&job, SIGNAL(progressChanged(double)),
            partProgressSize * group.archives.count() / count);

        job.start();
        job.waitForFinished();

        if (job.error() == RzJob::Canceled) {
            if (!d->m_metadataFetched)
                d->m_metadataJob.cancel();
            d->setStatus(Canceled);
            emit installationInterrupted();
        } else if (job.error() != RzJob::NoError) {
            throw Error(job.errorString());
        }
        if (d->statusCanceledOrFailed())
            throw Error(tr("Installation canceled by user"));
    }

    coordinator->emitDownloadStatus(tr("All downloads finished."));
    return count;
}

} // namespace Varnix
