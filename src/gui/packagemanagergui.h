#ifndef VARNIX_PACKAGEMANAGERGUI_H
#define VARNIX_PACKAGEMANAGERGUI_H

#include "components/wizardinterface.h"
#include "core/packagemanagercore.h"

#include <QtWidgets/QWizard>

#include <memory>

namespace Varnix {

class Component;
class PackageManagerGuiPrivate;

// The wizard window of the installer and the maintenance tool: relays wizard
// events to the core, runs the control script's page callbacks, asks before
// cancelling, and takes the pages and widgets component scripts add.
// Abstract: InstallerGui and MaintenanceGui add the pages.
class PackageManagerGui : public QWizard, public WizardInterface
{
    Q_OBJECT
    Q_INTERFACES(Varnix::WizardInterface)
    Q_DISABLE_COPY(PackageManagerGui)

public:
    explicit PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    ~PackageManagerGui() override = 0;

    // Throws Varnix::Error when the script cannot be loaded.
    void loadControlScript(const QString &scriptPath);
    void callControlScriptMethod(const QString &methodName);

    QWidget *pageById(int id) const override;
    QWidget *pageByObjectName(const QString &name) const override;
    QWidget *currentPageWidget() const override;
    QWidget *pageWidgetByObjectName(const QString &name) const override;

    QString defaultButtonText(int wizardButton) const override;
    void clickButton(int wizardButton, int delayInMs) override;
    bool isButtonEnabled(int wizardButton) override;

    void showSettingsButton(bool show) override;
    void setSettingsButtonEnabled(bool enable) override;

    void updateButtonLayout();

    // Restarts first when no page is current, as the base does, so that a
    // rejection by the first page's callback is known before the show.
    void setVisible(bool visible) override;

signals:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public slots:
    void cancelButtonClicked() override;
    void reject() override;
    void rejectWithoutPrompt() override;
    void showFinishedPage() override;
    void setModified(bool value) override;

    void wizardPageInsertionRequested(QWidget *widget,
        Varnix::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
        Varnix::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Varnix::Component *component, const QString &name,
        const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);

protected slots:
    void onLanguageChanged();
    void customButtonClicked(int which);
    void dependsOnLocalInstallerBinary();
    void currentPageChanged(int newId);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    PackageManagerCore *packageManagerCore() const { return m_core; }

private:
    void removeDynamicPagesOf(QWidget *widget);
    void rejectDialog();
    // Nobody is there to mend what keeps the page from going on: the run
    // ends as a failure that names the page and the reason.
    void endUnattendedRun(const QString &pageName, const QString &reason);

    PackageManagerCore *m_core;   // not owned
    std::unique_ptr<PackageManagerGuiPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_PACKAGEMANAGERGUI_H
