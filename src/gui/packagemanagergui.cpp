/*
 * Runs the wizard window and ties page changes, buttons and cancelling to the core and to an
 * optional control script. A page change reaches currentPageChanged(), which leaves the old page,
 * enters the new one and then calls the script's callback for it. Cancelling goes through
 * reject(), which may ask first, or rejectWithoutPrompt(), which does not. When nobody is present,
 * a page that cannot go on ends the run as a failure through endUnattendedRun(). The core must
 * outlive the wizard, whose destructor still calls it.
 */
#include "gui/packagemanagergui.h"

#include "components/component.h"
#include "components/scriptengine.h"
#include "config/settings.h"
#include "foundation/errors.h"
#include "gui/messageboxhandler.h"
#include "gui/packagemanagerpage.h"
#include "gui/wizardnames.h"

#include <QtCore/QDebug>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QIcon>
#include <QtGui/QShowEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

namespace Varnix {

// Holds the wizard's state between page changes, script callbacks and button clicks.
class PackageManagerGuiPrivate
{
public:
    // The page last entered, kept here because the toolkit reports just the new id on a change. It
    // is -1 before the first page; page(-1) is null, so nothing is left then.
    int currentId = -1;
    bool modified = false;
    bool autoSwitchPage = true;
    bool showSettingsButton = false;
    // True while a page's control-script callback runs; rejectDialog() reads it to notice a
    // rejection made from there.
    bool inPageChange = false;
    // A page's control-script callback rejected the wizard before it was
    // shown (the first page is entered by restart(), ahead of show()).
    bool rejectedBeforeShown = false;
    QHash<int, QWizardPage *> defaultPages;   // hidden, kept to be put back
    QHash<int, QString> defaultButtonText;
    // Undefined until loadControlScript() has run; callControlScriptMethod() then returns at once.
    QJSValue controlScriptContext;
    QHash<QString, QWizard::WizardButton> wizardButtonTypes {
        { QStringLiteral("QWizard::BackButton"), QWizard::BackButton },
        { QStringLiteral("QWizard::NextButton"), QWizard::NextButton },
        { QStringLiteral("QWizard::CommitButton"), QWizard::CommitButton },
        { QStringLiteral("QWizard::FinishButton"), QWizard::FinishButton },
        { QStringLiteral("QWizard::CancelButton"), QWizard::CancelButton },
        { QStringLiteral("QWizard::HelpButton"), QWizard::HelpButton },
        { QStringLiteral("QWizard::CustomButton1"), QWizard::CustomButton1 },
        { QStringLiteral("QWizard::CustomButton2"), QWizard::CustomButton2 },
        { QStringLiteral("QWizard::CustomButton3"), QWizard::CustomButton3 },
        { QStringLiteral("QWizard::Stretch"), QWizard::Stretch }
    };

    // Looks a name up by value, for log messages. A value outside the table, such as NoButton,
    // gives "unknown button".
    QString buttonType(int wizardButton) const
    {
        return wizardButtonTypes.key(QWizard::WizardButton(wizardButton),
            QStringLiteral("unknown button"));
    }
};

namespace {

// The match is exact and heeds case: "Aero" gives the Aero style, while "aero" and unknown names
// give the Modern one. The constructor does not call this for an empty name, which leaves the
// toolkit's own default.
QWizard::WizardStyle styleFromName(const QString &name)
{
    if (name == QLatin1String("Classic"))
        return QWizard::ClassicStyle;
    if (name == QLatin1String("Mac"))
        return QWizard::MacStyle;
    if (name == QLatin1String("Aero"))
        return QWizard::AeroStyle;
    return QWizard::ModernStyle;
}

// The toolkit's header sizes a page's subtitle before the label's font is
// settled and then holds the header at that height, which cuts a subtitle
// of three lines and more. This gives the subtitle label the height its
// text needs at its width, and the header the height its contents then
// need, whenever the header lays itself out again (another page, a new
// subtitle, a resize).
class SubTitleFitter : public QObject
{
public:
    explicit SubTitleFitter(QWizard *wizard)
        : QObject(wizard)
        , m_wizard(wizard)
    {
        wizard->installEventFilter(this);
        // Queued, so that the header already carries the new page's subtitle when fit() compares
        // texts.
        connect(wizard, &QWizard::currentIdChanged, this, &SubTitleFitter::fit,
            Qt::QueuedConnection);
    }

    void fit()
    {
        QWizardPage *page = m_wizard->currentPage();
        if (!page || page->subTitle().isEmpty())
            return;
        // The toolkit offers no access to its subtitle label, so it is recognised: it has a
        // parent, wraps words, shows the page's subtitle and lies outside the page itself.
        const QList<QLabel *> labels = m_wizard->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            QWidget *header = label->parentWidget();
            if (!header || label->text() != page->subTitle() || !label->wordWrap()
                    || page->isAncestorOf(label)) {
                continue;
            }
            // The filter is installed once per header. The QPointer entries turn null if the
            // toolkit deletes a header, so a stale address is never matched.
            if (!m_headers.contains(header)) {
                m_headers.append(header);
                header->installEventFilter(this);
            }
            const int needed = label->heightForWidth(qMax(label->width(), label->minimumWidth()));
            // The minimum is raised but not lowered: a label at 40 that needs 54 goes to 54 and
            // stays there when a later subtitle needs just 18.
            if (needed > label->minimumHeight())
                label->setMinimumHeight(needed);
            const int headerHeight = header->sizeHint().height();
            // This test ends the chain of layout requests that setting a height sets off. With a
            // hint of 80 and a maximum of 60 the header is fixed at 80; on the next pass both
            // limits are 80 and nothing changes.
            if (header->maximumHeight() < headerHeight || header->minimumHeight() < headerHeight)
                header->setFixedHeight(headerHeight);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool header = watched != m_wizard && event->type() == QEvent::LayoutRequest;
        const bool wizard = watched == m_wizard
            && (event->type() == QEvent::Show || event->type() == QEvent::Resize);
        // Queued, because the widgets get their new sizes after this event has been handled. The
        // event itself is always passed on.
        if (header || wizard)
            QMetaObject::invokeMethod(this, &SubTitleFitter::fit, Qt::QueuedConnection);
        return false;
    }

private:
    QWizard *m_wizard; // the parent
    QList<QPointer<QWidget>> m_headers;
};

void fillDefaultButtonTexts(QWizard *wizard, QHash<int, QString> *texts)
{
    texts->clear();
    // Covers Back, Next, Commit, Finish, Cancel and Help, whose enum values are consecutive;
    // custom buttons have no default text here.
    for (int i = QWizard::BackButton; i <= QWizard::HelpButton; ++i)
        texts->insert(i, wizard->buttonText(QWizard::WizardButton(i)));
}

} // namespace

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , m_core(core)
    , d(std::make_unique<PackageManagerGuiPrivate>())
{
    // Registered under the names used in signals, so that queued calls and calls by name can carry
    // these types.
    qRegisterMetaType<QWidget *>("QWidget*");
    qRegisterMetaType<PackageManagerCore::WizardPage>("Varnix::PackageManagerCore::WizardPage");

    const Settings settings = core->settings();
    const QString title = core->value(QStringLiteral("Title"));
    setWindowTitle(core->isInstaller() ? tr("%1 Setup").arg(title) : tr("Maintain %1").arg(title));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(settings.installerWindowIcon()));
    if (!settings.wizardStyle().isEmpty())
        setWizardStyle(styleFromName(settings.wizardStyle()));
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);
    // Owned by the wizard as its child, so no pointer is kept.
    new SubTitleFitter(this);

    // Runs during QDialog::reject() when core and wizard share a thread, so the core is already
    // canceled when rejectDialog() returns; endUnattendedRun() relies on this.
    connect(this, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    connect(this, &PackageManagerGui::interrupted, core, &PackageManagerCore::interrupt);
    // Queued, so the page turns after the core's emitting function has returned to the event loop
    // and not in the middle of it.
    connect(core, &PackageManagerCore::installationFinished, this,
        &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
        &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    // Slots run in the order of connection: the wizard leaves and enters its pages before the core
    // hears of the change.
    connect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::currentPageChanged);
    connect(this, &QWizard::currentIdChanged, core, &PackageManagerCore::currentPageChanged);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, this,
        &PackageManagerGui::finishButtonClicked);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, core,
        &PackageManagerCore::finishButtonClicked);
    // event() emits languageChanged before the toolkit handles the language event. Queueing lets
    // the retranslation happen first, so that onLanguageChanged() reads the new button texts.
    connect(this, &PackageManagerGui::languageChanged, core, &PackageManagerCore::languageChanged,
        Qt::QueuedConnection);
    connect(this, &PackageManagerGui::languageChanged, this,
        &PackageManagerGui::onLanguageChanged, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::wizardPageInsertionRequested, this,
        &PackageManagerGui::wizardPageInsertionRequested);
    connect(core, &PackageManagerCore::wizardPageRemovalRequested, this,
        &PackageManagerGui::wizardPageRemovalRequested);
    connect(core, &PackageManagerCore::wizardWidgetInsertionRequested, this,
        &PackageManagerGui::wizardWidgetInsertionRequested);
    connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, this,
        &PackageManagerGui::wizardWidgetRemovalRequested);
    // Queued, so a script that hides or shows a page does not change the set of pages while its
    // own call is still running.
    connect(core, &PackageManagerCore::wizardPageVisibilityChangeRequested, this,
        &PackageManagerGui::wizardPageVisibilityChangeRequested, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::setValidatorForCustomPageRequested, this,
        &PackageManagerGui::setValidatorForCustomPageRequested);
    connect(core, &PackageManagerCore::setAutomatedPageSwitchEnabled, this,
        &PackageManagerGui::setAutomatedPageSwitchEnabled);
    connect(this, &QWizard::customButtonClicked, this, &PackageManagerGui::customButtonClicked);

    fillDefaultButtonTexts(this, &d->defaultButtonText);
    core->setGuiObject(this);
}

PackageManagerGui::~PackageManagerGui()
{
    m_core->setGuiObject(nullptr);
}

void PackageManagerGui::loadControlScript(const QString &scriptPath)
{
    d->controlScriptContext = m_core->controlScriptEngine()->loadInContext(
        QStringLiteral("Controller"), scriptPath, QString());
    qDebug() << "Loaded control script" << scriptPath;
}

void PackageManagerGui::callControlScriptMethod(const QString &methodName)
{
    if (d->controlScriptContext.isUndefined())
        return;
    try {
        const QJSValue result = m_core->controlScriptEngine()->callScriptMethod(
            d->controlScriptContext, methodName);
        // A callback is optional: one that the script does not define is logged and otherwise
        // ignored. A callback that returns nothing also yields undefined and gets the same log
        // line.
        if (result.isUndefined())
            qDebug() << "Control script callback" << methodName << "does not exist.";
    } catch (const Error &e) {
        qCritical() << qPrintable(e.message());
        // A page that waits for its callback to move on would wait for ever;
        // the run's own page moves on by itself.
        auto *current = qobject_cast<PackageManagerPage *>(currentPage());
        // With a person present the error is logged and the wizard stays open, since that person
        // can still go on or cancel.
        if (current && currentId() != PackageManagerCore::PerformInstallation
            && MessageBoxHandler::instance()->isUnattended()) {
            endUnattendedRun(current->objectName(), e.message());
        }
    }
}

void PackageManagerGui::endUnattendedRun(const QString &pageName, const QString &reason)
{
    const QString text = tr("The wizard cannot go on from %1: %2").arg(pageName, reason);
    qCritical().noquote() << text;
    // Must come before setStatus(): in the other order the cancellation would overwrite the
    // failure and its text.
    rejectWithoutPrompt();
    // The rejection marks the run canceled; nobody cancelled, it failed.
    m_core->setStatus(PackageManagerCore::Failure, text);
}

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

QWidget *PackageManagerGui::pageByObjectName(const QString &name) const
{
    // Searches the pages now in the wizard; one hidden by wizardPageVisibilityChangeRequested() is
    // not found until it is shown again.
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *p = qobject_cast<PackageManagerPage *>(page(id));
        if (p && p->objectName() == name)
            return p;
    }
    qWarning() << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWidget *widget = pageByObjectName(name);
    // Scripts want the widget they supplied, not the page wrapped around it. Other pages are
    // returned themselves, and null stays null.
    if (auto *dynamic = qobject_cast<DynamicInstallerPage *>(widget))
        return dynamic->widget();
    return widget;
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    return d->defaultButtonText.value(wizardButton);
}

namespace {
// Finish on the last page of the maintenance tool is the relabelled Cancel.
int effectiveButton(PackageManagerCore *core, int currentId, int wizardButton)
{
    // Applies to the last page when the core is neither installer nor uninstaller; there a
    // script's request for Finish reaches Cancel. In other cases the number passes through
    // unchanged.
    if (wizardButton == QWizard::FinishButton && currentId == PackageManagerCore::InstallationFinished
        && !core->isInstaller() && !core->isUninstaller()) {
        return QWizard::CancelButton;
    }
    return wizardButton;
}
} // namespace

// Returns before the click takes place: the click waits for a timer of the given number of
// milliseconds, even for a delay of 0. Next and Commit are then checked for having turned the
// page, while other buttons are just clicked.
void PackageManagerGui::clickButton(int wb, int delay)
{
    const int wizardButton = effectiveButton(m_core, currentId(), wb);
    // Values outside the range, such as Stretch or NoButton, stand for no real button and end in
    // the warning below.
    QAbstractButton *b = (wizardButton >= QWizard::BackButton && wizardButton <= QWizard::CustomButton3)
        ? button(QWizard::WizardButton(wizardButton)) : nullptr;
    const bool forward = wizardButton == QWizard::NextButton
        || wizardButton == QWizard::CommitButton;
    // The run's own page moves on by itself.
    if (b && forward && currentId() != PackageManagerCore::PerformInstallation) {
        // A page that refuses to go on waits for a person; nobody comes to
        // an unattended run, so it ends instead. A run in progress keeps
        // its buttons off until it ends.
        QPointer<QAbstractButton> guard(b);
        // The page id is the one at the time of the request. If the wizard has moved on before the
        // timer fires, the comparison after the click sees another page and the run is not ended.
        QTimer::singleShot(delay, this, [this, guard, page = currentId()] {
            if (!guard)
                return;
            MessageBoxHandler *handler = MessageBoxHandler::instance();
            // Count and enabled state are taken before the click, which may change both. A click
            // on a disabled button does nothing, so the old state tells why the page stayed.
            const int raised = handler->raisedCount();
            const bool enabled = guard->isEnabled();
            guard->click();
            // Nothing needs ending if the page turned, the wizard closed, a person is present, or
            // the core is still running or has already been canceled or has failed.
            if (currentId() != page || !isVisible() || !handler->isUnattended()
                || m_core->status() == PackageManagerCore::Running
                || m_core->status() == PackageManagerCore::Canceled
                || m_core->status() == PackageManagerCore::Failure) {
                return;
            }
            auto *current = qobject_cast<PackageManagerPage *>(currentPage());
            QString reason = tr("The page does not allow going on.");
            // The most telling reason wins: the text of a box raised by the click, then the page's
            // own explanation for a disabled button, then a general sentence. A disabled "&Next"
            // without an explanation gives "Next is not enabled."
            if (handler->raisedCount() != raised) {
                reason = handler->lastText();
            } else if (!enabled) {
                // The page's own words say what to change.
                const QString buttonText = guard->text().remove(QLatin1Char('&'));
                const QString why = current ? current->incompleteReason() : QString();
                reason = why.isEmpty() ? tr("%1 is not enabled.").arg(buttonText)
                                       : tr("%1 is not enabled: %2").arg(buttonText, why);
            }
            endUnattendedRun(current ? current->objectName() : QString::number(page), reason);
        });
    } else if (b) {
        // The button is the timer's context object, so the click is dropped if the button is
        // destroyed first.
        QTimer::singleShot(delay, b, &QAbstractButton::click);
    } else {
        qWarning() << "Button with type: " << d->buttonType(wizardButton) << "not found!";
    }
}

bool PackageManagerGui::isButtonEnabled(int wb)
{
    // Uses the same mapping as clickButton(), so that a script asks about the button it would
    // click.
    const int wizardButton = effectiveButton(m_core, currentId(), wb);
    QAbstractButton *b = (wizardButton >= QWizard::BackButton && wizardButton <= QWizard::CustomButton3)
        ? button(QWizard::WizardButton(wizardButton)) : nullptr;
    if (b)
        return b->isEnabled();
    qWarning() << "Button with type: " << d->buttonType(wizardButton) << "not found!";
    return false;
}

void PackageManagerGui::showSettingsButton(bool show)
{
    if (d->showSettingsButton == show)
        return;
    d->showSettingsButton = show;
    // Once a button layout has been set by hand, the toolkit no longer places buttons from the
    // options alone, so updateButtonLayout() has to follow.
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
    updateButtonLayout();
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    if (QAbstractButton *settingsButton = button(QWizard::CustomButton1))
        settingsButton->setEnabled(enable);
}

void PackageManagerGui::updateButtonLayout()
{
    // Each button has a fixed slot and the empty slots are removed at the end. With the Settings
    // button and Cancel on the right, the row reads CustomButton1, Stretch, Back, Next, Commit,
    // Finish, Cancel.
    QVector<QWizard::WizardButton> buttons(12, QWizard::NoButton);
    if (options() & QWizard::HaveHelpButton)
        buttons[(options() & QWizard::HelpButtonOnRight) ? 11 : 0] = QWizard::HelpButton;

    buttons[1] = QWizard::Stretch;
    if (options() & QWizard::HaveCustomButton1) {
        // The first custom button takes the stretch's slot and moves the stretch one further,
        // which keeps that button at the left edge, after a Help button placed there.
        buttons[1] = QWizard::CustomButton1;
        buttons[2] = QWizard::Stretch;
    }
    if (options() & QWizard::HaveCustomButton2)
        buttons[3] = QWizard::CustomButton2;
    if (options() & QWizard::HaveCustomButton3)
        buttons[4] = QWizard::CustomButton3;
    if (!(options() & QWizard::NoCancelButton))
        buttons[(options() & QWizard::CancelButtonOnLeft) ? 5 : 10] = QWizard::CancelButton;
    buttons[6] = QWizard::BackButton;
    buttons[7] = QWizard::NextButton;
    buttons[8] = QWizard::CommitButton;
    buttons[9] = QWizard::FinishButton;

    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    buttons.removeAll(QWizard::NoButton);
    setButtonLayout(buttons.toList());
}

void PackageManagerGui::cancelButtonClicked()
{
    const int id = currentId();
    // On the first and the last page there is no work to lose, so the dialog closes without a
    // question and without a pending hard restart.
    if (id == PackageManagerCore::Introduction || id == PackageManagerCore::InstallationFinished) {
        m_core->setNeedsHardRestart(false);
        rejectDialog();
        return;
    }

    QString question;
    bool interrupt = false;
    auto *page = qobject_cast<PackageManagerPage *>(currentPage());
    // An interruptible page with a run not yet canceled or failed gets the milder ending: Yes
    // emits interrupted() and the window stays open, while elsewhere Yes closes the dialog.
    if (page && page->isInterruptible() && m_core->status() != PackageManagerCore::Canceled
        && m_core->status() != PackageManagerCore::Failure) {
        interrupt = true;
        question = m_core->isUninstaller()
            ? tr("Do you want to cancel the uninstallation process?")
            : tr("Do you want to cancel the installation process?");
    } else if (m_core->isUninstaller()) {
        question = tr("Do you want to quit the uninstaller application?");
    } else if (m_core->isUpdater() || m_core->isPackageManager()) {
        question = tr("Do you want to quit the maintenance application?");
    } else {
        question = tr("Do you want to quit the installer application?");
    }

    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
        MessageBoxHandler::bestParentWidget(), QStringLiteral("cancelInstallation"),
        tr("Question"), question, QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (interrupt)
        emit interrupted();
    else
        rejectDialog();
}

// The Cancel button, Escape and closing the visible window all arrive here, so they share the same
// question.
void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    rejectDialog();
}

void PackageManagerGui::rejectDialog()
{
    // Calls the base class by name: the override would ask again and come back here without end.
    QDialog::reject();
    if (d->inPageChange && !isVisible())
        d->rejectedBeforeShown = true;
}

void PackageManagerGui::setVisible(bool visible)
{
    // Enters the first page here instead of leaving that to QWizard::setVisible(), so that a
    // rejection by the page's callback is known before the window appears. An id of -1 means that
    // no page has been entered.
    if (visible && !d->rejectedBeforeShown && currentId() == -1)
        restart();
    if (visible && d->rejectedBeforeShown) {
        d->rejectedBeforeShown = false;
        // Showing now would undo the rejection. The wizard stays hidden and
        // closes once the event loop runs, which ends the application as a
        // closed last window does.
        QMetaObject::invokeMethod(this, [this]() { close(); }, Qt::QueuedConnection);
        return;
    }
    QWizard::setVisible(visible);
}

void PackageManagerGui::showFinishedPage()
{
    qDebug() << "SHOW FINISHED PAGE";
    // With automatic switching off the wizard stays on its page, and Cancel is disabled because
    // the run is already over.
    if (d->autoSwitchPage)
        next();
    else if (QAbstractButton *cancel = button(QWizard::CancelButton))
        cancel->setEnabled(false);
}

void PackageManagerGui::setModified(bool value)
{
    d->modified = value;
}

void PackageManagerGui::removeDynamicPagesOf(QWidget *widget)
{
    // Recognises a page by the widget it wraps, not by name or id. Other pages and null give null.
    const auto wrapping = [widget](QWizardPage *candidate) -> DynamicInstallerPage * {
        auto *dynamic = qobject_cast<DynamicInstallerPage *>(candidate);
        return dynamic && dynamic->widget() == widget ? dynamic : nullptr;
    };
    // Hidden pages too: a hidden copy would come back when its id is shown.
    QList<DynamicInstallerPage *> removed;
    // pageIds() returns a list of its own, so removing pages does not disturb the loop.
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        if (DynamicInstallerPage *dynamic = wrapping(page(id))) {
            removePage(id);
            removed.append(dynamic);
        }
    }
    for (auto it = d->defaultPages.begin(); it != d->defaultPages.end();) {
        if (DynamicInstallerPage *dynamic = wrapping(it.value())) {
            removed.append(dynamic);
            // erase() invalidates the iterator but returns the next one, so this branch must not
            // advance it again.
            it = d->defaultPages.erase(it);
        } else {
            ++it;
        }
    }
    // Taking a page out of the wizard does not delete it, so both script engines have to be told
    // to forget it.
    for (DynamicInstallerPage *dynamic : qAsConst(removed)) {
        m_core->controlScriptEngine()->removeFromGlobalObject(dynamic);
        m_core->componentScriptEngine()->removeFromGlobalObject(dynamic);
    }
}

void PackageManagerGui::wizardPageInsertionRequested(QWidget *widget,
    PackageManagerCore::WizardPage page)
{
    // Comes first, so that asking again for the same widget moves its page instead of giving it a
    // second one.
    removeDynamicPagesOf(widget);
    // Looks downwards for a free id just before the target: for target 40 with 39 taken, the page
    // gets 38. Later insertions for the same target therefore come before earlier ones.
    int pageId = int(page) - 1;
    while (QWizard::page(pageId) != nullptr)
        --pageId;
    setPage(pageId, new DynamicInstallerPage(widget, m_core));
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    removeDynamicPagesOf(widget);
}

void PackageManagerGui::wizardWidgetInsertionRequested(QWidget *widget,
    PackageManagerCore::WizardPage page)
{
    // A request for a page that is hidden or of another class is ignored.
    auto *p = qobject_cast<PackageManagerPage *>(QWizard::page(page));
    if (!p)
        return;
    if (QLayout *layout = p->layout())
        layout->addWidget(widget);
    m_core->controlScriptEngine()->addToGlobalObject(p);
    m_core->componentScriptEngine()->addToGlobalObject(p);
}

void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    // Detaches the widget from its page without deleting it; the widget must not be null.
    widget->setParent(nullptr);
    m_core->controlScriptEngine()->removeFromGlobalObject(widget);
    m_core->componentScriptEngine()->removeFromGlobalObject(widget);
}

void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int p)
{
    // take() moves the page back, so an id is either in the wizard or in defaultPages. Showing a
    // visible page or hiding a hidden one changes nothing.
    if (visible && page(p) == nullptr) {
        if (QWizardPage *kept = d->defaultPages.take(p))
            setPage(p, kept);
    } else if (!visible && page(p) != nullptr) {
        // Stored before removal, since page(p) is null afterwards.
        d->defaultPages.insert(p, page(p));
        removePage(p);
    }
}

void PackageManagerGui::setValidatorForCustomPageRequested(Component *component,
    const QString &name, const QString &callbackName)
{
    // The callback name is stored even if no page matches the name. The first matching page gets
    // the component, which it needs for calling back on validation.
    component->validatorCallbackName = callbackName;
    const QString dynamicName = QLatin1String(WizardNames::DynamicPagePrefix) + name;
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *p = qobject_cast<PackageManagerPage *>(page(id));
        if (p && p->objectName() == dynamicName) {
            p->setValidatePageComponent(component);
            return;
        }
    }
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->autoSwitchPage = request;
}

void PackageManagerGui::onLanguageChanged()
{
    fillDefaultButtonTexts(this, &d->defaultButtonText);
}

void PackageManagerGui::customButtonClicked(int which)
{
    // The other custom buttons are not handled here.
    if (which == QWizard::CustomButton1 && d->showSettingsButton)
        emit settingsButtonClicked();
}

void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    // Refuses to go on when the settings demand a local binary and the core does not report one.
    // The rejection follows once the box is answered.
    if (m_core->settings().dependsOnLocalInstallerBinary() && !m_core->localInstallerBinaryUsed()) {
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
            QStringLiteral("Installer_Needs_To_Be_Local_Error"), tr("Error"),
            tr("It is not possible to install from network location.\n"
               "Please copy the installer to a local drive"), QMessageBox::Ok);
        rejectWithoutPrompt();
    }
}

void PackageManagerGui::currentPageChanged(int newId)
{
    // Null if that page has since been removed or is of another class; leaving() is skipped then.
    if (auto *oldPage = qobject_cast<PackageManagerPage *>(page(d->currentId))) {
        oldPage->leaving();
        emit oldPage->left();
    }
    d->currentId = newId;
    if (auto *newPage = qobject_cast<PackageManagerPage *>(page(newId))) {
        // The page prepares itself first, then listeners hear of it, and the script's callback
        // comes last, so it finds a filled page.
        newPage->entering();
        emit newPage->entered();
        // The callback may turn the page itself and so re-enter this function. Restoring the saved
        // value keeps the flag true for the outer call: false becomes true, the inner call saves
        // and restores true, and the outer one ends with false.
        const bool outer = d->inPageChange;
        d->inPageChange = true;
        callControlScriptMethod(WizardNames::callbackName(newPage->objectName()));
        d->inPageChange = outer;
    }
}

bool PackageManagerGui::event(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        emit languageChanged();
    return QWizard::event(event);
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; they must not reset the sizes.
    if (!event->spontaneous()) {
        const QList<int> ids = pageIds();
        for (const int id : ids) {
            if (page(id)->subTitle().isEmpty()
                && (wizardStyle() == QWizard::ClassicStyle || wizardStyle() == QWizard::ModernStyle)) {
                // An empty subtitle would collapse the header.
                page(id)->setSubTitle(QLatin1String(" "));
            }
        }
        // The size at showing becomes the minimum, and a larger configured default just enlarges
        // the window: 600 wide with a default of 700 opens at 700 and can be shrunk back to 600.
        setMinimumSize(size());
        const Settings settings = m_core->settings();
        if (minimumWidth() < settings.wizardDefaultWidth())
            resize(settings.wizardDefaultWidth(), height());
        if (minimumHeight() < settings.wizardDefaultHeight())
            resize(width(), settings.wizardDefaultHeight());
    }
    QWizard::showEvent(event);
    // Queued, so that the error box opens after this event has been handled and not from inside
    // it.
    QMetaObject::invokeMethod(this, &PackageManagerGui::dependsOnLocalInstallerBinary,
        Qt::QueuedConnection);
}

} // namespace Varnix
