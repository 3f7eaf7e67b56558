/*
 * Checks what an installer script can do through the `installer` object: run programs, look up
 * variables, files and registry values, perform operations, answer message boxes and ask the
 * wizard for pages. Script-facing tests turn C++ text into script literals, put them into a call
 * and have the core's component engine evaluate it; the others call the core's methods directly.
 * Results come back as return values, signals caught by spies, or traces left by a started helper
 * program in a temporary folder. Tests that need a core build their own, so installer variables
 * and flags don't carry over from one test to the next.
 */
#include "components/component.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/binarycontent.h"
#include "gui/messageboxhandler.h"
#include "remote/remoteclient.h"
#include "repositories/update.h"
#include "remote/settingshandle.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <memory>

#include <signal.h>

using namespace Varnix;

namespace {

// The helper's first argument selects what it does; the tests here use `exit`, `zero`, `report`
// and `hang`.
QString execProbe()
{
    return VnxTest::helperPath(QStringLiteral("execprobe"));
}

// Runs a script expression on the core's component engine.
QJSValue run(PackageManagerCore &core, const QString &expression)
{
    return core.componentScriptEngine()->evaluate(expression);
}

// Makes a single-quoted script literal. Backslashes are doubled before quotes are escaped: the
// other way round, the backslash put in front of a quote would be doubled too and the quote would
// end the literal. `it's` becomes `'it\'s'` and a lone backslash becomes `'\\'`. Line breaks are
// not escaped, so the text must not contain them.
QString jsString(const QString &text)
{
    return QStringLiteral("'%1'").arg(QString(text).replace(QLatin1Char('\\'),
        QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'")));
}

// Builds a script array literal: `a b` and `x` give `['a b','x']`, and an empty list gives `[]`,
// which is still a valid argument.
QString jsList(const QStringList &texts)
{
    QStringList quoted;
    for (const QString &text : texts)
        quoted.append(jsString(text));
    return QLatin1Char('[') + quoted.join(QLatin1Char(',')) + QLatin1Char(']');
}

void writeRegistryValue(const QString &key, const QString &name, const QString &value)
{
    SettingsHandle handle(QString(), QString(), QSettings::UserScope, QSettings::NativeFormat,
        key);
    // The sync pushes the value out of this QSettings object, so that the code under test, which
    // reads through an object of its own, can find it.
    handle.settings().setValue(name, value);
    handle.settings().sync();
}

} // namespace

// For a test with a `_data` partner, Qt Test calls the partner to build the table and then runs
// the test once for each row. The environment, the registry values and the message box handler
// belong to the process or the user rather than to one core, so changes to them can reach later
// tests.
class tst_ScriptServices : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the first test and runs none of the tests if it fails.
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig("<Name>Corvid</Name><Version>1.0</Version>"));
    }

    // What a script passes reaches the program as it is: no shell sees it.
    void executeArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("received");
        QTest::newRow("spaces") << QStringList{"a b", " lead", "trail "}
                                << QStringList{"a b", " lead", "trail "};
        QTest::newRow("quotes") << QStringList{"it's", "say \"hi\"", "\\"}
                                << QStringList{"it's", "say \"hi\"", "\\"};
        QTest::newRow("shell syntax") << QStringList{"$HOME", "`id`", "$(id)", "a;b", "*"}
                                      << QStringList{"$HOME", "`id`", "$(id)", "a;b", "*"};
        // An empty string has to keep its own position; the expected output is `[][x]`, not `[x]`.
        QTest::newRow("empty argument") << QStringList{"", "x"} << QStringList{"", "x"};
        // Variables are replaced before the program starts. The value contains a space, so the row
        // also shows that the replaced text stays one argument.
        QTest::newRow("installer variable") << QStringList{"@ProbeValue@/x"}
                                            << QStringList{"probe value/x"};
    }

    // The shell's `printf` repeats its format for each argument, so the output shows where one
    // argument ends and the next begins: `a b`, ` lead` and `trail ` print as `[a b][ lead][trail
    // ]`. The script call returns a list of the output and the exit code, here 0.
    void executeArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, received);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        core.setValue(QStringLiteral("ProbeValue"), QStringLiteral("probe value"));
        // With `-c`, the first word after the command text becomes `$0`. The extra `sh` fills that
        // place; without it the first tested argument would be missing from `$@`.
        const QStringList all = QStringList{"-c", "printf '[%s]' \"$@\"", "sh"} + arguments;
        const QVariantList result = run(core, QStringLiteral("installer.execute('/bin/sh', %1)")
            .arg(jsList(all))).toVariant().toList();
        QStringList bracketed;
        for (const QString &text : received)
            bracketed.append(QLatin1Char('[') + text + QLatin1Char(']'));
        QCOMPARE(result, QVariantList() << bracketed.join(QString()) << 0);
    }

    void executeInput_data()
    {
        // Placed directly behind the argument list in the call, so a row that passes something
        // begins with the comma, and an empty row leaves the argument out.
        QTest::addColumn<QString>("input");    // script text of the third argument
        QTest::addColumn<QString>("expected"); // what the program read
        // Omitted: nothing is written, and a program that reads gets the end
        // of its input instead of waiting for ever.
        QTest::newRow("omitted") << "" << "read nothing";
        QTest::newRow("empty") << ", ''" << "read nothing";
        // The doubled backslash leaves `\n` for the script engine, which turns it into a line
        // break; a real line break inside the quotes would be a syntax error. The euro sign takes
        // several bytes in UTF-8, so the row also covers the encoding in both directions.
        QTest::newRow("text") << ", 'line one\\nzwei €'" << "line one\nzwei €";
        QTest::newRow("installer variable") << ", '@ProbeValue@'" << "probe value";
    }

    // `cat` returns only at the end of its input, so the call can finish only if that input gets
    // closed. `${v:-read nothing}` puts in the words when nothing was read, which makes empty
    // input visible in the output.
    void executeInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        core.setValue(QStringLiteral("ProbeValue"), QStringLiteral("probe value"));
        const QJSValue result = run(core, QStringLiteral(
            "installer.execute('/bin/sh', ['-c', 'v=$(cat); echo -n \"${v:-read nothing}\"']%1)")
            .arg(input));
        QCOMPARE(result.toVariant().toList(), QVariantList() << expected << 0);
    }

    void executeResults_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QVariantList>("expected");
        // Only `out` is expected in the first element, so what the probe does with `err` must not
        // show up there. The exit code is passed on as it is, here 3.
        QTest::newRow("exit code and output")
            << QStringList{execProbe(), "exit", "3", "out", "err"}
            << (QVariantList() << QStringLiteral("out") << 3);
        QTest::newRow("output cut at a zero byte") << QStringList{execProbe(), "zero"}
                                                   << (QVariantList() << "before" << 0);
        // A program that can't be started gives an empty list, which a caller can tell from a
        // program that ran and failed, since that one gives two elements.
        QTest::newRow("missing program") << QStringList{"/nonexistent/program"}
                                         << QVariantList();
    }

    void executeResults()
    {
        QFETCH(QStringList, command);
        QFETCH(QVariantList, expected);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QCOMPARE(core.execute(command.first(), command.mid(1)), expected);
    }

    // The call returns once the program has started, without waiting for its end, so the test
    // learns the rest from the report file the probe writes. The third argument sets the working
    // directory; without it the program inherits the one of the test. A program that can't be
    // started gives false.
    void executeDetached()
    {
        QTemporaryDir dir;
        PackageManagerCore core(BinaryContent::InstallerMarker);
        const QString inDir = dir.filePath(QStringLiteral("in-dir.txt"));
        // The `arg` overload with three strings replaces all markers in one pass, so a path that
        // happened to contain `%2` would not be filled in again.
        QVERIFY(run(core, QStringLiteral("installer.executeDetached(%1, ['report', %2, 'a b'], %3)")
            .arg(jsString(execProbe()), jsString(inDir), jsString(dir.path()))).toBool());
        const QString here = dir.filePath(QStringLiteral("here.txt"));
        QVERIFY(core.executeDetached(execProbe(), {QStringLiteral("report"), here}));
        QVERIFY(!core.executeDetached(QStringLiteral("/nonexistent/program")));

        // Gives an empty string as long as the file can't be opened, so the polling checks below
        // simply try again until the probe has written it.
        const auto contents = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_VERIFY(contents(inDir).contains(QStringLiteral("cwd=%1\n").arg(dir.path())));
        QVERIFY(contents(inDir).contains(QStringLiteral("arg=a b\n")));
        QTRY_VERIFY(contents(here).contains(QStringLiteral("cwd=%1\n")
            .arg(QDir::currentPath())));
    }

    // Each name is set in one place only: the process environment, the user's key or the machine's
    // key. This shows that all three are searched, but not which one wins when a name is set in
    // several.
    void environmentVariable()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        qputenv("VNX_SCRIPT_PROBE", "from process");
        writeRegistryValue(QStringLiteral("HKEY_CURRENT_USER\\Environment"),
            QStringLiteral("VNX_USER_ONLY"), QStringLiteral("from user key"));
        writeRegistryValue(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"
            "Control\\Session Manager\\Environment"), QStringLiteral("VNX_MACHINE_ONLY"),
            QStringLiteral("from machine key"));
        QCOMPARE(core.environmentVariable(QStringLiteral("VNX_SCRIPT_PROBE")),
            QStringLiteral("from process"));
        QCOMPARE(core.environmentVariable(QStringLiteral("VNX_USER_ONLY")),
            QStringLiteral("from user key"));
        QCOMPARE(core.environmentVariable(QStringLiteral("VNX_MACHINE_ONLY")),
            QStringLiteral("from machine key"));
        // An empty name and an unknown one both give an empty string. QCOMPARE treats null and
        // empty strings as equal, so the two can't be told apart here.
        QCOMPARE(core.environmentVariable(QString()), QString());
        QCOMPARE(core.environmentVariable(QStringLiteral("VNX_NOT_SET_ANYWHERE")), QString());
    }

    void findPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("folders"); // relative to the fixture
        QTest::addColumn<QString>("expected");    // relative; empty: none
        // Both folders hold a match, `one/a.dat` and `two/c.dat`, so the order of the folders
        // decides.
        QTest::newRow("first folder wins") << "*.dat" << QStringList{"one", "two"}
                                           << "one/a.dat";
        // A folder without a match doesn't end the search; it goes on to the next one.
        QTest::newRow("second folder") << "b.*" << QStringList{"one", "two"} << "two/b.txt";
        QTest::newRow("hidden file") << ".hidden" << QStringList{"two"} << "two/.hidden";
        // `one/sub` exists but is a directory, so it is no result.
        QTest::newRow("folders do not count") << "sub" << QStringList{"one"} << "";
        QTest::newRow("no folders") << "a.dat" << QStringList() << "";
        // The `lib:` prefix belongs to this table, not to the tested methods: it sends the row to
        // `findLibrary` with the bare name `foo`, which has to find `foo.lib`.
        QTest::newRow("library suffix") << "lib:foo" << QStringList{"one", "two"}
                                        << "two/foo.lib";
    }

    // Builds the same small tree for each row, turns the row's folders into absolute paths and
    // compares the one path found.
    void findPath()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const char *file : {"one/a.dat", "one/sub/x", "two/b.txt", "two/c.dat",
                 "two/.hidden", "two/foo.lib"}) {
            // `mkpath` also succeeds for a folder that is already there, so files sharing a folder
            // need no special case. For `one/sub/x` it creates `one/sub`.
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(QLatin1String(file)).path()));
            QFile f(dir.filePath(QLatin1String(file)));
            // Opening for writing is enough to create the file; it stays empty, since only names
            // are searched.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QStringList paths;
        for (const QString &folder : folders)
            paths.append(dir.filePath(folder));
        const QString found = name.startsWith(QLatin1String("lib:"))
            ? PackageManagerCore::findLibrary(name.mid(4), paths)
            : PackageManagerCore::findPath(name, paths);
        // No match must give an empty string. It is chosen separately because `filePath` with an
        // empty name would still return a path.
        QCOMPARE(found, expected.isEmpty() ? QString() : dir.filePath(expected));
    }

    void fileChecks()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        // QSettings uses the name `Default` for a key's unnamed default value, which is where a
        // file extension's type is registered.
        writeRegistryValue(QStringLiteral("HKEY_CLASSES_ROOT\\.txt"), QStringLiteral("Default"),
            QStringLiteral("txtfile"));
        QVERIFY(core.isFileExtensionRegistered(QStringLiteral("txt")));
        // The extension is given without its dot; the same one with a dot is not found.
        QVERIFY(!core.isFileExtensionRegistered(QStringLiteral(".txt")));
        QVERIFY(!core.isFileExtensionRegistered(QStringLiteral("png")));
        QVERIFY(core.fileExists(execProbe()));
        QVERIFY(!core.fileExists(execProbe() + QLatin1String(".missing")));
    }

    // killProcess matches the whole path, however it is spelled.
    void killProcess_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<bool>("kills");
        QTest::newRow("exact path") << "exact" << true;
        QTest::newRow("path with dot and double slash") << "dotted" << true;
        QTest::newRow("backslashes") << "backslashes" << true;
        QTest::newRow("path prefix") << "prefix" << false;
        QTest::newRow("file name only") << "name" << false;
    }

    // Starts a copy of the probe under a path of its own, so a match can hit only this process and
    // no other running probe. Each row then spells that path differently.
    void killProcess()
    {
        QFETCH(QString, spelling);
        QFETCH(bool, kills);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("hanger"));
        QVERIFY(QFile::copy(execProbe(), program));
        QProcess process;
        process.start(program, {QStringLiteral("hang"), dir.filePath(QStringLiteral("pid"))});
        QVERIFY(process.waitForStarted());
        // Being started isn't enough: the file appears only once the probe runs its own code, and
        // from then on it stays until it is ended.
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("pid"))));

        QString path = program;
        // The first two spellings still name the same file once cleaned up. The prefix row cuts
        // the last letter, giving a path that ends in `hange`, and the name row drops the folder;
        // neither may match.
        if (spelling == QLatin1String("dotted"))
            path = dir.path() + QLatin1String("/.//hanger");
        else if (spelling == QLatin1String("backslashes"))
            path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        else if (spelling == QLatin1String("prefix"))
            path.chop(1);
        else if (spelling == QLatin1String("name"))
            path = QStringLiteral("hanger");

        PackageManagerCore core(BinaryContent::InstallerMarker);
        // The result is true in all rows, including those where nothing matches, so only the state
        // of the process tells whether it was hit.
        QVERIFY(core.killProcess(path)); // ended, or nothing of that path runs
        if (kills) {
            // The polling macro runs the event loop while it waits, which QProcess needs in order
            // to notice that its program has ended.
            QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 10000);
        } else {
            // The wait must run out, which proves that the process is still alive. It is then
            // ended here, before its folder is removed.
            QVERIFY(!process.waitForFinished(200));
            process.kill();
            process.waitForFinished();
        }
    }

    // Components hold values of the component engine: it goes after them,
    // whenever they go, and the next tree gets a fresh one. The control
    // engine lives as long as the core, also past its last components.
    void enginesOutliveTheirComponents()
    {
        // Held by pointer so that the test can destroy the core in the middle and still look at
        // the QPointers, which become null when their engines are deleted.
        auto core = std::make_unique<PackageManagerCore>(BinaryContent::InstallerMarker);
        QPointer<ScriptEngine> control = core->controlScriptEngine();
        QPointer<ScriptEngine> component = core->componentScriptEngine();
        ComponentLists &lists = core->engine()->m_componentLists;

        // Each component adds one for each engine still alive when it is destroyed: 2 after
        // component A, 4 after component B. A lower sum means that an engine went before its
        // component.
        int enginesSeen = 0;   // by each component as it went
        // The inner lambda refers to `component` by reference, so component B is checked against
        // the engine assigned after the first tree was cleared, not against the old one.
        const auto watch = [&](Component *made) {
            connect(made, &QObject::destroyed, [&] {
                enginesSeen += (control ? 1 : 0) + (component ? 1 : 0);
            });
            lists.appendRootComponent(made);
        };
        watch(VnxTest::makeComponent(core.get(), { { "Name", "A" } }));
        lists.clearAllComponentLists();
        QCOMPARE(enginesSeen, 2);
        QVERIFY2(!component, "the cleared tree's engine is gone");
        QVERIFY(control);

        component = core->componentScriptEngine();
        QVERIFY2(component, "the next tree gets a fresh engine");
        watch(VnxTest::makeComponent(core.get(), { { "Name", "B" } }));
        // Destroying the core takes component B with it, then both engines. The count is read
        // afterwards, so it includes what B saw as it went.
        core.reset();
        QCOMPARE(enginesSeen, 4);
        QVERIFY(!component);
        QVERIFY(!control);
    }

    void operations()
    {
        QTemporaryDir dir;
        PackageManagerCore core(BinaryContent::InstallerMarker);
        core.setValue(QStringLiteral("Base"), dir.path());
        QVERIFY(core.operationExists(QStringLiteral("Mkdir")));
        QVERIFY(core.operationExists(QStringLiteral("Mkdir"))); // remembered
        // An unknown name is reported as missing here, and further down performing it returns
        // false.
        QVERIFY(!core.operationExists(QStringLiteral("NoSuchOperation")));

        // `@Base@` is replaced by the temporary folder, and the missing parent `a` is created
        // along with `b`.
        QVERIFY(run(core, QStringLiteral("installer.performOperation('Mkdir', ['@Base@/a/b'])"))
                    .toBool());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a/b"))).isDir());
        QVERIFY(!core.performOperation(QStringLiteral("NoSuchOperation"), {}));

        // A failing operation is undone and reported as a failure.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        // A regular file standing where a parent folder is needed makes Mkdir fail even for root,
        // whom missing write permission would not stop.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path alone would be fine; the surplus arguments make the operation fail.
        QVERIFY(!core.performOperation(QStringLiteral("Mkdir"),
            {dir.filePath(QStringLiteral("c/d")), QStringLiteral("too"), QStringLiteral("many")}));
        QVERIFY(!core.performOperation(QStringLiteral("Mkdir"),
            {dir.filePath(QStringLiteral("file/under-a-file"))}));
    }

    void messageBoxAnswers_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<int>("answer");
        QTest::newRow("accept") << "installer.autoAcceptMessageBoxes()" << "AcceptedBox"
                                << int(QMessageBox::Yes);
        QTest::newRow("reject") << "installer.autoRejectMessageBoxes()" << "RejectedBox"
                                << int(QMessageBox::No);
        // Sets the answer for a single identifier and leaves the default for other boxes alone.
        // The script names the button through the `QMessageBox` object of its engine.
        QTest::newRow("answer for one box")
            << "installer.setMessageBoxAutomaticAnswer('AnsweredBox', QMessageBox.No)"
            << "AnsweredBox" << int(QMessageBox::No);
    }

    // The script sets the answer through the core, but the question is put to the process-wide
    // handler. It has to return the button at once, as nobody is there to click in a test run.
    void messageBoxAnswers()
    {
        QFETCH(QString, script);
        QFETCH(QString, identifier);
        QFETCH(int, answer);
        PackageManagerCore core(BinaryContent::InstallerMarker);
        run(core, script);
        // QCOMPARE returns from the function when it fails, so the reset sits in a scope guard;
        // otherwise automatic answers would stay on for later tests.
        const auto reset = qScopeGuard([] {
            MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask);
        });
        QCOMPARE(int(MessageBoxHandler::question(nullptr, identifier, QStringLiteral("t"),
            QStringLiteral("q"))), answer);
    }

    void pageRequestsAndFlags()
    {
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QSignalSpy visibility(&core, &PackageManagerCore::wizardPageVisibilityChangeRequested);
        QVERIFY(run(core, QStringLiteral(
            "installer.setDefaultPageVisible(Varnix.StartMenuSelection, false)")).toBool());
        // The signal carries the visibility first and the page second, the reverse of the order in
        // the script call.
        QCOMPARE(visibility, QList<QVariantList>({{false, 0x5000}}));

        QVERIFY(!core.sharedFlag(QStringLiteral("flag")));
        // Without a second argument the flag is set to true.
        run(core, QStringLiteral("installer.setSharedFlag('flag')"));
        QVERIFY(core.sharedFlag(QStringLiteral("flag")));
        core.setSharedFlag(QStringLiteral("flag"), false);
        QVERIFY(!core.sharedFlag(QStringLiteral("flag")));

        QSignalSpy gui(&core, &PackageManagerCore::guiObjectChanged);
        QObject wizard;
        core.setGuiObject(&wizard);
        // Setting the same object again changes nothing and must not emit the signal a second
        // time.
        core.setGuiObject(&wizard);
        QCOMPARE(gui.count(), 1);
        QCOMPARE(core.guiObject(), &wizard);
    }

    // Page requests name one of the component's forms; the wizard acts on them.
    void wizardPageRequests_data()
    {
        QTest::addColumn<QString>("call");
        // The four signals have different signatures, so the table stores them as text made by
        // SIGNAL. That text must match the declaration, with the namespace in the page type, or
        // the spy finds no signal.
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QVariantList>("arguments"); // after the widget
        QTest::newRow("add page") << "addWizardPage(c, 'Form', Varnix.TargetDirectory)"
                                  << QByteArray(SIGNAL(wizardPageInsertionRequested(
                                         QWidget*, Varnix::PackageManagerCore::WizardPage)))
                                  << QVariantList{int(PackageManagerCore::TargetDirectory)};
        QTest::newRow("remove page") << "removeWizardPage(c, 'Form')"
                                     << QByteArray(SIGNAL(wizardPageRemovalRequested(QWidget*)))
                                     << QVariantList();
        QTest::newRow("add item") << "addWizardPageItem(c, 'Form', Varnix.ReadyForInstallation)"
                                  << QByteArray(SIGNAL(wizardWidgetInsertionRequested(
                                         QWidget*, Varnix::PackageManagerCore::WizardPage)))
                                  << QVariantList{int(PackageManagerCore::ReadyForInstallation)};
        QTest::newRow("remove item") << "removeWizardPageItem(c, 'Form')"
                                     << QByteArray(SIGNAL(wizardWidgetRemovalRequested(QWidget*)))
                                     << QVariantList();
    }

    // Gives a component a real form from disk, then makes the row's call with that component and
    // compares the signal's arguments. The form is loaded from the folder named after the
    // component, `A/Form.ui`.
    void wizardPageRequests()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, signal);
        QFETCH(QVariantList, arguments);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("A")));
        QFile form(dir.filePath(QStringLiteral("A/Form.ui")));
        QVERIFY(form.open(QIODevice::WriteOnly));
        form.write("<ui version=\"4.0\"><class>Form</class><widget class=\"QWidget\""
                   " name=\"Form\"/></ui>");
        form.close();

        PackageManagerCore core(BinaryContent::InstallerMarker);
        auto *component = new Component(&core);
        component->loadDataFromPackage(RzUpdater::Update(0, QUrl::fromLocalFile(dir.path()),
            {{QStringLiteral("Name"), QStringLiteral("A")},
                {QStringLiteral("UserInterfaces"), QStringLiteral("Form.ui")}}));
        // This is the very widget the signal has to carry; the comparison below is by pointer, so
        // a second copy of the form would fail it.
        QWidget *widget = component->userInterface(QStringLiteral("Form"));
        QVERIFY(widget);
        core.appendRootComponent(component);
        ScriptEngine *engine = core.componentScriptEngine();
        // Makes the component available to scripts as `c`, the name used in the table's calls. It
        // has to be set on the same engine that `run` uses.
        engine->globalObject().setProperty(QStringLiteral("c"), engine->newQObject(component));

        QSignalSpy spy(&core, signal.constData());
        QVERIFY(run(core, QStringLiteral("installer.") + call).toBool());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().value<QWidget *>(), widget);
        QCOMPARE(spy.first().mid(1).size(), arguments.size());
        // Index 0 of the signal is the widget, so the row's argument 0 is compared with the
        // signal's argument 1. Both are read as numbers because the signal carries an enum.
        for (int i = 0; i < arguments.size(); ++i)
            QCOMPARE(spy.first().at(i + 1).toInt(), arguments.at(i).toInt());

        // A name the component has no form of asks for nothing.
        QVERIFY(!run(core, QStringLiteral("installer.")
            + call.replace(QLatin1String("'Form'"), QLatin1String("'Other'"))).toBool());
        // Still one from the first call: the unknown form name returned false and emitted nothing.
        QCOMPARE(spy.count(), 1);

        QSignalSpy validator(&core, &PackageManagerCore::setValidatorForCustomPageRequested);
        run(core, QStringLiteral("installer.setValidatorForCustomPage(c, 'Form', 'check')"));
        QCOMPARE(validator.count(), 1);
        QCOMPARE(validator.first().first().value<Component *>(), component);
        // The signal passes the component first and the name of the script callback third.
        QCOMPARE(validator.first().at(2).toString(), QStringLiteral("check"));
    }

    // With root rights already held, the request succeeds at once and the remote client must stay
    // inactive.
    void gainAdminRightsAsAdministrator()
    {
        if (geteuid() != 0)
            QSKIP("needs administrator rights; CI runs as root");
        PackageManagerCore core(BinaryContent::InstallerMarker);
        QVERIFY(run(core, QStringLiteral("installer.gainAdminRights()")).toBool());
        QVERIFY(!RemoteClient::instance().isActive());
    }
};

// The include below is needed because a Q_OBJECT class defined in a source file has its generated
// code compiled in that same file.
VNX_TEST_MAIN(tst_ScriptServices)

#include "tst_scriptservices.moc"
