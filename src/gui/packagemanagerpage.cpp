/*
 * Gives wizard pages their shared look, completeness state and page order, and turns a widget into
 * a page of its own. Pixmaps, the product name and the licence decision come from the core, which
 * has to stay alive while the pages are in use. For a wrapped widget, its dynamic properties
 * final, commit and complete hold the state. A script write to one of them goes through an
 * accessor to the page's setter, which stores it on the widget; the change event then reaches the
 * page's event filter, which brings QWizard up to date.
 */
#include "gui/packagemanagerpage.h"

#include "components/component.h"
#include "components/scriptengine.h"
#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "gui/packagemanagergui.h"
#include "gui/wizardnames.h"

#include <QtCore/QEvent>
#include <QtGui/QPalette>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QStyle>

using namespace Varnix;

PackageManagerPage::PackageManagerPage(PackageManagerCore *core)
    : m_core(core)
{
    const QString titleColor = core->settings().titleColor();
    // An empty setting falls back to the text colour of the style's palette, so the font tag in
    // titles still gets a colour.
    m_titleColor = titleColor.isEmpty()
        ? QApplication::style()->standardPalette().text().color().name()
        : titleColor;

    // Virtual calls in a constructor reach this class's versions, so a subclass that overrides a
    // pixmap getter has to set that pixmap again in its own constructor.
    setPixmap(QWizard::WatermarkPixmap, watermarkPixmap());
    setPixmap(QWizard::BannerPixmap, bannerPixmap());
    setPixmap(QWizard::LogoPixmap, logoPixmap());
}

QPixmap PackageManagerPage::logoPixmap() const
{
    return QPixmap(m_core->value(QStringLiteral("LogoPixmap")));
}

QString PackageManagerPage::productName() const
{
    return m_core->value(QStringLiteral("ProductName"));
}

QPixmap PackageManagerPage::watermarkPixmap() const
{
    return QPixmap(m_core->value(QStringLiteral("WatermarkPixmap")));
}

QPixmap PackageManagerPage::bannerPixmap() const
{
    return QPixmap(m_core->value(QStringLiteral("BannerPixmap")));
}

bool PackageManagerPage::isComplete() const
{
    return m_complete;
}

bool PackageManagerPage::validatePage()
{
    if (m_validatePageComponent)
        return m_validatePageComponent->validatePage();
    return true;
}

int PackageManagerPage::nextId() const
{
    const int next = QWizardPage::nextId();
    if (next != PackageManagerCore::LicenseCheck)
        return next;

    // Stays -1, QWizard's sign for no next page, when the licence page is the last one. If the
    // page ids were 10, 20 and 30 with LicenseCheck at 20, this would become 30, because pageIds()
    // is sorted.
    int afterLicense = -1;
    if (const QWizard *w = wizard()) {
        const QList<int> ids = w->pageIds();
        const int at = ids.indexOf(PackageManagerCore::LicenseCheck);
        if (at >= 0 && at + 1 < ids.size())
            afterLicense = ids.at(at + 1);
    }
    if (m_core->isUninstaller())
        return afterLicense;

    // The wizard asks on every button update, so this runs often; the core
    // answers repeated calculations from its cache.
    m_core->calculateComponentsToInstall();
    // In an updater or package manager run, components already installed do not count; a single
    // new one with a licence is enough to show the page.
    const bool maintenance = m_core->isUpdater() || m_core->isPackageManager();
    for (const Component *component : m_core->orderedComponentsToInstall()) {
        if (maintenance && component->isInstalled())
            continue;
        if (!component->licenses().isEmpty())
            return PackageManagerCore::LicenseCheck;
    }
    return afterLicense;
}

void PackageManagerPage::setColoredTitle(const QString &title)
{
    setTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(m_titleColor, title));
}

void PackageManagerPage::setColoredSubTitle(const QString &subTitle)
{
    setSubTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(m_titleColor, subTitle));
}

PackageManagerGui *PackageManagerPage::gui() const
{
    return qobject_cast<PackageManagerGui *>(wizard());
}

// The bare pointer is used on each later validation, so the component has to outlive that use or
// be replaced with null, which makes the page accept again.
void PackageManagerPage::setValidatePageComponent(Component *component)
{
    m_validatePageComponent = component;
}

// The offset counts from the sibling's place in its parent's box layout: with the sibling at index
// 2, offset 1 inserts at 3, right after it, and offset 0 at 2, before it. Without such a sibling
// or box layout, nothing is inserted and the widget keeps its parent.
void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    QWidget *sibling = findWidget(siblingName);
    QWidget *parent = sibling ? sibling->parentWidget() : nullptr;
    auto *layout = qobject_cast<QBoxLayout *>(parent ? parent->layout() : nullptr);
    if (!layout)
        return;
    layout->insertWidget(layout->indexOf(sibling) + offset, widget);
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    return findChild<QWidget *>(objectName);
}

void PackageManagerPage::setComplete(bool complete)
{
    m_complete = complete;
    if (QWizard *w = wizard()) {
        if (QAbstractButton *cancel = w->button(QWizard::CancelButton)) {
            if (cancel->hasFocus()) {
                if (QAbstractButton *next = w->button(QWizard::NextButton))
                    next->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    // QWizard answers this signal by asking isComplete(), so m_complete has to be stored before it
    // is emitted.
    emit completeChanged();
}

// -- DynamicInstallerPage

namespace {

// Each name has to match a property declared on DynamicInstallerPage, since the accessors read and
// write page[name].
const char *const DynamicProperties[] = { "final", "commit", "complete" };

// Makes widget.<name> an accessor of page.<name>. The accessor functions are
// made by fixed script text; the names reach them as arguments, so no object
// name is ever pasted into a program.
void defineForwardingProperties(ScriptEngine *engine, QObject *page, QObject *widget)
{
    const QJSValue global = engine->globalObject();
    QJSValue widgetValue = global.property(widget->objectName());
    const QJSValue pageValue = global.property(page->objectName());
    if (!widgetValue.isObject() || !pageValue.isObject())
        return;
    static const QString makeAccessor = QStringLiteral(
        "(function(page, name) { return { get: function() { return page[name]; },"
        " set: function(value) { page[name] = value; }, configurable: true }; })");
    // A script function belongs to the engine that made it, so it is evaluated anew for each
    // engine; only the source text is shared.
    QJSValue accessor = engine->evaluate(makeAccessor);
    QJSValue defineProperty = global.property(QStringLiteral("Object"))
        .property(QStringLiteral("defineProperty"));
    for (const char *name : DynamicProperties) {
        const QString property = QLatin1String(name);
        const QJSValue descriptor = accessor.call({ pageValue, property });
        defineProperty.call({ widgetValue, property, descriptor });
    }
}

} // namespace

DynamicInstallerPage::DynamicInstallerPage(QWidget *widget, PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_widget(widget)
{
    // The engines look up page and widget by object name, so this has to come before
    // registerInEngines(), and the prefix keeps the two names apart.
    setObjectName(QLatin1String(WizardNames::DynamicPagePrefix) + widget->objectName());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    setColoredSubTitle(QLatin1String(" "));
    setColoredTitle(widget->windowTitle());
    // An unset property reads as false, which would leave the page incomplete from the start. The
    // filter is installed after these three, so the initial values do not pass through it.
    widget->setProperty("complete", true);
    widget->setProperty("final", false);
    widget->setProperty("commit", false);
    widget->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    registerInEngines();
}

void DynamicInstallerPage::registerInEngines()
{
    for (ScriptEngine *engine : { packageManagerCore()->controlScriptEngine(),
             packageManagerCore()->componentScriptEngine() }) {
        engine->addToGlobalObject(this);
        engine->addToGlobalObject(m_widget);
        defineForwardingProperties(engine, this, m_widget);
    }
}

bool DynamicInstallerPage::isFinal() const
{
    return m_widget->property("final").toBool();
}

void DynamicInstallerPage::setFinal(bool final)
{
    if (final != isFinal())
        m_widget->setProperty("final", final);
}

bool DynamicInstallerPage::isCommit() const
{
    return m_widget->property("commit").toBool();
}

void DynamicInstallerPage::setCommit(bool commit)
{
    if (commit != isCommit())
        m_widget->setProperty("commit", commit);
}

bool DynamicInstallerPage::isComplete() const
{
    return m_widget->property("complete").toBool();
}

// Hides the base setter rather than overriding it. isComplete() reads the widget here, so the
// base's m_complete has no effect on this page.
void DynamicInstallerPage::setComplete(bool complete)
{
    if (complete != isComplete())
        m_widget->setProperty("complete", complete);
}

// Syncing here rather than in the setters also catches code that sets the properties directly on
// the widget. For example, final going from false to true on a middle page finds isFinalPage()
// still false and calls setFinalPage(true).
bool DynamicInstallerPage::eventFilter(QObject *obj, QEvent *event)
{
    if (obj == m_widget) {
        switch (event->type()) {
        case QEvent::WindowTitleChange:
            setColoredTitle(m_widget->windowTitle());
            break;
        case QEvent::DynamicPropertyChange:
            emit completeChanged();
            if (m_widget->property("final").toBool() != isFinalPage())
                setFinalPage(m_widget->property("final").toBool());
            if (m_widget->property("commit").toBool() != isCommitPage())
                setCommitPage(m_widget->property("commit").toBool());
            break;
        default:
            break;
        }
    }
    return PackageManagerPage::eventFilter(obj, event);
}
