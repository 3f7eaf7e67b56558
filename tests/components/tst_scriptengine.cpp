/*
 * Runs small scripts through ScriptEngine and compares what they return, throw or change on the
 * C++ side with expected text. A slot ending in _data fills a table, and Qt Test then runs the
 * slot of the same name once for each row, with QFETCH reading the columns. Scripts that must come
 * from a file are written into one shared temporary directory, while short expressions go straight
 * to evaluate(). The helper objects stand at the far end of a script call: one logs wizard
 * requests, one calls back into the engine and one collects opened URLs. The installer
 * configuration is registered once, before the first test that creates a PackageManagerCore.
 */
#include "components/component.h"
#include "components/scriptengine.h"
#include "components/scriptproxies.h"
#include "components/systeminfo.h"
#include "gui/messageboxhandler.h"
#include "remote/adminauthorization.h"
#include "components/wizardinterface.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "foundation/errors.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QSysInfo>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QWidget>

using namespace Varnix;

namespace {

// Stands in for the wizard behind `gui` and records what scripts ask of it.
class RecordingWizard : public QWidget, public WizardInterface
{
    Q_OBJECT
    Q_INTERFACES(Varnix::WizardInterface)

public:
    // Names the page and gives it one named child, so that a script can walk from
    // gui.pageById(0x1000) to TargetLineEdit by property name.
    RecordingWizard()
    {
        page.setObjectName(QStringLiteral("IntroductionPage"));
        // The page owns this object and deletes it. The page itself is a member without a parent,
        // so it goes away with the wizard and is not deleted twice.
        auto *edit = new QObject(&page);
        edit->setObjectName(QStringLiteral("TargetLineEdit"));
    }

    void cancelButtonClicked() override { calls << QStringLiteral("cancelButtonClicked"); }
    void reject() override { calls << QStringLiteral("reject"); }
    void rejectWithoutPrompt() override { calls << QStringLiteral("rejectWithoutPrompt"); }
    void showFinishedPage() override { calls << QStringLiteral("showFinishedPage"); }
    void setModified(bool value) override
    {
        // A bool is formatted as a number here, so setModified(true) is logged as "setModified 1".
        // The expected lists in the tests rely on this form.
        calls << QStringLiteral("setModified %1").arg(value);
    }
    QWidget *pageById(int id) const override
    {
        // The method is const, which makes the member page const as well, while the interface
        // hands out a changeable widget; hence the cast. Other ids give null, which a script's
        // join() turns into empty text.
        return id == PackageManagerCore::Introduction ? const_cast<QWidget *>(&page) : nullptr;
    }
    QWidget *pageByObjectName(const QString &name) const override
    {
        return name == page.objectName() ? const_cast<QWidget *>(&page) : nullptr;
    }
    QWidget *currentPageWidget() const override { return const_cast<QWidget *>(&page); }
    QWidget *pageWidgetByObjectName(const QString &name) const override
    {
        return pageByObjectName(name);
    }
    QString defaultButtonText(int wizardButton) const override
    {
        // The number comes back in the text, so a test can see that the argument arrived: button 4
        // answers "text 4".
        return QStringLiteral("text %1").arg(wizardButton);
    }
    void clickButton(int wizardButton, int delayInMs) override
    {
        // Logs the delay as well, which shows what the engine fills in when a script leaves it
        // out: gui.clickButton(1) must arrive as "clickButton 1 0".
        calls << QStringLiteral("clickButton %1 %2").arg(wizardButton).arg(delayInMs);
    }
    // Answers true for button 1, which differs from the false that gui gives without a wizard. A
    // test can thus tell a forwarded call from a default answer.
    bool isButtonEnabled(int wizardButton) override { return wizardButton == 1; }
    void showSettingsButton(bool show) override
    {
        calls << QStringLiteral("showSettingsButton %1").arg(show);
    }
    void setSettingsButtonEnabled(bool enable) override
    {
        calls << QStringLiteral("setSettingsButtonEnabled %1").arg(enable);
    }

    QWidget page;
    // Holds the requests in the order they came. Tests compare the whole list, so an extra,
    // missing or swapped call fails them.
    QStringList calls;

signals:
    // Scripts connect to signals of the same name on gui, not to these directly.
    // guiForwardsToTheWizard emits finishButtonClicked here and counts what reaches the script.
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();
};

// Lets a hook call back into the application, which calls a hook again.
class Reentry : public QObject
{
    Q_OBJECT

public:
    // The engine is borrowed, not owned, and must outlive the calls made through this object. The
    // tests declare the engine first, so it is destroyed last.
    explicit Reentry(ScriptEngine *engine) : m_engine(engine)
    {
        // addToGlobalObject() uses the object name as the name of the global, and HookScript calls
        // probe.call(), so the two names must stay equal.
        setObjectName(QStringLiteral("probe"));
    }
    // Both are filled by loadHooks() from the same script file. They are separate Component
    // instances, which lets a hook call the same method name on a different context.
    QJSValue context;
    QJSValue otherContext;

public slots:
    // Calls a hook while another one may still be running. The result is turned into text so that
    // the outer hook can return it or append it to its own: a refused or missing hook gives
    // "undefined", one that returned nothing gives "null".
    QString call(const QString &method, bool other = false)
    {
        const QJSValue result = m_engine->callScriptMethod(other ? otherContext : context,
            method);
        return result.isUndefined() ? QStringLiteral("undefined") : result.toString();
    }

private:
    ScriptEngine *m_engine;
};

// Answers every URL that scripts open in the tests, so no desktop program runs.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices finds this slot by its name, "open", given to setUrlHandler(). Renaming it
    // would compile and then record nothing.
    void open(const QUrl &url) { urls.append(url); }
};

// Turns a C++ parameter type name into a script literal the engine can convert, so calls can be
// built from meta-object data. Parameters of type QString and bool, for instance, become 'x' and
// false in the argument list.
QString dummyArgument(const QByteArray &type)
{
    if (type == "QString")
        return QStringLiteral("'x'");
    if (type == "QStringList")
        return QStringLiteral("[]");
    if (type == "bool")
        return QStringLiteral("false");
    if (type == "int" || type == "uint" || type == "qlonglong" || type == "qulonglong")
        return QStringLiteral("0");
    if (type.endsWith('*'))
        return QStringLiteral("null");
    // A type not listed above still gets an argument, so the number of arguments matches the
    // signature.
    return QStringLiteral("undefined");
}

// Writes a script and returns its path, or an empty string if opening or writing failed. An
// existing file of that name is replaced, which lets each row of a table reuse the same name.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    // The file closes as the function returns, which flushes the text to disk before the caller
    // hands the path to the engine.
    return path;
}

const char HookScript[] =
    "function Component() { this.marker = 1; }\n"
    "Component.prototype.returnsNothing = function() {};\n"
    "Component.prototype.returnsValue = function(a) { return a * 2; };\n"
    "Component.prototype.throwsError = function() { throw new Error('boom'); };\n"
    "Component.prototype.throwsString = function() { throw 'plain text'; };\n"
    "Component.prototype.factorial = function(n) {\n"
    "    return n <= 1 ? 1 : n * Component.prototype.factorial(n - 1); };\n"
    "Component.prototype.reenter = function() { return probe.call('reenter'); };\n"
    "Component.prototype.callsOther = function() { return probe.call('returnsNothing'); };\n"
    "Component.prototype.readsThis = function() { return typeof this.marker; };\n"
    "Component.prototype.sameNameElsewhere = function() {\n"
    "    return 'ran:' + probe.call('sameNameElsewhere', true); };\n"
    "var failures = 0;\n"
    "Component.prototype.failsOnce = function() {\n"
    "    if (failures++ == 0) throw 'once'; return 'ok'; };\n"
    "Component.prototype.createOperations = function() { return 'created'; };\n";

} // namespace

// Qt Test runs initTestCase() first and then the other private slots in the order they are
// declared. Apart from the temporary directory and process-wide settings, each test builds its own
// engine.
class tst_ScriptEngine : public QObject
{
    Q_OBJECT

private:
    // Prepares an engine for the hook tests and returns the first context. The probe must stay
    // alive while hooks run, since the scripts reach it through a global.
    QJSValue loadHooks(ScriptEngine &engine, Reentry &probe)
    {
        const QString path = writeScript(m_dir, QStringLiteral("hooks.js"), HookScript);
        engine.addToGlobalObject(&probe);
        // Loading the same file twice gives two contexts with equal method names. Without the
        // second one, a guard keyed by method name alone could not be told from one that also
        // looks at the context.
        probe.context = engine.loadInContext(QStringLiteral("Component"), path);
        probe.otherContext = engine.loadInContext(QStringLiteral("Component"), path);
        return probe.context;
    }

    // Removed with its files when the test object is destroyed. Script names such as load.js are
    // reused, so a file is valid just until the next write under that name.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // If a check fails in here, Qt Test skips the remaining tests instead of letting each one
        // fail for want of a directory or a configuration.
        QVERIFY(m_dir.isValid());
        QVERIFY(VnxTest::registerInstallerConfig("<Name>Corvid</Name><Version>1.0</Version>"));
    }

    void globals_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // Numbers are compared as decimal text. 16384 is 0x4000, the value of QMessageBox::Yes in
        // C++, so scripts can pass it back where the C++ enumeration is expected.
        QTest::newRow("message box Yes") << "QMessageBox.Yes" << "16384";
        QTest::newRow("message box NoButton") << "QMessageBox.NoButton" << "0";
        QTest::newRow("message box last button") << "QMessageBox.RestoreDefaults" << "134217728";
        // FirstButton shares its value with another button in Qt. Reading it through typeof gives
        // "undefined" rather than an error when the name is absent.
        QTest::newRow("message box no aliases") << "typeof QMessageBox.FirstButton" << "undefined";
        QTest::newRow("message box is the handler") << "typeof QMessageBox.question" << "function";
        QTest::newRow("wizard button") << "buttons.NextButton" << "1";
        QTest::newRow("custom button") << "buttons.CustomButton3" << "8";
        // 24576 is 0x6000, in the same numbering that gives the introduction page 0x1000.
        QTest::newRow("page number") << "Varnix.ReadyForInstallation" << "24576";
        QTest::newRow("status number") << "Varnix.ForceUpdate" << "5";
        QTest::newRow("location") << "QDesktopServices.TempLocation" << "7";
        QTest::newRow("last location") << "QDesktopServices.GenericConfigLocation" << "16";
        // AppDataLocation comes directly after GenericConfigLocation in QStandardPaths, so this
        // row pins where the offered list ends.
        QTest::newRow("no later location") << "typeof QDesktopServices.AppDataLocation"
                                           << "undefined";
        // With no translation loaded qsTr() returns its source text, and arg() then replaces %1,
        // giving "a b".
        QTest::newRow("translation") << "qsTr('a %1').arg('b')" << "a b";
        QTest::newRow("system info") << "systemInfo.kernelType" << QSysInfo::kernelType();
        QTest::newRow("pretty name") << "systemInfo.prettyProductName"
                                     << QSysInfo::prettyProductName();
        QTest::newRow("plain wrapper has no finder") << "typeof console.findChild"
                                                     << "undefined";
        QTest::newRow("print is console's log") << "typeof print" << "function";
        QTest::newRow("gui has finders") << "typeof gui.findChild" << "function";
        // The assignments must neither raise an error nor take effect. Had print = 1 or gui = 2
        // replaced the global, its part of the joined text would read "number".
        QTest::newRow("globals stay") << "installer = null; print = 1; gui = 2;"
                                         " typeof installer + typeof print + typeof gui"
                                      << "objectfunctionobject";
    }

    void globals()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        // Each expression must give the same answer with and without a core. The core exists in
        // both rounds, but the engine receives it just in the second.
        for (const bool withCore : {false, true}) {
            PackageManagerCore core(BinaryContent::InstallerMarker);
            ScriptEngine engine(withCore ? &core : nullptr);
            const QJSValue result = engine.evaluate(expression);
            // An error is also a value with text. Checking for it first prints the script's own
            // message rather than a puzzling mismatch.
            QVERIFY2(!result.isError(), qPrintable(result.toString()));
            QCOMPARE(result.toString(), expected);
        }
    }

    void installerWithoutAndWithCore()
    {
        ScriptEngine bare;
        QCOMPARE(bare.evaluate(QStringLiteral("installer.components().length")).toInt(), 0);
        // Without a core the lookup gives undefined, while a core that does not know the name
        // gives null. Scripts that compare with === see the difference.
        QVERIFY(bare.evaluate(QStringLiteral("installer.componentByName('A')")).isUndefined());

        PackageManagerCore core(BinaryContent::InstallerMarker);
        ScriptEngine engine(&core);
        QVERIFY(engine.evaluate(QStringLiteral("installer.componentByName('A')")).isNull());
        // The script writes into the core itself and not into a copy, so C++ code reads the value
        // right after.
        engine.evaluate(QStringLiteral("installer.setValue('Key', 'from script')"));
        QCOMPARE(core.value(QStringLiteral("Key")), QStringLiteral("from script"));
    }

    void installerComponents()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        for (const char *name : {"A", "B"}) {
            core.appendRootComponent(VnxTest::makeComponent(&core,
                { { "Name", QLatin1String(name) }, { "Version", "1.0" } }));
        }
        // The child hangs below A and is not a root component, so it shows up in the list just if
        // installer.components() descends into the tree.
        auto *child = VnxTest::makeComponent(&core, { { "Name", "A.child" } });
        core.componentByName(QStringLiteral("A"))->appendComponent(child);

        ScriptEngine &engine = *core.componentScriptEngine();
        // Collecting before the first lookup checks that components no script has touched yet are
        // still there afterwards.
        engine.collectGarbage();
        // Sorting removes any dependence on the order in which the components are listed.
        QCOMPARE(engine.evaluate(QStringLiteral(
            "installer.components().map(function(c) { return c.name; }).sort().join()"))
                     .toString(), QStringLiteral("A,A.child,B"));
        // A name may carry a version. B has version 1.0, so "B-1.0" finds it and "B-2.0" gives
        // null, although the name part matches.
        QCOMPARE(engine.evaluate(QStringLiteral("installer.componentByName('B-1.0').name"))
                     .toString(), QStringLiteral("B"));
        QVERIFY(engine.evaluate(QStringLiteral("installer.componentByName('B-2.0')")).isNull());
        // The variable kept stays a global in this engine, so the later evaluate() calls use the
        // same script object. The typeof part shows that components get the finder functions too.
        QCOMPARE(engine.evaluate(QStringLiteral(
            "var kept = installer.componentByName('A'); kept.setValue('Seen', 'yes');"
            " typeof kept.findChild")).toString(), QStringLiteral("function"));
        // The value set before this collection must still read back through the old reference, so
        // neither the script object nor the component behind it may be lost.
        engine.collectGarbage();
        QCOMPARE(engine.evaluate(QStringLiteral("kept.value('Seen')")).toString(),
            QStringLiteral("yes"));
    }

    void callScriptMethod_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJSValueList>("arguments");
        QTest::addColumn<QString>("expected"); // "undefined", "null" or the text
        QTest::addColumn<QString>("error");    // part of the error text; empty: none
        // A missing hook answers undefined and an existing one without a return value answers
        // null. Callers can thus tell "not there" from "ran".
        QTest::newRow("missing") << "noSuchHook" << QJSValueList() << "undefined" << "";
        QTest::newRow("returns nothing") << "returnsNothing" << QJSValueList() << "null" << "";
        // The hook doubles its argument, so 21 gives 42.
        QTest::newRow("returns a value") << "returnsValue" << QJSValueList{21} << "42" << "";
        // The number counts lines in the script file, so code the engine puts around the script
        // must not shift it.
        QTest::newRow("throws an Error") << "throwsError" << QJSValueList() << ""
                                         << "Error: boom at line 4";
        QTest::newRow("throws a string") << "throwsString" << QJSValueList() << ""
                                         << "plain text";
        // 5 * 4 * 3 * 2 * 1 is 120. The recursion stays inside the script and never passes through
        // callScriptMethod(), so the guard against nested calls must not stop it.
        QTest::newRow("calls itself") << "factorial" << QJSValueList{5} << "120" << "";
        // The outer call runs and asks probe for the same hook on the same context. That inner
        // call is refused with undefined, which probe returns as text, and the outer hook passes
        // it on.
        QTest::newRow("called from inside itself") << "reenter" << QJSValueList()
                                                   << "undefined" << "";
        QTest::newRow("calls another hook") << "callsOther" << QJSValueList() << "null" << "";
        // The first context adds "ran:" and calls the second, which differs and so runs, adding
        // another "ran:". The second then calls itself, is refused, and "undefined" ends the text.
        QTest::newRow("same name on another context")
            << "sameNameElsewhere" << QJSValueList() << "ran:ran:undefined" << "";
        // The constructor sets marker to 1 on the context. Hooks are called without that object as
        // this, so the marker is not found.
        QTest::newRow("this is the global object") << "readsThis" << QJSValueList()
                                                   << "undefined" << "";
    }

    void callScriptMethod()
    {
        QFETCH(QString, method);
        QFETCH(QJSValueList, arguments);
        QFETCH(QString, expected);
        QFETCH(QString, error);

        ScriptEngine engine;
        Reentry probe(&engine);
        const QJSValue context = loadHooks(engine, probe);
        // A script error reaches C++ as a thrown Error. A row with error text must therefore never
        // get past the call, and a row without one must never reach the catch block.
        try {
            const QJSValue result = engine.callScriptMethod(context, method, arguments);
            QVERIFY2(error.isEmpty(), "the hook did not throw");
            const QString text = result.isUndefined() ? QStringLiteral("undefined")
                : result.isNull() ? QStringLiteral("null") : result.toString();
            QCOMPARE(text, expected);
        } catch (const Error &e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
    }

    void callsLeaveNoTraces()
    {
        ScriptEngine engine;
        Reentry probe(&engine);
        const QJSValue context = loadHooks(engine, probe);

        // A hook that threw can be called again, and runs.
        QVERIFY_EXCEPTION_THROWN(engine.callScriptMethod(context, QStringLiteral("failsOnce")),
            Error);
        // The first call found failures at 0, raised it and threw. This one finds 1 and returns
        // "ok", so the text also proves that the hook body ran again.
        QCOMPARE(engine.callScriptMethod(context, QStringLiteral("failsOnce")).toString(),
            QStringLiteral("ok"));
        // Neither a missing nor a thrown hook whose name starts like another
        // one blocks that one later.
        QVERIFY(engine.callScriptMethod(context,
            QStringLiteral("createOperationsForArchive")).isUndefined());
        QVERIFY_EXCEPTION_THROWN(engine.callScriptMethod(context,
            QStringLiteral("throwsString")), Error);
        QCOMPARE(engine.callScriptMethod(context, QStringLiteral("createOperations")).toString(),
            QStringLiteral("created"));
        // Contexts without a script answer undefined, whatever runs elsewhere.
        QVERIFY(engine.callScriptMethod(QJSValue(), QStringLiteral("createOperations"))
                    .isUndefined());
    }

    void loadInContext_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("error"); // part of the error text; empty: loads
        // Loading calls the constructor, so a row that loads must set x to 1 for the check in
        // loadInContext().
        QTest::newRow("constructor") << QByteArray("function Component() { this.x = 1; }")
                                     << "";
        QTest::newRow("missing constructor")
            << QByteArray("function Controller() {}")
            << "Missing Component constructor. Please check your script.";
        // The file parses, and the error arises while the constructor runs. It must still be
        // reported as a loading error with the line in the file.
        QTest::newRow("error on the third line")
            << QByteArray("function Component() {\n"
                          "    var a = 1;\n"
                          "    undefinedFunction();\n"
                          "}")
            << "ReferenceError: undefinedFunction is not defined at line 3";
        QTest::newRow("syntax error on the second line")
            << QByteArray("function Component() {}\n)(") << "SyntaxError";
        // A thrown string has no error name or line number, so the message holds just the text
        // between the brackets.
        QTest::newRow("thrown string") << QByteArray("throw 'nope';") << "(nope)";
        // Anything the engine appends to the script has to start on a new line. Otherwise the
        // closing comment would swallow it and a valid script would fail to load.
        QTest::newRow("last line a comment without line end")
            << QByteArray("function Component() { this.x = 1; }\n// the end") << "";
        QTest::newRow("last line a comment with line end")
            << QByteArray("function Component() { this.x = 1; }\n// the end\n") << "";
        QTest::newRow("syntax error on the third line of five")
            << QByteArray("function Component() {\n"
                          "    this.x = 1;\n"
                          "    var = 2;\n"
                          "}\n"
                          "// more\n") << "SyntaxError: Expected token `identifier' at line 3";
        QTest::newRow("brace too many on the second line")
            << QByteArray("function Component() {\n    }}\n}\n\n") << "at line 2)";
        // A return is legal inside a function body, so a script wrapped in one could end early
        // here and hide the surplus brace. It must still count as a syntax error.
        QTest::newRow("top-level return then brace too many")
            << QByteArray("function Component() {}\nreturn;\n}\n") << "SyntaxError";
        QTest::newRow("brace left open: the file's end")
            << QByteArray("function Component() {\n    this.x = 1;\n\n") << "at line 4)";
    }

    void loadInContext()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, error);
        ScriptEngine engine;
        const QString path = writeScript(m_dir, QStringLiteral("load.js"), script);
        try {
            // Throws Error on failure, so the checks below it run just for a script that loaded.
            const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path);
            QVERIFY2(error.isEmpty(), "the script loaded");
            QCOMPARE(context.property(QStringLiteral("x")).toInt(), 1);
            // Text that is not a valid identifier parses to the null QUuid, so this catches both a
            // missing Uuid property and a malformed one.
            QVERIFY(QUuid::fromString(context.property(QStringLiteral("Uuid")).toString())
                        != QUuid());
        } catch (const Error &e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            // The fixed part names the file and ends with an opening bracket. The detail compared
            // next follows it, which is why expected texts such as "(nope)" contain that bracket.
            QVERIFY2(e.message().startsWith(
                QStringLiteral("Exception while loading the component script '%1'. (").arg(path)),
                qPrintable(e.message()));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
    }

    void loadInContextInjectionAndClosure()
    {
        ScriptEngine engine;
        QObject component;
        // Quotes, a bracket and a semicolon would break the script if the name were pasted into
        // its source. Passed as an argument, the object arrives unharmed whatever it is called.
        component.setObjectName(QStringLiteral("it's-a \"name\"');"));
        const QString path = writeScript(m_dir, QStringLiteral("injected.js"),
            "var hidden = 1;\n"
            "function Component() { this.name = component.objectName; }");
        // The third argument is code that runs before the script, and the list supplies its
        // arguments array. The constructor can then use component like a local variable.
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path,
            QStringLiteral("var component = arguments[0];"),
            {engine.newQObject(&component)});
        QCOMPARE(context.property(QStringLiteral("name")).toString(), component.objectName());
        // Top-level variables stay private to the loaded script, so two scripts can use the same
        // names without disturbing each other.
        QCOMPARE(engine.evaluate(QStringLiteral("typeof hidden")).toString(),
            QStringLiteral("undefined"));

        try {
            // A file that cannot be opened gives its own message instead of the one for script
            // errors, followed by the reason.
            engine.loadInContext(QStringLiteral("Component"), m_dir.filePath("missing.js"));
            QFAIL("a missing file loaded");
        } catch (const Error &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral(
                "Could not open the requested script file at %1: ")
                    .arg(m_dir.filePath("missing.js"))), qPrintable(e.message()));
        }
    }

    void newQObjectAndGlobals()
    {
        ScriptEngine engine;
        QObject form;
        form.setObjectName(QStringLiteral("Form"));
        // Two levels of named children let the test check that attaching by name goes deeper than
        // the direct children.
        auto *group = new QObject(&form);
        group->setObjectName(QStringLiteral("group"));
        auto *edit = new QObject(group);
        edit->setObjectName(QStringLiteral("lineEdit"));
        // A child called objectName would hide the property of that name. It is left out with a
        // warning, and Form.objectName still reads "Form".
        auto *clash = new QObject(&form);
        clash->setObjectName(QStringLiteral("objectName"));
        new QObject(&form); // nameless: not attached

        // Must be announced before the call that prints it. Qt Test also fails the test if the
        // warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "objectName .*is not reachable")));
        engine.addToGlobalObject(&form);
        QCOMPARE(engine.evaluate(QStringLiteral("Form.group.lineEdit.objectName")).toString(),
            QStringLiteral("lineEdit"));
        QCOMPARE(engine.evaluate(QStringLiteral("Form.objectName")).toString(),
            QStringLiteral("Form"));
        // lineEdit is a grandchild of the form, so findChild() has to search the whole tree below
        // it.
        QCOMPARE(engine.evaluate(QStringLiteral("Form.findChild('lineEdit').objectName"))
                     .toString(), QStringLiteral("lineEdit"));
        QCOMPARE(engine.evaluate(QStringLiteral("Form.group.findChildren('lineEdit').length"))
                     .toInt(), 1);
        // A search without a result gives null, as does wrapping a null pointer, so scripts can
        // test both in the same way.
        QVERIFY(engine.evaluate(QStringLiteral("Form.findChild('none')")).isNull());
        QVERIFY(engine.newQObject(nullptr).isNull());

        QObject nameless;
        // There is no name under which this object could become a global. The call must simply
        // leave the engine usable for the steps that follow.
        engine.addToGlobalObject(&nameless);
        engine.removeFromGlobalObject(&form);
        QCOMPARE(engine.evaluate(QStringLiteral("typeof Form")).toString(),
            QStringLiteral("undefined"));
    }

    void survivesGarbageCollection()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        ScriptEngine &engine = *core.componentScriptEngine();
        QObject form;
        form.setObjectName(QStringLiteral("Form"));
        auto *child = new QObject(&form);
        child->setObjectName(QStringLiteral("child"));
        engine.addToGlobalObject(&form);

        const QString breaker = writeScript(m_dir, QStringLiteral("breaker.js"),
            "installer = null; print = null; console = null; gui = null;\n"
            "function Component() {}");
        // The assignments run as soon as the script loads. They try to drop the references that
        // keep the global objects alive, before the collections below.
        engine.loadInContext(QStringLiteral("Component"), breaker);
        // Each round leaves 10000 small objects and replaces the array of the round before, so the
        // collector has real work to do, 200000 objects in total.
        for (int i = 0; i < 20; ++i) {
            engine.evaluate(QStringLiteral("var garbage = []; for (var i = 0; i < 10000; ++i)"
                                           " garbage.push({ n: i });"));
            engine.collectGarbage();
        }

        // Touches the globals after the collections. lookup is true when installer still answers
        // null for an unknown component, and child needs the finder on Form.
        const QString user = writeScript(m_dir, QStringLiteral("user.js"),
            "function Component() {\n"
            "    print('printed');\n"
            "    console.log('logged');\n"
            "    this.lookup = installer.componentByName('A') === null;\n"
            "    this.child = Form.findChild('child').objectName;\n"
            "}");
        // The inner quotes belong to the message, because QDebug writes a QString in quotes.
        QTest::ignoreMessage(QtDebugMsg, "\"printed\"");
        QTest::ignoreMessage(QtDebugMsg, "\"logged\"");
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), user);
        QVERIFY(context.property(QStringLiteral("lookup")).toBool());
        QCOMPARE(context.property(QStringLiteral("child")).toString(), QStringLiteral("child"));
    }

    void guiWithoutWizard()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        ScriptEngine engine(&core);
        // Without a wizard the methods must not throw. They answer undefined, false or empty text,
        // depending on what they normally return.
        QCOMPARE(engine.evaluate(QStringLiteral(
            "[typeof gui.pageById(0x1000), typeof gui.currentPageWidget(),"
            " gui.isButtonEnabled(1), gui.defaultButtonText(1) === '',"
            " typeof gui.clickButton(1)].join()")).toString(),
            QStringLiteral("undefined,undefined,false,true,undefined"));
    }

    void guiForwardsToTheWizard()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        RecordingWizard first;
        // Set before the engine exists, to check that a new engine also picks up a wizard that is
        // already in place.
        core.setGuiObject(&first);
        ScriptEngine engine(&core); // takes the wizard the core already has

        // The last expression is an array, so one call returns all the answers. join() writes null
        // and undefined as empty text, so page 0x2000 shows up as two commas in a row.
        const QJSValue calls = engine.evaluate(QStringLiteral(
            "gui.clickButton(1); gui.clickButton(1, 0); gui.clickButton(2, 50);"
            "gui.setModified(true); gui.showSettingsButton(true);"
            "gui.setSettingsButtonEnabled(false); gui.cancelButtonClicked(); gui.reject();"
            "gui.rejectWithoutPrompt(); gui.showFinishedPage();"
            "[gui.pageById(0x1000).TargetLineEdit.objectName,"
            " gui.pageByObjectName('IntroductionPage').objectName,"
            " gui.pageById(0x2000), gui.isButtonEnabled(1), gui.defaultButtonText(4)].join()"));
        QCOMPARE(calls.toString(),
            QStringLiteral("TargetLineEdit,IntroductionPage,,true,text 4"));
        QCOMPARE(first.calls, QStringList({"clickButton 1 0", "clickButton 1 0",
            "clickButton 2 50", "setModified 1", "showSettingsButton 1",
            "setSettingsButtonEnabled 0", "cancelButtonClicked", "reject",
            "rejectWithoutPrompt", "showFinishedPage"}));

        // The connection is made once, to gui, and must keep working after the wizard behind it is
        // replaced.
        engine.evaluate(QStringLiteral(
            "var heard = 0; gui.finishButtonClicked.connect(function() { ++heard; });"));
        emit first.finishButtonClicked();
        RecordingWizard second;
        core.setGuiObject(&second);
        // The first wizard is no longer connected, so this signal must not count. One signal
        // before the switch and one from the second wizard make 2.
        emit first.finishButtonClicked();
        emit second.finishButtonClicked();
        QCOMPARE(engine.evaluate(QStringLiteral("heard")).toInt(), 2);

        core.setGuiObject(new QObject(&core)); // not a wizard: gui is empty again
        QVERIFY(engine.evaluate(QStringLiteral("gui.pageById(0x1000)")).isUndefined());
    }

    // Every method a script can reach answers when called: a type missing
    // from the meta-type system only shows when a script calls the method.
    void everyInvokableAnswers_data()
    {
        QTest::addColumn<QString>("expression");
        // Pairs a global name with the class whose methods are tried on it. installer appears
        // twice, so the methods of InstallerProxy must also exist on the installer of an engine
        // that has a core.
        const std::pair<const char *, const QMetaObject *> globals[] = {
            {"gui", &GuiProxy::staticMetaObject},
            {"InstallerProxy", &InstallerProxy::staticMetaObject},
            {"installer", &InstallerProxy::staticMetaObject},
            {"console", &ConsoleProxy::staticMetaObject},
            {"QFileDialog", &QFileDialogProxy::staticMetaObject},
            {"QDesktopServices", &QDesktopServicesProxy::staticMetaObject},
            {"QMessageBox", &MessageBoxHandler::staticMetaObject},
            {"installer", &PackageManagerCore::staticMetaObject},
        };
        for (const auto &global : globals) {
            const QMetaObject *meta = global.second;
            // Starting at methodOffset() leaves out methods inherited from base classes. A method
            // with default arguments appears once for each way to call it, so the shorter forms
            // are tried as well.
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() == QMetaMethod::Signal
                    || method.access() != QMetaMethod::Public
                    || method.name() == "deleteLater") {
                    continue;
                }
                if (method.name() == "gainAdminRights" && !AdminAuthorization::hasAdminRights())
                    continue; // would ask for a password
                QStringList arguments;
                for (const QByteArray &type : method.parameterTypes())
                    arguments.append(dummyArgument(type));
                const QString call = QStringLiteral("%1.%2(%3)").arg(QLatin1String(global.first),
                    QString::fromLatin1(method.name()), arguments.join(QLatin1Char(',')));
                // The full signature in the row name keeps overloads apart. The data is the
                // finished call as script text.
                QTest::newRow(qPrintable(QStringLiteral("%1.%2").arg(
                    QLatin1String(global.first), QString::fromLatin1(method.methodSignature()))))
                    << call;
            }
        }
        const QMetaObject &info = SystemInfo::staticMetaObject;
        // Properties are read rather than called, so their expression is just the name.
        for (int i = info.propertyOffset(); i < info.propertyCount(); ++i) {
            const QString read = QStringLiteral("systemInfo.%1").arg(
                QLatin1String(info.property(i).name()));
            QTest::newRow(qPrintable(read)) << read;
        }
    }

    void everyInvokableAnswers()
    {
        QFETCH(QString, expression);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        ScriptEngine engine(&core);
        // Message boxes then answer by themselves instead of waiting for a user. The handler is
        // shared by the whole process, so the setting is put back further down.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
        UrlRecorder recorder;
        for (const char *scheme : {"http", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
        // File dialogs are modal: close each one as it comes up.
        QTimer closer;
        // A modal dialog blocks evaluate() but runs its own event loop, in which this timer still
        // fires. It repeats every 20 ms, so a second dialog in the same call is closed too.
        connect(&closer, &QTimer::timeout, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        closer.start(20);

        // The wrapper catches a script exception and returns its text, so a failing row shows the
        // reason instead of just not answering.
        const QJSValue result = engine.evaluate(QStringLiteral(
            "(function() { try { %1; return 'answered'; } catch (e) { return String(e); } })()")
            .arg(expression));
        // The recorder is a local object and the registration is global, so it has to end before
        // the function does. The comparison comes last because a failing QCOMPARE returns at once
        // and would skip this.
        for (const char *scheme : {"http", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask);
        QCOMPARE(result.toString(), QStringLiteral("answered"));
    }

    void openUrlUsesForwardSlashes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        // The backslashes are escaped for C++, so the script sees one between the parts here and
        // two in the next row.
        QTest::newRow("single backslashes") << "C:\\Program Files\\App"
                                            << "C:/Program Files/App";
        QTest::newRow("doubled backslashes") << "C:\\\\dir\\\\file.txt"
                                             << "C:/dir/file.txt";
        // A pair becomes one slash before single ones are replaced.
        QTest::newRow("pair then single") << "\\\\server\\share/x" << "/server/share/x";
        QTest::newRow("local path") << "/opt/app/readme.txt" << "/opt/app/readme.txt";
    }

    void openUrlUsesForwardSlashes()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        ScriptEngine engine;
        UrlRecorder recorder;
        // The scheme depends on how Qt reads the path on the platform, so the handler is
        // registered for whatever scheme comes out.
        const QUrl expected = QUrl::fromUserInput(opened);
        QDesktopServices::setUrlHandler(expected.scheme(), &recorder, "open");
        // Passing the text as a property keeps the script parser away from it. Pasted into a
        // string literal, its backslashes would be taken as escapes.
        engine.globalObject().setProperty(QStringLiteral("url"), url);
        const QJSValue result = engine.evaluate(QStringLiteral("QDesktopServices.openUrl(url)"));
        QDesktopServices::unsetUrlHandler(expected.scheme());
        QVERIFY(result.toBool());
        QCOMPARE(recorder.urls, QList<QUrl>{expected});
    }

    void poolThreadSignalsReachScriptsQueued()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        ScriptEngine engine(&core);
        engine.evaluate(QStringLiteral(
            "var seen = []; installer.valueChanged.connect(function(k, v) { seen.push(v); });"));
        // The value changes on a pool thread while this thread waits without handling events, so a
        // queued signal stays in the queue.
        QtConcurrent::run([&core] { core.setValue(QStringLiteral("K"), QStringLiteral("v")); })
            .waitForFinished();
        // A count of 1 here would mean that the handler ran on the pool thread, where the engine
        // must not be used.
        QCOMPARE(engine.evaluate(QStringLiteral("seen.length")).toInt(), 0);
        // QTRY_COMPARE handles events between its attempts, which delivers the queued signal to
        // the script.
        QTRY_COMPARE(engine.evaluate(QStringLiteral("seen.join()")).toString(),
            QStringLiteral("v"));
    }
};

VNX_TEST_MAIN(tst_ScriptEngine)

#include "tst_scriptengine.moc"
