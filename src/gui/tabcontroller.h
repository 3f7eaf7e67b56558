#ifndef VARNIX_TABCONTROLLER_H
#define VARNIX_TABCONTROLLER_H

#include <QtCore/QHash>
#include <QtCore/QObject>

#include <memory>

namespace Varnix {

class PackageManagerCore;
class PackageManagerGui;
class Settings;

// Owns one run of the wizard: shows it, restarts it after the restart page
// or a change of the network settings, and opens the settings dialog.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    // Writes a pending maintenance tool, then deletes the wizard.
    ~TabController() override;

    void setManager(PackageManagerCore *core);
    void setManagerParams(const QHash<QString, QString> &params);
    void setControlScript(const QString &script);
    // Takes ownership.
    void setGui(PackageManagerGui *gui);

public slots:
    int init();
    void restartWizard();
    void onSettingsButtonClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(const Varnix::Settings &settings);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Varnix

#endif // VARNIX_TABCONTROLLER_H
