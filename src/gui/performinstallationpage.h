#ifndef VARNIX_PERFORMINSTALLATIONPAGE_H
#define VARNIX_PERFORMINSTALLATIONPAGE_H

#include "gui/packagemanagerpage.h"

namespace Varnix {

class PerformInstallationForm;

// Starts the core's run for the current mode and shows its progress. With
// the details open the run ends on this page and Next moves on.
class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationPage)

public:
    explicit PerformInstallationPage(PackageManagerCore *core);

    bool isInterruptible() const override { return true; }
    PerformInstallationForm *form() const { return m_performInstallationForm; }

signals:
    void setAutomatedPageSwitchEnabled(bool request);

public slots:
    void setTitleMessage(const QString &title);
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();

protected:
    void entering() override;
    void leaving() override;

private:
    void runFinished();

    PerformInstallationForm *m_performInstallationForm;
};

// The maintenance tool's last page: closes the tool when it must restart
// as a whole, otherwise starts the wizard over at the introduction.
class RestartPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(RestartPage)

public:
    enum { Id = 0x8001 };

    explicit RestartPage(PackageManagerCore *core);

    int nextId() const override;

signals:
    void restart();

protected:
    void entering() override;
};

} // namespace Varnix

#endif // VARNIX_PERFORMINSTALLATIONPAGE_H
