#ifndef VARNIX_WIZARDINTERFACE_H
#define VARNIX_WIZARDINTERFACE_H

#include <QtCore/QObject>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Varnix {

// What scripts may ask of the wizard through their object `gui`. The wizard
// implements it and lists it with Q_INTERFACES, so the script engines find it
// on the GUI object the core hands them. The wizard's QObject must also have
// the signals interrupted(), languageChanged(), finishButtonClicked(),
// gotRestarted() and settingsButtonClicked(), which `gui` passes on.
class WizardInterface
{
public:
    virtual ~WizardInterface() = default;

    virtual void cancelButtonClicked() = 0;
    virtual void reject() = 0;
    virtual void rejectWithoutPrompt() = 0;
    virtual void showFinishedPage() = 0;
    virtual void setModified(bool value) = 0;

    // Null when there is no such page.
    virtual QWidget *pageById(int id) const = 0;
    virtual QWidget *pageByObjectName(const QString &name) const = 0;
    virtual QWidget *currentPageWidget() const = 0;
    virtual QWidget *pageWidgetByObjectName(const QString &name) const = 0;

    virtual QString defaultButtonText(int wizardButton) const = 0;
    virtual void clickButton(int wizardButton, int delayInMs) = 0;
    virtual bool isButtonEnabled(int wizardButton) = 0;
    virtual void showSettingsButton(bool show) = 0;
    virtual void setSettingsButtonEnabled(bool enable) = 0;
};

} // namespace Varnix

#define VARNIX_WIZARDINTERFACE_IID "org.varnix.WizardInterface/1"
Q_DECLARE_INTERFACE(Varnix::WizardInterface, VARNIX_WIZARDINTERFACE_IID)

#endif // VARNIX_WIZARDINTERFACE_H
