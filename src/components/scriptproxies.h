#ifndef VARNIX_SCRIPTPROXIES_H
#define VARNIX_SCRIPTPROXIES_H

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/QJSValue>

namespace Varnix {

class PackageManagerCore;
class ScriptEngine;
class WizardInterface;

// `gui` in scripts: forwards to the wizard while there is one, and answers
// empty results while there is none (silent update, update check).
class GuiProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GuiProxy)

public:
    GuiProxy(ScriptEngine *engine, QObject *parent);

    // A null wizard (or an object without the wizard interface) detaches.
    void setPackageManagerGui(QObject *gui);

signals:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public slots:
    void cancelButtonClicked();
    void reject();
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

public:
    Q_INVOKABLE QJSValue pageById(int id) const;
    Q_INVOKABLE QJSValue pageByObjectName(const QString &name) const;
    Q_INVOKABLE QJSValue currentPageWidget() const;
    Q_INVOKABLE QJSValue pageWidgetByObjectName(const QString &name) const;
    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs);
    Q_INVOKABLE void clickButton(int wizardButton);
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);
    // Work without a wizard: they search any object's descendants.
    Q_INVOKABLE QJSValue findChild(QObject *parent, const QString &objectName) const;
    // An array of the wrapped descendants.
    Q_INVOKABLE QJSValue findChildren(QObject *parent, const QString &objectName) const;

private:
    WizardInterface *wizard() const;
    QJSValue wrapped(QObject *object) const;

    ScriptEngine *m_engine;            // not owned
    QPointer<QObject> m_wizardObject;  // not owned; null once the wizard is gone
    WizardInterface *m_wizard = nullptr;
};

// Provides `components` and `componentByName` of `installer`.
class InstallerProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerProxy)

public:
    // core may be null.
    InstallerProxy(ScriptEngine *engine, PackageManagerCore *core, QObject *parent);

public slots:
    QJSValue components() const;
    QJSValue componentByName(const QString &componentName) const;

private:
    ScriptEngine *m_engine;           // not owned
    QPointer<PackageManagerCore> m_core; // not owned
};

// `console` in scripts; `print` is its log function.
class ConsoleProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConsoleProxy)

public:
    explicit ConsoleProxy(QObject *parent) : QObject(parent) {}

public slots:
    void log(const QString &log);
};

class QFileDialogProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QFileDialogProxy)

public:
    explicit QFileDialogProxy(QObject *parent) : QObject(parent) {}

public slots:
    QString getExistingDirectory(const QString &caption, const QString &dir) const;
    QString getOpenFileName(const QString &caption, const QString &dir,
        const QString &filter) const;
};

class QDesktopServicesProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QDesktopServicesProxy)

public:
    explicit QDesktopServicesProxy(QObject *parent) : QObject(parent) {}

public slots:
    bool openUrl(const QString &url) const;
    QString displayName(int location) const;
    QString storageLocation(int location) const;
};

} // namespace Varnix

#endif // VARNIX_SCRIPTPROXIES_H
