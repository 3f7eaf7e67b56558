/*
 * Answers the calls scripts make on their helper objects by handing them to native code: the
 * wizard, the package manager core, Qt's file dialogs and desktop services. Native objects go back
 * to the script through ScriptEngine::newQObject(), so the engine must be alive whenever such a
 * call runs. GuiProxy reaches a wizard only after setPackageManagerGui() has given it one; before
 * that, and once the wizard is destroyed, its wizard calls do nothing or return an empty result.
 * File dialogs open only when somebody is there to use them.
 */
#include "components/scriptproxies.h"

#include "components/component.h"
#include "components/scriptengine.h"
#include "components/wizardinterface.h"
#include "core/packagemanagercore.h"
#include "gui/messageboxhandler.h"

#include <QtCore/QDebug>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtQml/QQmlEngine>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>

namespace Varnix {

// -- GuiProxy

GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

// One table serves connecting and disconnecting, so the two sets cannot drift apart. The signals
// are named by strings because the wizard is known only as a QObject here; one it lacks shows up
// as a warning at run time, not as a build error.
static const char *const WizardSignals[] = {
    SIGNAL(interrupted()), SIGNAL(languageChanged()), SIGNAL(finishButtonClicked()),
    SIGNAL(gotRestarted()), SIGNAL(settingsButtonClicked())
};

void GuiProxy::setPackageManagerGui(QObject *gui)
{
    // The old wizard may live on, so its signals are cut first; otherwise handing over the same
    // wizard twice would make each signal reach scripts twice.
    if (m_wizardObject) {
        for (const char *signal : WizardSignals)
            disconnect(m_wizardObject, signal, this, signal);
    }
    m_wizard = qobject_cast<WizardInterface *>(gui);
    // Set only together with a valid interface pointer, so wizard() has to test just this one.
    m_wizardObject = m_wizard ? gui : nullptr;
    if (!m_wizardObject)
        return;
    // Signal to signal: the proxy emits its own signal of the same name, so script connections to
    // the proxy survive a change of wizard.
    for (const char *signal : WizardSignals)
        connect(m_wizardObject, signal, this, signal);
}

WizardInterface *GuiProxy::wizard() const
{
    // The wizard may be gone before the core hands over its successor.
    return m_wizardObject ? m_wizard : nullptr;
}

// Gives null for a missing object, so a script can tell a page that does not exist from the
// undefined that callers return without a wizard.
QJSValue GuiProxy::wrapped(QObject *object) const
{
    return object ? m_engine->newQObject(object) : QJSValue(QJSValue::NullValue);
}

void GuiProxy::cancelButtonClicked()
{
    if (WizardInterface *w = wizard())
        w->cancelButtonClicked();
}

void GuiProxy::reject()
{
    if (WizardInterface *w = wizard())
        w->reject();
}

void GuiProxy::rejectWithoutPrompt()
{
    if (WizardInterface *w = wizard())
        w->rejectWithoutPrompt();
}

void GuiProxy::showFinishedPage()
{
    if (WizardInterface *w = wizard())
        w->showFinishedPage();
}

void GuiProxy::setModified(bool value)
{
    if (WizardInterface *w = wizard())
        w->setModified(value);
}

QJSValue GuiProxy::pageById(int id) const
{
    WizardInterface *w = wizard();
    return w ? wrapped(w->pageById(id)) : QJSValue();
}

QJSValue GuiProxy::pageByObjectName(const QString &name) const
{
    WizardInterface *w = wizard();
    return w ? wrapped(w->pageByObjectName(name)) : QJSValue();
}

QJSValue GuiProxy::currentPageWidget() const
{
    WizardInterface *w = wizard();
    return w ? wrapped(w->currentPageWidget()) : QJSValue();
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &name) const
{
    WizardInterface *w = wizard();
    return w ? wrapped(w->pageWidgetByObjectName(name)) : QJSValue();
}

QString GuiProxy::defaultButtonText(int wizardButton) const
{
    WizardInterface *w = wizard();
    return w ? w->defaultButtonText(wizardButton) : QString();
}

void GuiProxy::clickButton(int wizardButton, int delayInMs)
{
    if (WizardInterface *w = wizard())
        w->clickButton(wizardButton, delayInMs);
}

void GuiProxy::clickButton(int wizardButton)
{
    clickButton(wizardButton, 0);
}

bool GuiProxy::isButtonEnabled(int wizardButton)
{
    WizardInterface *w = wizard();
    return w && w->isButtonEnabled(wizardButton);
}

void GuiProxy::showSettingsButton(bool show)
{
    if (WizardInterface *w = wizard())
        w->showSettingsButton(show);
}

void GuiProxy::setSettingsButtonEnabled(bool enable)
{
    if (WizardInterface *w = wizard())
        w->setSettingsButtonEnabled(enable);
}

QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName) const
{
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return wrapped(parent->findChild<QObject *>(objectName));
}

QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName) const
{
    // A null parent yields an empty array, not null, so a script can loop over the result
    // unchecked.
    const QList<QObject *> children = parent
        ? parent->findChildren<QObject *>(objectName) : QList<QObject *>();
    QJSValue result = m_engine->newArray(uint(children.size()));
    for (int i = 0; i < children.size(); ++i)
        result.setProperty(quint32(i), m_engine->newQObject(children.at(i)));
    return result;
}

// -- InstallerProxy

InstallerProxy::InstallerProxy(ScriptEngine *engine, PackageManagerCore *core, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_core(core)
{
}

QJSValue InstallerProxy::components() const
{
    // m_core turns null when the core is destroyed; scripts still get an array then, an empty one.
    if (!m_core)
        return m_engine->newArray();
    const QList<Component *> all = m_core->components(PackageManagerCore::All);
    QJSValue result = m_engine->newArray(uint(all.size()));
    for (int i = 0; i < all.size(); ++i)
        result.setProperty(quint32(i), m_engine->newQObject(all.at(i)));
    return result;
}

QJSValue InstallerProxy::componentByName(const QString &componentName) const
{
    // Undefined means there is no core; null means the core has no component of that name.
    if (!m_core)
        return QJSValue();
    Component *component = m_core->componentByName(componentName);
    return component ? m_engine->newQObject(component) : QJSValue(QJSValue::NullValue);
}

// -- ConsoleProxy

void ConsoleProxy::log(const QString &log)
{
    qDebug() << log;
}

// -- QFileDialogProxy

namespace {

// A dialog needs a widget application and a person to close it: without
// them the answer is a cancelled dialog's, and the log says so.
bool nobodyToChoose(const char *dialog, const QString &caption)
{
    if (!MessageBoxHandler::instance()->isUnattended())
        return false;
    qWarning().noquote() << QStringLiteral("%1 \"%2\": nobody is there to choose; answered as "
        "cancelled.").arg(QLatin1String(dialog), caption);
    return true;
}

} // namespace

QString QFileDialogProxy::getExistingDirectory(const QString &caption, const QString &dir) const
{
    // A cancelled QFileDialog returns a null string as well, so scripts need only one check.
    if (nobodyToChoose("QFileDialog.getExistingDirectory", caption))
        return QString();
    return QFileDialog::getExistingDirectory(nullptr, caption, dir, QFileDialog::ShowDirsOnly);
}

QString QFileDialogProxy::getOpenFileName(const QString &caption, const QString &dir,
    const QString &filter) const
{
    if (nobodyToChoose("QFileDialog.getOpenFileName", caption))
        return QString();
    return QFileDialog::getOpenFileName(nullptr, caption, dir, filter);
}

// -- QDesktopServicesProxy

bool QDesktopServicesProxy::openUrl(const QString &url) const
{
    QString path = url;
    // Pairs of backslashes go first: replaced singly, each pair would leave two slashes. C:, two
    // backslashes, docs, one backslash and a.txt becomes C:/docs/a.txt, which fromUserInput()
    // turns into a file URL.
    path.replace(QLatin1String("\\\\"), QLatin1String("/"));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDesktopServices::openUrl(QUrl::fromUserInput(path));
}

QString QDesktopServicesProxy::displayName(int location) const
{
    // Scripts pass the location as a plain number, which must be one of the
    // QStandardPaths::StandardLocation values.
    return QStandardPaths::displayName(QStandardPaths::StandardLocation(location));
}

QString QDesktopServicesProxy::storageLocation(int location) const
{
    return QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
}

} // namespace Varnix
