/*
 * Drives the wizard from start to restart. The core, its parameters, the control script and the
 * wizard have to be set before init(), which does its one-time setup on the first call and on each
 * call shows the wizard from its start page. Changed network settings travel from the dialog's
 * signal into a stored copy with a flag; restartWizard() resets the core, applies that copy and
 * queues another init().
 */
#include "gui/tabcontroller.h"

#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "gui/introductionpage.h"
#include "gui/packagemanagergui.h"
#include "gui/settingsdialog.h"

#include <QtCore/QDebug>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>

namespace Varnix {

class TabController::Private
{
public:
    bool m_initialized = false;
    QString m_controlScript;
    QHash<QString, QString> m_params;
    Settings m_settings;
    // m_settings holds a choice still to be applied only while this is true.
    bool m_networkSettingsChanged = false;
    std::unique_ptr<PackageManagerGui> m_gui;
    PackageManagerCore *m_core = nullptr;   // not owned

    IntroductionPage *introductionPage() const
    {
        return qobject_cast<IntroductionPage *>(m_gui->page(PackageManagerCore::Introduction));
    }
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

TabController::~TabController()
{
    if (d->m_core)
        d->m_core->writeMaintenanceTool();
}

void TabController::setManager(PackageManagerCore *core)
{
    d->m_core = core;
}

void TabController::setManagerParams(const QHash<QString, QString> &params)
{
    d->m_params = params;
}

void TabController::setControlScript(const QString &script)
{
    d->m_controlScript = script;
}

void TabController::setGui(PackageManagerGui *gui)
{
    // Deletes the wizard held so far. The other wizard signals are connected in init(), on its
    // first call only.
    d->m_gui.reset(gui);
    if (gui)
        connect(gui, &PackageManagerGui::gotRestarted, this, &TabController::restartWizard);
}

int TabController::init()
{
    if (!d->m_initialized) {
        d->m_initialized = true;
        if (!d->m_controlScript.isEmpty()) {
            d->m_gui->loadControlScript(d->m_controlScript);
            qDebug().noquote() << "Using control script:" << d->m_controlScript;
        }
        // After the control script, whose answers then meet the box; the
        // wizard does not open on records that cannot be read.
        if (!d->m_core->reportInstallationState())
            throw Error(d->m_core->error());
        connect(d->m_gui.get(), &QWizard::currentIdChanged, this,
            &TabController::onCurrentIdChanged);
        connect(d->m_gui.get(), &PackageManagerGui::settingsButtonClicked, this,
            &TabController::onSettingsButtonClicked);
    }

    // A restart keeps the page objects, so the texts and fetch flags of the last run are cleared
    // by hand.
    if (IntroductionPage *intro = d->introductionPage()) {
        intro->setMessage(QString());
        intro->setErrorMessage(QString());
        intro->clearFetchedFlags();
    }

    d->m_gui->restart();
    d->m_gui->show();
    onCurrentIdChanged(d->m_gui->currentId());
    return 0;
}

void TabController::restartWizard()
{
    d->m_core->reset(d->m_params);
    if (d->m_networkSettingsChanged) {
        // Cleared so that the next plain restart does not apply the choice again. The settings are
        // copied field by field after the reset, since the dialog fills in nothing but proxies and
        // repositories.
        d->m_networkSettingsChanged = false;
        const Settings chosen = d->m_settings;
        d->m_core->updateSettings([&chosen](Settings &settings) {
            settings.setFtpProxy(chosen.ftpProxy());
            settings.setHttpProxy(chosen.httpProxy());
            settings.setProxyType(Settings::ProxyType(chosen.proxyType()));
            settings.setUserRepositories(chosen.userRepositories());
            settings.setDefaultRepositories(chosen.defaultRepositories());
            settings.setTemporaryRepositories(chosen.temporaryRepositories(),
                chosen.hasReplacementRepos());
        });
        d->m_core->networkSettingsChanged();
    }
    d->m_core->writeMaintenanceTool();
    // Deferred to the event loop, so that the signal handler that led here has returned before the
    // wizard restarts.
    QTimer::singleShot(0, this, &TabController::init);
}

void TabController::onSettingsButtonClicked()
{
    SettingsDialog dialog(d->m_core, d->m_gui.get());
    connect(&dialog, &SettingsDialog::networkSettingsChanged, this,
        &TabController::onNetworkSettingsChanged);
    dialog.exec();

    // The dialog's signal arrives during exec(), so the flag now tells whether settings were
    // accepted with a change.
    if (d->m_networkSettingsChanged) {
        d->m_core->setCanceled();
        if (IntroductionPage *intro = d->introductionPage()) {
            intro->setMessage(QString());
            intro->setErrorMessage(QString());
        }
        restartWizard();
    }
}

void TabController::onCurrentIdChanged(int newId)
{
    // An id without a page, such as QWizard's -1, gives null and leaves the button alone.
    if (auto *page = qobject_cast<PackageManagerPage *>(d->m_gui->page(newId)))
        d->m_gui->showSettingsButton(page->settingsButtonRequested());
}

void TabController::onNetworkSettingsChanged(const Settings &settings)
{
    d->m_settings = settings;
    d->m_networkSettingsChanged = true;
}

} // namespace Varnix
