#ifndef VARNIX_PACKAGEMANAGERPAGE_H
#define VARNIX_PACKAGEMANAGERPAGE_H

#include <QtWidgets/QWizardPage>

namespace Varnix {

class Component;
class PackageManagerCore;
class PackageManagerGui;

// The base of every wizard page: the core, completeness, coloured titles,
// the settings-button request, the component that validates the page, and
// the entering()/leaving() hooks the wizard calls on every page change.
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerPage)

public:
    explicit PackageManagerPage(PackageManagerCore *core);

    virtual QPixmap logoPixmap() const;
    virtual QString productName() const;
    virtual QPixmap watermarkPixmap() const;
    virtual QPixmap bannerPixmap() const;

    bool isComplete() const override;
    bool validatePage() override;
    // The next page, leaving out the licence page when no component about
    // to be installed has a licence.
    int nextId() const override;

    void setColoredTitle(const QString &title);
    void setColoredSubTitle(const QString &subTitle);

    virtual bool isInterruptible() const { return false; }
    // Why the page is not complete, as the page shows it; empty when it
    // does not say.
    virtual QString incompleteReason() const { return QString(); }
    // Null outside the wizard.
    PackageManagerGui *gui() const;

    void setValidatePageComponent(Component *component);

    bool settingsButtonRequested() const { return m_showSettingsButton; }
    void setSettingsButtonRequested(bool request) { m_showSettingsButton = request; }

    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset = 1);
    virtual QWidget *findWidget(const QString &objectName) const;

signals:
    void entered();
    void left();

protected:
    PackageManagerCore *packageManagerCore() const { return m_core; }
    void setComplete(bool complete);

    // Called by the wizard on every page change, ahead of entered()/left().
    virtual void entering() {}
    virtual void leaving() {}

private:
    friend class PackageManagerGui;

    bool m_complete = true;
    QString m_titleColor;
    bool m_showSettingsButton = false;
    PackageManagerCore *m_core;              // not owned
    Component *m_validatePageComponent = nullptr;   // not owned
};

} // namespace Varnix

// Wraps a form that a component script loaded, so that it becomes a page of
// its own. Scripts read and write final, commit and complete on the form.
class DynamicInstallerPage : public Varnix::PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(DynamicInstallerPage)
    Q_PROPERTY(bool final READ isFinal WRITE setFinal)
    Q_PROPERTY(bool commit READ isCommit WRITE setCommit)
    Q_PROPERTY(bool complete READ isComplete WRITE setComplete)

public:
    DynamicInstallerPage(QWidget *widget, Varnix::PackageManagerCore *core);

    QWidget *widget() const { return m_widget; }

    bool isFinal() const;
    void setFinal(bool final);
    bool isCommit() const;
    void setCommit(bool commit);
    bool isComplete() const override;
    void setComplete(bool complete);

protected:
    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    void registerInEngines();

    QWidget *m_widget;   // owned through the layout
};

#endif // VARNIX_PACKAGEMANAGERPAGE_H
