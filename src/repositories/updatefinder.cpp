/*
 * Reads Updates.xml from local and remote sources and keeps one entry per package name, chosen by
 * version and then by priority. doRun() first has downloadUpdateXmlFiles() fill the file list and
 * drop what can't be used, then computeUpdates() filters each file by application name and merges
 * its entries into a hash. The private object owns files, downloaders and updates until clear()
 * frees them. A stop only sets a flag, which these steps test as they go.
 */
#include "repositories/updatefinder.h"

#include "config/packagesinfo.h"
#include "config/updaterapplication.h"
#include "config/updatesourcesinfo.h"
#include "foundation/fileutils.h"
#include "foundation/loggingutils.h"
#include "repositories/filedownloader.h"
#include "repositories/filedownloaderfactory.h"
#include "repositories/update.h"
#include "repositories/updatesinfo.h"

#include <QtCore/QSet>
#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QRegularExpression>

namespace RzUpdater {

// Compares part by part and stops at the first part that decides. If one list runs out first, the
// longer version is newer: 1.2 is older than 1.2.0.
int compareVersion(const QString &first, const QString &second)
{
    if (first == second)
        return 0;
    const QRegularExpression separators(QStringLiteral("[.-]"));
    const QStringList lhs = first.split(separators);
    const QStringList rhs = second.split(separators);
    for (int i = 0;; ++i) {
        if (i == lhs.count() && i < rhs.count())
            return -1;
        if (i < lhs.count() && i == rhs.count())
            return +1;
        // Strings that differ can still end level, as 1.0 and 1-0 do, or 1.01 and 1.1.
        if (i == lhs.count())
            return 0;
        bool lhsNumeric = false;
        bool rhsNumeric = false;
        const int l = lhs.at(i).toInt(&lhsNumeric);
        const int r = rhs.at(i).toInt(&rhsNumeric);
        // An x matches all that follows, so 1.x equals 1.5.3. The length checks come first,
        // though, so a plain 1 is still older than 1.x.
        if ((!lhsNumeric && lhs.at(i) == QLatin1String("x")) || (!rhsNumeric && rhs.at(i) == QLatin1String("x")))
            return 0;
        // Two text parts decide by string order, even when more parts follow. A number too large
        // for an int counts as text here.
        if (!lhsNumeric && !rhsNumeric)
            return lhs.at(i).compare(rhs.at(i));
        // Numbers compare by value, so 1.10 is newer than 1.9. If just one part is text, toInt()
        // made it 0: 1.beta is older than 1.1 and level with 1.0.
        if (l < r)
            return -1;
        if (l > r)
            return +1;
    }
}

bool replacesKeptPackage(const QString &version, int priority, const QString &keptVersion,
    int keptPriority)
{
    const int v = compareVersion(version, keptVersion);
    return v > 0 || (v == 0 && priority > keptPriority);
}

struct UpdatesInfoSource
{
    UpdateSourceInfo source;
    FileDownloader *downloader = nullptr; // child of the finder; none for local files
};

class UpdateFinderPrivate
{
public:
    explicit UpdateFinderPrivate(UpdateFinder *owner) : q(owner) {}
    ~UpdateFinderPrivate() { clear(); }

    // Deletes the updates too, so pointers obtained from updates() don't outlive the start of the
    // next run.
    void clear()
    {
        qDeleteAll(updates);
        updates.clear();
        for (auto it = files.begin(); it != files.end(); ++it) {
            delete it->second.downloader;
            delete it->first;
        }
        files.clear();
        finishedDownloads = 0;
        endedDownloads.clear();
        downloadsToComplete = 0;
    }

    bool downloadUpdateXmlFiles();
    bool computeUpdates();
    QList<PackageUpdateEntry> applicableUpdates(UpdatesInfo *info) const;
    void merge(const QList<PackageUpdateEntry> &entries, const UpdateSourceInfo &source);
    int downloadPercent() const
    {
        // Downloads fill the first 45 percent, in whole numbers: 1 of 3 gives 33, then 33 * 45 /
        // 100 = 14. The test for zero avoids a division by zero when all sources are local.
        return downloadsToComplete == 0 ? 0 : (finishedDownloads * 100 / downloadsToComplete) * 45 / 100;
    }

    UpdateFinder *const q;
    Application *application = nullptr;
    QHash<QString, Update *> updates; // owned
    bool cancel = false;
    int finishedDownloads = 0;
    // A download that a person refused reports its abort and its cancel;
    // it counts once.
    QSet<const QObject *> endedDownloads;
    // Local files aren't counted, so with no remote source the wait ends at once.
    int downloadsToComplete = 0;
    // Owned file objects with their sources, in source order.
    QList<QPair<UpdatesInfo *, UpdatesInfoSource>> files;
};

static QString trFinder(const char *text, int n = -1)
{
    return QCoreApplication::translate("RzUpdater::UpdateFinder", text, nullptr, n);
}

UpdateFinder::UpdateFinder(Application *application)
    : Task(QStringLiteral("UpdateFinder"), Stoppable, application)
    , d(new UpdateFinderPrivate(this))
{
    d->application = application;
}

UpdateFinder::~UpdateFinder() = default;

QList<Update *> UpdateFinder::updates() const
{
    // The order is that of the hash, not of the sources, and the finder still owns the objects.
    return d->updates.values();
}

void UpdateFinder::doRun()
{
    d->clear();
    d->cancel = false;
    PackagesInfo *packages = d->application ? d->application->packagesInfo() : nullptr;
    if (!packages) {
        reportError(trFinder("Could not access the package information of this application."));
        return;
    }
    if (!packages->isValid()) {
        reportError(packages->errorString());
        return;
    }
    UpdateSourcesInfo *sources = d->application->updateSourcesInfo();
    if (!sources) {
        reportError(trFinder("Could not access the update sources information of this application."));
        return;
    }
    if (!sources->isValid()) {
        reportError(sources->errorString());
        return;
    }
    // The flag is tested after each step too, as a stop may arrive when a step has already
    // succeeded. Leaving here clears partial results and skips reportDone().
    if (!d->downloadUpdateXmlFiles() || d->cancel || !d->computeUpdates() || d->cancel) {
        d->clear();
        return;
    }
    reportProgress(100, trFinder("%n update(s) found.", d->updates.count()));
    reportDone();
}

bool UpdateFinder::doStop()
{
    // Frees nothing itself: the run cleans up when it next tests the flag, so no data vanishes
    // under a running step.
    d->cancel = true;
    return true;
}

bool UpdateFinder::doPause()
{
    return false;
}

bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::slotDownloadDone()
{
    // All three ways a download can end lead here. Counting one download twice would end the wait
    // while another is still running.
    if (const QObject *downloader = sender()) {
        if (d->endedDownloads.contains(downloader))
            return;
        d->endedDownloads.insert(downloader);
    }
    ++d->finishedDownloads;
    reportProgress(d->downloadPercent(), trFinder("Downloading Updates.xml from update sources."));
}

bool UpdateFinderPrivate::downloadUpdateXmlFiles()
{
    UpdateSourcesInfo *sources = application ? application->updateSourcesInfo() : nullptr;
    if (!sources)
        return false;
    for (int i = 0; i < sources->updateSourceInfoCount(); ++i) {
        const UpdateSourceInfo info = sources->updateSourceInfo(i);
        const QUrl url = QUrl(QStringLiteral("%1/Updates.xml").arg(info.url.toString()), QUrl::TolerantMode);
        const QString scheme = url.scheme();
        // These two schemes are read in place, so they need neither a downloader nor a wait.
        if (scheme != QLatin1String("resource") && scheme != QLatin1String("file")) {
            FileDownloader *downloader = FileDownloaderFactory::create(scheme, q);
            if (!downloader)
                break; // an unsupported scheme ends the visit
            downloader->setUrl(url);
            downloader->setAutoRemoveDownloadedFile(true);
            downloader->setMaximumSize(UpdatesInfo::MaxFileSize);
            QObject::connect(downloader, &FileDownloader::downloadCanceled, q, &UpdateFinder::slotDownloadDone);
            QObject::connect(downloader, &FileDownloader::downloadCompleted, q, &UpdateFinder::slotDownloadDone);
            QObject::connect(downloader, &FileDownloader::downloadAborted, q, &UpdateFinder::slotDownloadDone);
            files.append({ new UpdatesInfo, { info, downloader } });
        } else {
            auto *file = new UpdatesInfo;
            file->setFileName(Varnix::localPathFromUrl(url));
            files.append({ file, { info, nullptr } });
        }
    }

    finishedDownloads = 0;
    endedDownloads.clear();
    downloadsToComplete = 0;
    for (const auto &entry : qAsConst(files)) {
        if (entry.second.downloader) {
            // Counted before it starts, and after the counters were reset, so a download that ends
            // inside download() is still counted correctly.
            ++downloadsToComplete;
            entry.second.downloader->download();
        }
    }

    while (finishedDownloads < downloadsToComplete) {
        // Queued signals and timers need this event loop, so a blocking wait would stall the
        // downloads. The 100 ms limit lets the flag be tested even when events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        if (cancel)
            return false;
        q->reportProgress(downloadPercent(), trFinder("Downloading Updates.xml from update sources."));
    }

    QSet<UpdatesInfo *> notDownloaded;
    for (const auto &entry : qAsConst(files)) {
        FileDownloader *downloader = entry.second.downloader;
        if (!downloader)
            continue;
        if (downloader->isDownloaded()) {
            entry.first->setFileName(downloader->downloadedFileName());
        } else {
            // Remembered so that the validity check below drops the file without reporting a
            // second error.
            notDownloaded.insert(entry.first);
            q->reportError(trFinder("Could not download update source %1 from ('%2')")
                .arg(entry.second.source.name, entry.second.source.url.toString(QUrl::RemoveUserInfo)));
        }
    }

    // Runs backwards, so that removing an entry doesn't shift those still to be visited. A bad
    // file costs only its own source; this step gives up when none is left.
    for (int i = files.count() - 1; i >= 0; --i) {
        UpdatesInfo *file = files.at(i).first;
        if (file->isValid())
            continue;
        if (!notDownloaded.contains(file))
            q->reportError(file->errorString());
        delete files.at(i).second.downloader;
        delete file;
        files.removeAt(i);
    }
    if (files.isEmpty())
        return false;
    q->reportProgress(49, trFinder("Updates.xml file(s) downloaded from update sources."));
    return true;
}

QList<PackageUpdateEntry> UpdateFinderPrivate::applicableUpdates(UpdatesInfo *info) const
{
    if (!info || info->packageUpdateCount() == 0 || !application || !application->packagesInfo())
        return {};
    if (info->applicationName() == QLatin1String("{AnyApplication}"))
        return info->packageUpdates();
    QString names = info->applicationName();
    // Takes one space off either side of a comma, as "A , B" becomes "A,B", because names are
    // matched exactly below. Spaces within a name stay.
    names.replace(QLatin1String(", "), QLatin1String(","));
    names.replace(QLatin1String(" ,"), QLatin1String(","));
    const QStringList parts = names.split(Varnix::commaSeparatorRegExp(), Qt::SkipEmptyParts);
    return parts.contains(application->applicationName()) ? info->packageUpdates() : QList<PackageUpdateEntry>();
}

void UpdateFinderPrivate::merge(const QList<PackageUpdateEntry> &entries, const UpdateSourceInfo &source)
{
    for (const PackageUpdateEntry &entry : entries) {
        const QString name = entry.value(QStringLiteral("Name")).toString();
        Update *kept = updates.value(name);
        if (kept) {
            const QString version = entry.value(QStringLiteral("Version")).toString();
            const QString keptVersion = kept->data(QStringLiteral("Version")).toString();
            if (!replacesKeptPackage(version, source.priority, keptVersion, kept->priority()))
                continue;
            // Only picks the message: the replacement is already decided, so the other branch
            // means an equal version with a higher priority.
            if (compareVersion(version, keptVersion) > 0) {
                qDebug().noquote() << QString::fromLatin1("Remove Package 'Name: %1, Version: %2, Source: %3' found a "
                    "package with higher version 'Name: %4, Version: %5, Source: %6'").arg(name, keptVersion,
                    kept->sourceUrl().toString(QUrl::RemoveUserInfo), name, version,
                    source.url.toString(QUrl::RemoveUserInfo));
            } else {
                qDebug().noquote() << QString::fromLatin1("Remove Package 'Name: %1, Priority: %2, Source: %3' found a "
                    "package with higher priority 'Name: %4, Priority: %5, Source: %6'").arg(name)
                    .arg(kept->priority()).arg(kept->sourceUrl().toString(QUrl::RemoveUserInfo), name)
                    .arg(source.priority).arg(source.url.toString(QUrl::RemoveUserInfo));
            }
            // Comes after the messages, which still read the kept update. Inserting over it
            // without deleting it would leak it.
            delete updates.take(name);
        }
        updates.insert(name, new Update(source.priority, source.url, entry));
    }
}

bool UpdateFinderPrivate::computeUpdates()
{
    const int n = files.count();
    int c = 0;
    for (const auto &entry : qAsConst(files)) {
        const QList<PackageUpdateEntry> entries = applicableUpdates(entry.first);
        if (entries.isEmpty())
            continue;
        if (cancel)
            return false;
        merge(entries, entry.second.source);
        if (cancel)
            return false;
        // Runs upwards from 51: with 4 files and c = 2, 50 * 49 / 100 gives 24, so 75. Files
        // without applicable entries don't advance c.
        q->reportProgress(51 + ((c * 100 / n) * 49 / 100), trFinder("Computing applicable updates."));
        ++c;
    }
    // Finding nothing applicable is a success as well; the run then reports 0 updates.
    q->reportProgress(99, trFinder("Application updates computed."));
    return true;
}

} // namespace RzUpdater
