#ifndef VARNIX_READYFORINSTALLATIONPAGE_H
#define VARNIX_READYFORINSTALLATIONPAGE_H

#include "gui/packagemanagerpage.h"

#include "platform/mountedvolume.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QTextBrowser;
QT_END_NAMESPACE

namespace Varnix {

// Whether the volumes hold what a run needs, and the message that says so.
struct DiskSpaceCheck
{
    bool enough = true;
    QString message;

    // message: the page's text so far, which warnings prefix and failures
    // replace. required and temporary are the core's figures; localRepository
    // is added to the required space.
    static DiskSpaceCheck check(const RzUpdater::MountedVolume &tempVolume,
        const RzUpdater::MountedVolume &targetVolume, quint64 required, quint64 temporary,
        quint64 localRepository, const QString &message);
};

// Sums up what the run will install and remove, and holds Next while the
// components cannot be resolved or the space is too small.
class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadyForInstallationPage)

public:
    explicit ReadyForInstallationPage(PackageManagerCore *core);

protected:
    void entering() override;
    void leaving() override;

private:
    QLabel *m_msgLabel;
    QTextBrowser *m_taskDetailsBrowser;
};

} // namespace Varnix

#endif // VARNIX_READYFORINSTALLATIONPAGE_H
