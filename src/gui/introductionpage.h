#ifndef VARNIX_INTRODUCTIONPAGE_H
#define VARNIX_INTRODUCTIONPAGE_H

#include "gui/packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QRadioButton;
QT_END_NAMESPACE

namespace Varnix {

class TaskbarProgress;

// The first page: greets the user and, on Next, fetches the package tree;
// in the maintenance tool it also offers the three maintenance modes.
class IntroductionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPage)

public:
    explicit IntroductionPage(PackageManagerCore *core);

    bool validatePage() override;
    int nextId() const override;

    // Makes the next Next fetch again (wizard restart).
    void clearFetchedFlags();

signals:
    void packageManagerCoreTypeChanged();

public slots:
    void onCoreNetworkSettingsChanged();
    void setMessage(const QString &msg);
    void onProgressChanged(int progress);
    void setErrorMessage(const QString &error);
    void setUpdater(bool value);
    void setUninstaller(bool value);
    void setPackageManager(bool value);

protected:
    void entering() override;
    void leaving() override;

private:
    bool validRepositoriesAvailable() const;
    void showWidgets(bool show);
    void showMetaInfoView();
    void showMaintenanceView();
    void setRadioButtonsEnabled(bool enabled);
    void switchedMode();
    bool endUnattendedRun();

    bool m_updatesFetched = false;
    bool m_allPackagesFetched = false;
    QLabel *m_msgLabel;
    QLabel *m_infoLabel;
    QProgressBar *m_progressBar;
    QLabel *m_errorLabel;
    QRadioButton *m_packageManager;
    QRadioButton *m_updater;
    QRadioButton *m_uninstaller;
    TaskbarProgress *m_taskbar;   // null where the system has none
};

} // namespace Varnix

#endif // VARNIX_INTRODUCTIONPAGE_H
