#ifndef RZUPDATER_UPDATEFINDER_H
#define RZUPDATER_UPDATEFINDER_H

#include "foundation/rzupdatertask.h"

#include <QtCore/QList>

#include <memory>

namespace RzUpdater {

class Application;
class Update;
class UpdateFinderPrivate;

// Reads every update source's Updates.xml and keeps one record per package
// name: the higher version, at equal versions the higher source priority.
// run() returns when done; every failure leaves no records.
class UpdateFinder : public Task
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateFinder)

public:
    explicit UpdateFinder(Application *application); // also the parent
    ~UpdateFinder() override;

    // Owned by the finder; valid until the next run or its destruction.
    QList<Update *> updates() const;

private Q_SLOTS:
    void slotDownloadDone();

protected:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private:
    friend class UpdateFinderPrivate;
    std::unique_ptr<UpdateFinderPrivate> d;
};

// Negative when first is lower, 0 when they count as equal, positive when
// first is higher. Parts split at "." and "-"; "x" matches anything.
int compareVersion(const QString &first, const QString &second);

// Whether a package entry takes the place of the one of the same name kept
// so far: a higher version, at equal versions a source of higher priority.
// Entries are visited in source and document order; the first of equals
// stays.
bool replacesKeptPackage(const QString &version, int priority, const QString &keptVersion,
    int keptPriority);

} // namespace RzUpdater

#endif // RZUPDATER_UPDATEFINDER_H
