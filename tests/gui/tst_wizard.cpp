/*
 * Runs the installer's wizard with a small set of pages and checks how pages, scripts, buttons and
 * the core act on one another. A test wizard puts real and counting pages under the ids of the
 * core and makes them known to both script engines. Tests then set values on the core, walk
 * through the pages with next() or a control script, and look at the page, the signals and the
 * core's status. A new core is made for each test run, and questions answer themselves so that
 * none waits for a person. Values that a page reads on entry have to be set before that page is
 * reached.
 */
#include "gui/finishedpage.h"
#include "gui/packagemanagergui.h"
#include "gui/packagemanagerpage.h"
#include "gui/pathpolicy.h"
#include "gui/tabcontroller.h"
#include "gui/targetdirectorypage.h"
#include "gui/wizardnames.h"

#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "foundation/errors.h"
#include "gui/messageboxhandler.h"

#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

using namespace Varnix;

namespace {

// Stands in for a page whose content doesn't matter and counts how often it is entered and left.
class PlainPage : public PackageManagerPage
{
public:
    PlainPage(PackageManagerCore *core, const QString &name)
        : PackageManagerPage(core)
    {
        // The object name ties the page to the scripts: the control script's callback is looked up
        // as this name followed by "Callback", and pageByObjectName() searches for it too.
        setObjectName(name);
    }

    int enterings = 0;
    int leavings = 0;

protected:
    // The counters show that the wizard calls these hooks; pageChangesRunHooksAndCallbacks()
    // expects one call of both for the introduction page.
    void entering() override { ++enterings; }
    void leaving() override { ++leavings; }
};

// Tells the wizard that work on this page can be interrupted. cancelQuestions() needs this to tell
// an interruption from a plain close.
class InterruptiblePage : public PlainPage
{
public:
    using PlainPage::PlainPage;
    bool isInterruptible() const override { return true; }
};

// The fixed pages that matter here, under their real ids and names.
class TestGui : public PackageManagerGui
{
public:
    explicit TestGui(PackageManagerCore *core)
        : PackageManagerGui(core)
    {
        // setPage() hands the page to the wizard, which becomes its parent and deletes it. The
        // member pointers are there for the tests' convenience and own nothing.
        setPage(PackageManagerCore::Introduction,
            intro = new PlainPage(core, WizardNames::IntroductionPage));
        setPage(PackageManagerCore::TargetDirectory, target = new TargetDirectoryPage(core));
        setPage(PackageManagerCore::StartMenuSelection, startMenu = new StartMenuDirectoryPage(core));
        setPage(PackageManagerCore::PerformInstallation,
            perform = new InterruptiblePage(core, WizardNames::PerformInstallationPage));
        setPage(PackageManagerCore::InstallationFinished,
            finished = new FinishedPage(core));
        // Has to come after the setPage() calls, since pageIds() lists the pages set so far. Both
        // engines get the pages, so control scripts and component scripts can reach them by name.
        for (const int id : pageIds()) {
            core->controlScriptEngine()->addToGlobalObject(page(id));
            core->componentScriptEngine()->addToGlobalObject(page(id));
        }
    }

    PlainPage *intro;
    TargetDirectoryPage *target;
    StartMenuDirectoryPage *startMenu;
    InterruptiblePage *perform;
    FinishedPage *finished;
};

// Returns the path, or an empty string if the file can't be opened or not all bytes were accepted.
// The file is closed when the QFile goes out of scope, so its content is on disk for the caller.
// An existing file is overwritten.
QString writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

} // namespace

class tst_Wizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<PackageManagerCore> m_core;
    // Shared by the tests of this class and kept until the test object goes, whereas the core is
    // replaced for each run. Tests that need a clean folder make their own.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // The names return in later checks: "Corvid" in the start menu folder and the finished
        // page's texts, "maintain" as the file that targetValidation() puts into the target
        // folder.
        QVERIFY(VnxTest::registerInstallerConfig("<Name>Corvid</Name><Version>1.0</Version>"
            "<Title>Corvid Title</Title><MaintenanceToolName>maintain</MaintenanceToolName>"));
    }

    // Qt Test calls this before each data row, not just once per function, so no values or status
    // carry over from one row to the next.
    void init()
    {
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
        // Questions without a preset answer are rejected instead of opening a box that would block
        // the run. Single tests override this with an answer for a named question.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
    }

    void cleanup()
    {
        // Wizards that live on the stack of a test function are gone by now, so the core they
        // point to is destroyed after them.
        m_core.reset();
    }

    // Walks the wizard by control script alone, from the introduction to the installation page.
    // The callbacks leave a trail in the core's value "calls", which shows that they ran and in
    // which order.
    void pageChangesRunHooksAndCallbacks()
    {
        // The core starts with this folder, and the target page's callback types the same path
        // with "/sub" added. The value checked at the end therefore shows that the page stored
        // what was typed.
        const QString target = m_dir.filePath("target");
        m_core->setValue("TargetDir", target);
        // Each callback notes its name and moves on, as a user's script does.
        const QString script = writeFile(m_dir.filePath("control.qs"),
            "function Controller() { installer.setValue('calls', ''); }\n"
            "function note(name) { installer.setValue('calls', installer.value('calls') + name + ';'); }\n"
            "Controller.prototype.IntroductionPageCallback = function() {"
            "  note('intro'); gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.TargetDirectoryPageCallback = function() {"
            "  note('target'); gui.currentPageWidget().TargetDirectoryLineEdit.text = '"
            + target.toUtf8() + "/sub';"
            "  gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.StartMenuDirectoryPageCallback = function() {"
            "  note('startmenu'); gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.PerformInstallationPageCallback = function() {"
            "  note('perform'); throw new Error('broken callback'); }\n");
        // An empty path means that the script couldn't be written; loading it would then fail for
        // a reason that has nothing to do with the wizard.
        QVERIFY(!script.isEmpty());

        TestGui gui(m_core.get());
        gui.loadControlScript(script);
        QCOMPARE(m_core->guiObject(), &gui);
        QSignalSpy entered(gui.target, &PackageManagerPage::entered);
        QSignalSpy left(gui.target, &PackageManagerPage::left);

        // The last callback throws on purpose. The expected message must be announced before it is
        // logged, and the test fails if it does not come, so this also checks that the error is
        // reported.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("broken callback"));
        gui.show();
        // Runs the event loop until the callbacks have clicked their way to this page, or the time
        // is up.
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::PerformInstallation));
        // "perform;" is in the list because that callback notes its name before it throws. The
        // exception does not take the wizard off the page.
        QCOMPARE(m_core->value("calls"), QString("intro;target;startmenu;perform;"));
        QCOMPARE(gui.intro->enterings, 1);
        QCOMPARE(gui.intro->leavings, 1);
        QCOMPARE(entered.count(), 1);
        QCOMPARE(left.count(), 1);
        QCOMPARE(m_core->value("TargetDir"), target + "/sub");
        // No folder was chosen, so the page proposes the product name below the user's start menu
        // path.
        QCOMPARE(m_core->value("StartMenuDir"),
            m_core->value("UserStartMenuProgramsPath") + "/Corvid");

        // No callback for the finished page: logged, nothing else.
        QTest::ignoreMessage(QtDebugMsg, "Control script callback \"FinishedPageCallback\" does not exist.");
        // The step after the broken callback is made by hand: the wizard must still be able to go
        // on.
        gui.next();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::InstallationFinished));
    }

    // A value from the command line or a script, shown as the page will
    // read it back: trimmed, then made absolute.
    void targetValueIsShownAsAbsoluteFolder_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("absolute") << "/opt/corvid" << "/opt/corvid";
        QTest::newRow("trailing slash") << "/opt/corvid/" << "/opt/corvid";
        QTest::newRow("blanks around") << "  /opt/corvid \t" << "/opt/corvid";
        // The expected path is worked out from the current folder when the rows are made, so the
        // test does not depend on where it is started.
        QTest::newRow("relative") << "corvid" << QDir::current().absoluteFilePath("corvid");
    }

    void targetValueIsShownAsAbsoluteFolder()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        // Set before the wizard starts, because the target page takes its text from the core when
        // it is entered.
        m_core->setValue("TargetDir", value);
        TestGui gui(m_core.get());
        gui.show();
        // One step from the introduction page leads to the target page, as the test wizard has no
        // other page between them.
        gui.next();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(gui.target->targetDir(), shown);
    }

    void unloadableControlScriptThrows()
    {
        TestGui gui(m_core.get());
        // The file is not created by any test, so loading has to end in an Error and not in a
        // wizard that silently runs without its script.
        QVERIFY_EXCEPTION_THROWN(gui.loadControlScript(m_dir.filePath("missing.qs")), Error);
    }

    // Collects the lookups scripts use, with their answer for something unknown: a null page or a
    // warning, not a crash.
    void lookupsAndButtons()
    {
        TestGui gui(m_core.get());
        QCOMPARE(gui.pageByObjectName(WizardNames::TargetDirectoryPage), gui.target);
        QTest::ignoreMessage(QtWarningMsg, "No page found for object name \"Nothing\"");
        QCOMPARE(gui.pageByObjectName("Nothing"), nullptr);
        QCOMPARE(gui.pageById(PackageManagerCore::StartMenuSelection), gui.startMenu);
        QCOMPARE(gui.defaultButtonText(QWizard::NextButton), gui.buttonText(QWizard::NextButton));
        // Custom buttons have no default text, so the answer is an empty string.
        QCOMPARE(gui.defaultButtonText(QWizard::CustomButton1), QString());

        QTest::ignoreMessage(QtWarningMsg, "Button with type:  \"QWizard::Stretch\" not found!");
        // Stretch is a layout item in QWizard's list of buttons and has no button widget. The
        // click is expected to do nothing but log the warning.
        gui.clickButton(QWizard::Stretch, 0);
        QTest::ignoreMessage(QtWarningMsg, "Button with type:  \"unknown button\" not found!");
        QVERIFY(!gui.isButtonEnabled(42));

        // Hidden, custom button 1 exists and is clicked, but is no settings button.
        QSignalSpy settings(&gui, &PackageManagerGui::settingsButtonClicked);
        gui.clickButton(QWizard::CustomButton1, 0);
        // Gives a click that is carried out later the time to arrive. A check right away would
        // find a count of 0 even if the signal were still to come.
        QTest::qWait(20);
        QCOMPARE(settings.count(), 0);
        gui.showSettingsButton(true);
        QVERIFY(gui.testOption(QWizard::HaveCustomButton1));
        gui.clickButton(QWizard::CustomButton1, 0);
        // The same button, now shown as the settings button, sends the signal. The count goes from
        // 0 to 1, so the earlier click has added nothing in between.
        QTRY_COMPARE(settings.count(), 1);
    }

    // The first two rows answer No and still expect the wizard to close, which shows that no
    // question is asked there. On the target page the answer decides. On the installation page a
    // Yes interrupts while the status is Running, but closes the wizard once the run has failed.
    void cancelQuestions_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("interrupted");
        QTest::addColumn<bool>("closed");

        const int running = PackageManagerCore::Running;
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        QTest::newRow("introduction-closes-at-once")
            << int(PackageManagerCore::Introduction) << running << no << false << true;
        QTest::newRow("finished-closes-at-once")
            << int(PackageManagerCore::InstallationFinished) << running << no << false << true;
        QTest::newRow("target-no-stays")
            << int(PackageManagerCore::TargetDirectory) << running << no << false << false;
        QTest::newRow("target-yes-closes")
            << int(PackageManagerCore::TargetDirectory) << running << yes << false << true;
        QTest::newRow("running-yes-interrupts")
            << int(PackageManagerCore::PerformInstallation) << running << yes << true << false;
        QTest::newRow("failed-run-yes-closes")
            << int(PackageManagerCore::PerformInstallation) << int(PackageManagerCore::Failure)
            << yes << false << true;
    }

    // An interruption and a close are told apart by two signals: interrupted() leaves the wizard
    // open, rejected() ends it.
    void cancelQuestions()
    {
        QFETCH(int, page);
        QFETCH(int, status);
        QFETCH(int, answer);
        QFETCH(bool, interrupted);
        QFETCH(bool, closed);

        TestGui gui(m_core.get());
        gui.show();
        // Goes page by page, so the pages on the way are entered and left as usual. The page asked
        // for must lie on the path that next() takes.
        while (gui.currentId() != page)
            gui.next();
        // Set when the page has been reached, right before reject(), so that it is the status the
        // decision is based on.
        m_core->setStatus(status);
        // An answer other than the preset shows whether the question came.
        MessageBoxHandler::instance()->setAutomaticAnswer("cancelInstallation",
            QMessageBox::StandardButton(answer));
        QSignalSpy interruptSpy(&gui, &PackageManagerGui::interrupted);
        QSignalSpy rejected(&gui, &QDialog::rejected);
        gui.reject();
        QCOMPARE(interruptSpy.count(), interrupted ? 1 : 0);
        QCOMPARE(rejected.count(), closed ? 1 : 0);
        // A closed wizard leaves the core as Canceled, also where the status was Failure before.
        if (closed)
            QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
    }

    // The first page is entered by restart(), before the controller shows
    // the wizard: a rejection from its callback must still end the wizard.
    void rejectedFromTheFirstCallback_data()
    {
        // Four calls a script can use to end the wizard. Each of them must give the same result,
        // from the very first page.
        QTest::addColumn<QByteArray>("call");
        QTest::newRow("rejectWithoutPrompt") << QByteArray("gui.rejectWithoutPrompt();");
        QTest::newRow("cancelButtonClicked") << QByteArray("gui.cancelButtonClicked();");
        QTest::newRow("reject") << QByteArray("gui.reject();");
        QTest::newRow("clicked Cancel") << QByteArray("gui.clickButton(buttons.CancelButton);");
    }

    void rejectedFromTheFirstCallback()
    {
        QFETCH(QByteArray, call);
        // The call from the data row becomes the whole body of the callback for the first page.
        const QString script = writeFile(m_dir.filePath("reject.qs"),
            "function Controller() {}\n"
            "Controller.prototype.IntroductionPageCallback = function() { " + call + " }\n");
        QVERIFY(!script.isEmpty());
        TabController controller;
        // The controller needs the core, the script path and the wizard before init(), which
        // starts the script and with it the callback.
        controller.setManager(m_core.get());
        controller.setControlScript(script);
        auto *gui = new TestGui(m_core.get());
        controller.setGui(gui);
        // Connected before init(), since the rejection may already happen inside it.
        QSignalSpy rejected(gui, &QDialog::rejected);
        // The rejection by the script is not an error of the start: init() still has to return 0.
        QCOMPARE(controller.init(), 0);
        // As in the program: the application's loop runs after init() and
        // ends when the wizard, its last window, closes.
        QTimer guard;
        // If the wizard fails to close, the loop would run on. After 30000 ms, half a minute, the
        // guard ends it with code 1, and the comparison with 0 below fails instead of hanging.
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, []() { QCoreApplication::exit(1); });
        guard.start(30000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!gui->isVisible());
        // Exactly one signal: a rejection put off until the wizard is shown must not be sent a
        // second time.
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
    }

    // Takes one form through its whole life as a page: inserted, inserted again elsewhere, read
    // and written by scripts, renamed and removed.
    void dynamicPages()
    {
        TestGui gui(m_core.get());
        auto *form = new QWidget;
        form->setObjectName("LicenseForm");
        form->setWindowTitle("Form title");
        auto *second = new QWidget;
        second->setObjectName("OtherForm");
        // Ids are given from the top of a block downwards. The first form for this place gets
        // 0x1FFF and the second 0x1FFE; for the start menu page the block begins at 0x4FFF.
        gui.wizardPageInsertionRequested(form, PackageManagerCore::TargetDirectory);
        gui.wizardPageInsertionRequested(second, PackageManagerCore::TargetDirectory);
        QCOMPARE(gui.page(0x1FFF)->objectName(), QString("DynamicLicenseForm"));
        QCOMPARE(gui.page(0x1FFE)->objectName(), QString("DynamicOtherForm"));
        QCOMPARE(gui.pageWidgetByObjectName("DynamicLicenseForm"), form);

        // Again: the old page goes first, the new one takes the free id.
        gui.wizardPageInsertionRequested(form, PackageManagerCore::StartMenuSelection);
        QVERIFY(!gui.page(0x1FFF));
        QCOMPARE(gui.page(0x4FFF)->objectName(), QString("DynamicLicenseForm"));
        // The cast succeeds just for a page made from a form, and gives access to the state that
        // scripts change.
        auto *page = qobject_cast<DynamicInstallerPage *>(gui.page(0x4FFF));
        QVERIFY(page->title().contains("Form title"));

        // Scripts read and write the page's state on the form itself.
        ScriptEngine *engine = m_core->componentScriptEngine();
        // A new page counts as complete until a script says otherwise.
        QVERIFY(engine->evaluate("LicenseForm.complete").toBool());
        // The signal matters as much as the value: QWizard updates its buttons on
        // completeChanged(), not by asking again and again.
        QSignalSpy completeChanged(page, &QWizardPage::completeChanged);
        engine->evaluate("LicenseForm.complete = false");
        QVERIFY(!page->isComplete());
        QVERIFY(!completeChanged.isEmpty());
        // The value was written in the component engine and is read in the control engine. Both
        // must see the same form, not a copy of it.
        QVERIFY(!m_core->controlScriptEngine()->evaluate("LicenseForm.complete").toBool());
        engine->evaluate("LicenseForm.final = true; LicenseForm.commit = true");
        QVERIFY(page->isFinalPage());
        QVERIFY(page->isCommitPage());
        // The page's own name gives the same state as the form's name, so scripts may use either
        // of them.
        QVERIFY(engine->evaluate("DynamicLicenseForm.final").toBool());

        // The page has to follow later changes of the form's window title, not just take it over
        // when it is made.
        form->setWindowTitle("Renamed");
        QVERIFY(page->title().contains("Renamed"));

        gui.wizardPageRemovalRequested(form);
        QVERIFY(!gui.page(0x4FFF));
        // Once the page is gone, its name must be gone from the engine as well, or scripts would
        // hold on to a page that no longer exists.
        QVERIFY(engine->evaluate("typeof DynamicLicenseForm").toString() == "undefined");
    }

    // A page that was hidden is one of the form's pages all the same.
    void hiddenDynamicPages_data()
    {
        QTest::addColumn<bool>("insertAgain"); // else removed
        QTest::newRow("removed") << false;
        QTest::newRow("inserted again") << true;
    }

    // Hides a form's page, then removes the form or inserts it again, and asks for the hidden id
    // to be shown. A removed form must not come back, and one inserted again must not end up with
    // two pages.
    void hiddenDynamicPages()
    {
        QFETCH(bool, insertAgain);
        TestGui gui(m_core.get());
        auto *form = new QWidget;
        form->setObjectName("Form");
        gui.wizardPageInsertionRequested(form, PackageManagerCore::TargetDirectory);
        // Hiding takes the page out of the wizard, so a lookup by id finds nothing. Removing and
        // inserting must therefore also deal with pages set aside this way.
        gui.wizardPageVisibilityChangeRequested(false, 0x1FFF);
        QVERIFY(!gui.page(0x1FFF));
        if (insertAgain)
            gui.wizardPageInsertionRequested(form, PackageManagerCore::TargetDirectory);
        else
            gui.wizardPageRemovalRequested(form);

        // This would bring back the old page if it were still kept. After a new insertion the id
        // is in use already, and the call must change nothing.
        gui.wizardPageVisibilityChangeRequested(true, 0x1FFF);
        int pages = 0;
        for (const int id : gui.pageIds()) {
            auto *dynamic = qobject_cast<DynamicInstallerPage *>(gui.page(id));
            // Counts by the form a page holds and not by id, so a second page for the same form
            // would be found under whatever id it has.
            pages += dynamic && dynamic->widget() == form ? 1 : 0;
        }
        QCOMPARE(pages, insertAgain ? 1 : 0);
        QCOMPARE(m_core->componentScriptEngine()->evaluate("typeof DynamicForm").toString(),
            QString(insertAgain ? "object" : "undefined"));
    }

    // Long subtitles show in full at the wizard's default size.
    void subTitlesWrapInFull_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("subTitle"); // set while shown; empty: the page's own
        QTest::newRow("start menu page") << int(PackageManagerCore::StartMenuSelection) << QString();
        // The sentence has 32 characters with its closing blank, so twelve of them give 384,
        // enough to wrap over several lines.
        QTest::newRow("five lines set while shown") << int(PackageManagerCore::TargetDirectory)
            << QString("A subtitle that goes on and on. ").repeated(12);
    }

    void subTitlesWrapInFull()
    {
        QFETCH(int, page);
        QFETCH(QString, subTitle);
        TestGui gui(m_core.get());
        // Opens the wizard right on the page under test, without passing through those before it.
        gui.setStartId(page);
        gui.show();
        QTRY_COMPARE(gui.currentId(), page);
        if (!subTitle.isEmpty()) {
            // Lets the wizard finish its first layout, so that the new subtitle changes a header
            // already on screen. This is a different path from a subtitle that is there at the
            // start.
            QTest::qWait(50);
            gui.currentPage()->setSubTitle(subTitle);
        }
        // QWizard does not give access to the label of its header, so it is found by its text.
        // Hidden labels and those inside the page are skipped, since they could carry the same
        // text. The search runs anew on each call, so no pointer is kept across a new layout.
        const auto label = [&gui]() -> QLabel * {
            for (QLabel *candidate : gui.findChildren<QLabel *>()) {
                if (candidate->text() == gui.currentPage()->subTitle() && candidate->isVisible()
                        && !gui.currentPage()->isAncestorOf(candidate)) {
                    return candidate;
                }
            }
            return nullptr;
        };
        QTRY_VERIFY(label());
        // The label must be at least as high as its wrapped text needs at the present width. The
        // layout may settle later, hence the repeated check; the message shows both heights.
        QTRY_VERIFY2(label()->height() >= label()->heightForWidth(label()->width()),
            qPrintable(QString("%1 of %2").arg(label()->height())
                .arg(label()->heightForWidth(label()->width()))));
        // Makes sure that the text takes more than two lines. With a short one the check above
        // would pass without showing anything.
        QVERIFY(label()->heightForWidth(label()->width()) > 2 * label()->fontMetrics().height());
        QWidget *header = label()->parentWidget();
        // A label that is high enough could still reach beyond its parent and be cut off there.
        QVERIFY(header->rect().contains(label()->geometry()));
    }

    // Links the two halves: a script sets the form's state, and the wizard's Next button has to
    // follow at once while the page is shown.
    void dynamicPageCompletenessDrivesNext()
    {
        TestGui gui(m_core.get());
        auto *form = new QWidget;
        form->setObjectName("Form");
        gui.wizardPageInsertionRequested(form, PackageManagerCore::TargetDirectory);
        gui.show();
        gui.next();
        // The form was inserted for the target page and comes ahead of it, so the first step from
        // the introduction leads here.
        QCOMPARE(gui.currentId(), 0x1FFF);
        QVERIFY(gui.button(QWizard::NextButton)->isEnabled());
        m_core->controlScriptEngine()->evaluate("Form.complete = false");
        QVERIFY(!gui.button(QWizard::NextButton)->isEnabled());
        m_core->controlScriptEngine()->evaluate("Form.complete = true");
        QVERIFY(gui.button(QWizard::NextButton)->isEnabled());
    }

    void hostileFormNameIsNoScript()
    {
        TestGui gui(m_core.get());
        auto *form = new QWidget;
        // Evaluated as script text, this object name would set the value "owned". The value has to
        // stay empty, while the page is still inserted.
        form->setObjectName("x;installer.setValue('owned','yes');//");
        gui.wizardPageInsertionRequested(form, PackageManagerCore::TargetDirectory);
        QCOMPARE(m_core->value("owned"), QString());
        QVERIFY(gui.page(0x1FFF));
    }

    void pageVisibility()
    {
        TestGui gui(m_core.get());
        // Kept to compare later: showing the page again must bring back the same object with its
        // state, not a new one.
        QWizardPage *startMenu = gui.page(PackageManagerCore::StartMenuSelection);
        gui.wizardPageVisibilityChangeRequested(false, PackageManagerCore::StartMenuSelection);
        QVERIFY(!gui.page(PackageManagerCore::StartMenuSelection));
        // Hiding twice is deliberate. Requests are not counted, so a single request to show is
        // enough to bring the page back.
        gui.wizardPageVisibilityChangeRequested(false, PackageManagerCore::StartMenuSelection);
        gui.wizardPageVisibilityChangeRequested(true, PackageManagerCore::StartMenuSelection);
        QCOMPARE(gui.page(PackageManagerCore::StartMenuSelection), startMenu);
        // No page was hidden under this id, so there is nothing to show and no page may appear.
        gui.wizardPageVisibilityChangeRequested(true, 0x7777);
        QVERIFY(!gui.page(0x7777));
    }

    // Puts a single widget on an existing page, in contrast to a form that becomes a page of its
    // own. Scripts then reach it as a member of that page.
    void widgetInsertion()
    {
        TestGui gui(m_core.get());
        auto *extra = new QWidget;
        extra->setObjectName("ExtraWidget");
        gui.wizardWidgetInsertionRequested(extra, PackageManagerCore::TargetDirectory);
        QCOMPARE(extra->parentWidget(), gui.target);
        QVERIFY(m_core->controlScriptEngine()->evaluate(
            "TargetDirectoryPage.ExtraWidget !== undefined").toBool());
        gui.wizardWidgetRemovalRequested(extra);
        // Removal leaves the widget without a parent. Nothing else deletes it from here on, so the
        // test does.
        QCOMPARE(extra->parentWidget(), nullptr);
        delete extra;
    }

    // Where the folder holds something and the question is asked, the preset No makes the page
    // refuse. The column "accepted" thus also tells whether the question came up: a missing or
    // empty folder passes without one.
    void targetValidation_data()
    {
        QTest::addColumn<QString>("layout");   // what the folder holds
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<bool>("accepted");    // the question is answered No

        QTest::newRow("missing") << "missing" << "true" << true;
        QTest::newRow("empty") << "" << "true" << true;
        QTest::newRow("hidden-file-counts") << ".hidden" << "true" << false;
        QTest::newRow("sub-folder-counts") << "sub/" << "true" << false;
        QTest::newRow("not-removed-not-asked") << "file" << "false" << true;
        // The file bears the name set as MaintenanceToolName in initTestCase(). An existing
        // installation is asked about even if the target folder is not to be removed, unlike the
        // ordinary file in the row above.
        QTest::newRow("maintenance-tool-always-asks") << "maintain" << "false" << false;
        // A plain file stands where the folder should be, so the path can't serve as a target.
        QTest::newRow("file-as-target") << "is-a-file" << "true" << false;
    }

    void targetValidation()
    {
        QFETCH(QString, layout);
        QFETCH(QString, removeTargetDir);
        QFETCH(bool, accepted);

        QTemporaryDir dir;
        QString target = dir.filePath("target");
        // Builds what the data row describes: a file in place of the folder, nothing for
        // "missing", or a folder. In the folder, a name ending in a slash becomes a sub-folder, an
        // empty one leaves it empty, and other names become a file.
        if (layout == "is-a-file") {
            QVERIFY(!writeFile(target, "x").isEmpty());
        } else if (layout != "missing") {
            QVERIFY(QDir().mkpath(target));
            if (layout.endsWith('/'))
                QVERIFY(QDir(target).mkpath(layout));
            else if (!layout.isEmpty())
                QVERIFY(!writeFile(target + '/' + layout, "x").isEmpty());
        }
        m_core->setValue("RemoveTargetDir", removeTargetDir);
        MessageBoxHandler::instance()->setAutomaticAnswer("OverwriteTargetDirectory",
            QMessageBox::No);
        TestGui gui(m_core.get());
        gui.show();
        gui.next();
        // Set after the page has been entered; entering it fills the field from the core and would
        // replace an earlier text.
        gui.target->setTargetDir(target);
        // Called directly instead of through next(), so the answer is seen by itself and the
        // wizard stays on the page.
        QCOMPARE(gui.target->validatePage(), accepted);
    }

    void finishedPage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("checked");   // the run-program box, when shown
        QTest::addColumn<bool>("started");

        QTest::newRow("success-runs") << int(PackageManagerCore::Success) << true << true;
        QTest::newRow("success-unchecked") << int(PackageManagerCore::Success) << false << false;
        // The box is hidden after a failure, so the column "checked" has no effect in this row.
        QTest::newRow("failure-never-runs") << int(PackageManagerCore::Failure) << true << false;
    }

    void finishedPage()
    {
        QFETCH(int, status);
        QFETCH(bool, checked);
        QFETCH(bool, started);

        QTemporaryDir dir;
        const QString marker = dir.filePath("ran");
        // The arguments refer to this value as "@Marker@", which is replaced by the path when the
        // program is run. The command becomes touch with the path of "ran", and the file it makes
        // is the proof that the program was started.
        m_core->setValue("Marker", marker);
        m_core->setValue("RunProgram", "/usr/bin/touch");
        m_core->setValue("RunProgramArguments", "@Marker@");
        TestGui gui(m_core.get());
        gui.show();
        while (gui.currentId() != PackageManagerCore::PerformInstallation)
            gui.next();
        // Has to be set before next(): the finished page chooses its texts and shows or hides the
        // box when it is entered.
        m_core->setStatus(status);
        gui.next();
        auto *runIt = gui.finished->findChild<QCheckBox *>(WizardNames::RunItCheckBox);
        // isVisibleTo() tells whether the box would be shown with its page, whatever the state of
        // the window around it.
        QCOMPARE(runIt->isVisibleTo(gui.finished), status == PackageManagerCore::Success);
        if (status == PackageManagerCore::Success)
            QCOMPARE(runIt->text(), QString("Run Corvid now."));
        else
            QVERIFY(gui.finished->title().contains("The Corvid Wizard failed."));
        if (runIt->isVisibleTo(gui.finished))
            runIt->setChecked(checked);
        // Nothing is left to cancel after an installation. In maintenanceFinishIsNoCancel() this
        // button stays and takes another role.
        QVERIFY(!gui.button(QWizard::CancelButton)->isVisible());

        QSignalSpy finish(&gui, &PackageManagerGui::finishButtonClicked);
        gui.clickButton(QWizard::FinishButton, 0);
        QTRY_COMPARE(finish.count(), 1);
        // The program runs as a process of its own, so its file may appear some time after the
        // signal, and the check is repeated. The other case looks once, after the finish signal
        // has come.
        if (started)
            QTRY_VERIFY(QFileInfo::exists(marker));
        else
            QVERIFY(!QFileInfo::exists(marker));
    }

    // In the maintenance tool the Cancel button serves as the finish button on the last page.
    // Closing the wizard with it must not turn a successful run into a canceled one.
    void maintenanceFinishIsNoCancel()
    {
        // A core of its own, as init() makes one for an installer. It is declared before the
        // wizard and so outlives it.
        PackageManagerCore core(BinaryContent::PackageManagerMarker);
        core.setUpdater();
        // Without an ini file beside it the tool takes its own folder, which
        // is this test's; the wizard gets a folder of its own.
        core.setValue("TargetDir", m_dir.filePath("maintained"));
        TestGui gui(&core);
        gui.show();
        while (gui.currentId() != PackageManagerCore::PerformInstallation)
            gui.next();
        core.setStatus(PackageManagerCore::Success);
        gui.next();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::InstallationFinished));
        QVERIFY(gui.button(QWizard::CancelButton)->isVisible());
        // The button keeps its place but carries the text of Finish.
        QCOMPARE(gui.button(QWizard::CancelButton)->text(),
            gui.defaultButtonText(QWizard::FinishButton));
        QSignalSpy finish(&gui, &PackageManagerGui::finishButtonClicked);
        QSignalSpy rejected(&gui, &QDialog::rejected);
        gui.clickButton(QWizard::FinishButton, 0);
        QTRY_COMPARE(finish.count(), 1);
        // The dialog does end by a rejection, yet the status checked next has to remain Success.
        // This is the difference from cancelQuestions(), where a closed wizard ends up as
        // Canceled.
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(core.status(), int(PackageManagerCore::Success));
    }

    // Warning and Next button have to react to the text itself, without the field losing the focus
    // or the page being left.
    void targetWarningFollowsTyping()
    {
        TestGui gui(m_core.get());
        gui.show();
        gui.next();
        auto *lineEdit = gui.target->findChild<QLineEdit *>(WizardNames::TargetDirectoryLineEdit);
        lineEdit->setText("");
        QVERIFY(!gui.button(QWizard::NextButton)->isEnabled());
        QCOMPARE(gui.target->findChild<QLabel *>(WizardNames::WarningLabel)->text(),
            QString("The installation path cannot be empty, please specify a valid folder."));
        // A usable path must also take the warning away again, not just enable the button.
        lineEdit->setText(m_dir.filePath("ok"));
        QVERIFY(gui.button(QWizard::NextButton)->isEnabled());
        QVERIFY(gui.target->findChild<QLabel *>(WizardNames::WarningLabel)->text().isEmpty());
    }
};

VNX_TEST_MAIN(tst_Wizard)
#include "tst_wizard.moc"
