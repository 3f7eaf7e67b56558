#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/binarycontent.h"
#include "foundation/binaryformatenginehandler.h"
#include "foundation/errors.h"
#include "gui/messageboxhandler.h"
#include "operations/init.h"
#include "operations/updateoperation.h"
#include "repositories/update.h"
#include "fixtures.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QTemporaryDir>

#include <memory>

using namespace Varnix;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    // The result is not looked at, because a missing folder makes the open below fail anyway.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure too, so a truncated fixture cannot pass for a good one.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// "Name(argument,argument)" per operation, in list order.
QStringList describe(const QList<RzUpdater::UpdateOperation *> &operations)
{
    QStringList result;
    for (const RzUpdater::UpdateOperation *operation : operations) {
        // An empty argument stays visible as nothing between two commas, as in "Copy(a,,b)", and
        // an operation without arguments ends in "()".
        result << operation->name() + QLatin1Char('(') + operation->arguments().join(QLatin1Char(','))
            + QLatin1Char(')');
    }
    return result;
}

} // namespace

class tst_ComponentOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Varnix::init();
        // The archive below is packed with this program, so without it the whole run stops here.
        QVERIFY(VnxTest::haveProgram(QStringLiteral("7zz")));
        QVERIFY(VnxTest::registerInstallerConfig());

        QVERIFY(m_files.isValid());
        QVERIFY(writeFile(m_files.filePath(QStringLiteral("payload/bin/tool")), "#!/bin/sh\n"));
        // Runs inside the payload folder, so the archive stores bin/tool without the path of the
        // temporary folder in front.
        QCOMPARE(VnxTest::run(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-bd"),
            m_files.filePath(QStringLiteral("data.7z")), QStringLiteral("bin")}, nullptr,
            m_files.filePath(QStringLiteral("payload"))), 0);
        // A fixed text of 40 digits and not a digest of data.7z. The tests look at which
        // operations are created, so the value plays no part.
        QVERIFY(writeFile(m_files.filePath(QStringLiteral("data.7z.sha1")),
            "0123456789012345678901234567890123456789"));
        QVERIFY(writeFile(m_files.filePath(QStringLiteral("readme.txt")), "read me"));
        // What a server leaves of an archive when it cuts the body short, or
        // answers with a page of its own.
        const QByteArray whole = VnxTest::fileContents(m_files.filePath(QStringLiteral("data.7z")));
        // The first half keeps the signature at the start of a 7z file but loses the index of its
        // contents, which that format stores at the end. page.7z lacks even the signature.
        QVERIFY(writeFile(m_files.filePath(QStringLiteral("cut.7z")), whole.left(whole.size() / 2)));
        QVERIFY(writeFile(m_files.filePath(QStringLiteral("page.7z")), "<html>Not here</html>"));
        QVERIFY(writeFile(m_files.filePath(QStringLiteral("license.txt")), "terms"));
    }

    void init()
    {
        // The handler is a singleton, so archives registered by an earlier row would otherwise
        // still be there and get operations of their own.
        BinaryFormatEngineHandler::instance()->clear();
        // Answers the message without a dialog that would wait for a user. unknownOperation
        // replaces the answer, and this line puts it back for the next row.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OperationDoesNotExistError"), QMessageBox::Ignore);
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
        // The expected texts contain this folder literally.
        m_core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/corvid"));
    }

    void cleanup()
    {
        // Components are local to the test functions and hold a pointer to the core, so they are
        // already gone when it is destroyed.
        m_core.reset();
    }

    void defaultOperations_data()
    {
        QTest::addColumn<QStringList>("archives");
        QTest::addColumn<bool>("withLicense");
        QTest::addColumn<QStringList>("expected");
        // The checksum file gets no operation as long as its archive is there too. Without the
        // archive it is treated like a plain file and copied, as the row
        // "checksum-without-archive" shows.
        QTest::newRow("archive-and-its-checksum") << QStringList({"data.7z", "data.7z.sha1"})
            << false << QStringList({"Extract(installer://comp/data.7z,/opt/corvid)",
                "MinimumProgress()"});
        // The License operation comes last, after MinimumProgress; the check of the licence text
        // at the end of defaultOperations relies on that place.
        QTest::newRow("with-licence") << QStringList({"data.7z"}) << true
            << QStringList({"Extract(installer://comp/data.7z,/opt/corvid)",
                "MinimumProgress()", "License()"});
        QTest::newRow("checksum-without-archive") << QStringList({"data.7z.sha1"}) << false
            << QStringList({"Copy(installer://comp/data.7z.sha1,/opt/corvid/data.7z.sha1)",
                "MinimumProgress()"});
        QTest::newRow("plain-file") << QStringList({"readme.txt"}) << false
            << QStringList({"Copy(installer://comp/readme.txt,/opt/corvid/readme.txt)",
                "MinimumProgress()"});
        // MinimumProgress is added even when the component has nothing to install.
        QTest::newRow("nothing") << QStringList() << false << QStringList({"MinimumProgress()"});
        // A 7z archive that does not open is damaged, not a file to copy: its
        // extraction fails the run with the reason instead of installing it.
        QTest::newRow("archive-cut-short") << QStringList({"cut.7z"}) << false
            << QStringList({"Extract(installer://comp/cut.7z,/opt/corvid)", "MinimumProgress()"});
        QTest::newRow("archive-that-is-a-page") << QStringList({"page.7z"}) << false
            << QStringList({"Extract(installer://comp/page.7z,/opt/corvid)", "MinimumProgress()"});
    }

    void defaultOperations()
    {
        QFETCH(QStringList, archives);
        QFETCH(bool, withLicense);
        QFETCH(QStringList, expected);

        for (const QString &archive : qAsConst(archives)) {
            // Has to happen before operations() is called, since the list is built from what is
            // registered at that moment.
            BinaryFormatEngineHandler::instance()->registerFileResource(
                QStringLiteral("installer://comp/") + archive, m_files.filePath(archive));
        }
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), QStringLiteral("comp"));
        if (withLicense) {
            // The licence is looked up in a folder named after the component below the package
            // location, hence meta/comp.
            QVERIFY(writeFile(m_files.filePath(QStringLiteral("meta/comp/license.txt")), "terms"));
            component.loadDataFromPackage(RzUpdater::Update(0, QUrl::fromLocalFile(
                m_files.filePath(QStringLiteral("meta"))), {
                {QStringLiteral("Name"), QStringLiteral("comp")},
                {QStringLiteral("Licenses"), QVariantHash{{QStringLiteral("Terms"),
                    QStringLiteral("license.txt")}}}}));
        }

        // The first call creates the operations, with automatic creation left at its default.
        const QList<RzUpdater::UpdateOperation *> operations = component.operations();
        QCOMPARE(describe(operations), expected);
        // Created once, even when asked again.
        QCOMPARE(component.operations(), operations);

        for (RzUpdater::UpdateOperation *operation : operations) {
            QCOMPARE(operation->value(QStringLiteral("component")).toString(),
                QStringLiteral("comp"));
            // No operation here was requested with elevated rights, so the marker is absent and
            // not merely false.
            QVERIFY(!operation->hasValue(QStringLiteral("admin")));
            // MinimumProgress is the exception: it carries the component name like the others but
            // no reference to the core.
            const bool made = operation->name() != QLatin1String("MinimumProgress");
            QCOMPARE(operation->hasValue(QStringLiteral("installer")), made);
        }
        if (withLicense) {
            // The operation holds the text of the licence under its file name, so the text is read
            // when the operation is created.
            QCOMPARE(operations.last()->value(QStringLiteral("licenses")).toMap(),
                QVariantMap({{QStringLiteral("license.txt"), QStringLiteral("terms")}}));
        }
    }

    // The default for a folder: its Mkdir first, then what it holds.
    void directoryPath()
    {
        // The default strips "installer://" and the component name from the
        // front of the path; a local folder whose path has exactly that
        // length before "/dir" stands in for such an entry.
        const QString base = m_files.path();
        QVERIFY(writeFile(base + QStringLiteral("/dir/f"), "f"));
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"),
            QString(base.length() - QStringLiteral("installer://").length(), QLatin1Char('c')));
        // Keeps operations() from adding the default ones, so the list shows just what the
        // explicit call below created; not even MinimumProgress is in it.
        component.setAutoCreateOperations(false);
        component.createOperationsForPath(base + QStringLiteral("/dir"));
        QCOMPARE(describe(component.operations()), QStringList({
            QStringLiteral("Mkdir(/opt/corvid/dir)"),
            QStringLiteral("Copy(%1/dir/f,/opt/corvid/dir/f)").arg(base)}));
    }

    // A name the collection does not hold gets nothing; it once listed the
    // whole collection as its folder and the walk never ended.
    void missingPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing-file") << "installer://comp/wrong.7z";
        QTest::newRow("missing-nested") << "installer://comp/wrong/data.7z";
    }

    void missingPath()
    {
        QFETCH(QString, path);
        // One real archive is registered, so the component's collection exists and is not empty;
        // only the requested name is missing from it.
        BinaryFormatEngineHandler::instance()->registerFileResource(
            QStringLiteral("installer://comp/data.7z"), m_files.filePath(QStringLiteral("data.7z")));
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), QStringLiteral("comp"));
        component.setAutoCreateOperations(false);
        component.createOperationsForPath(path);
        QVERIFY(component.operations().isEmpty());
    }

    void hostilePath_data()
    {
        QTest::addColumn<QString>("path");
        // Below /opt/corvid the first ".." leads to /opt and the second to the root, so the target
        // would be /etc/passwd.
        QTest::newRow("parent") << "installer://comp/../../etc/passwd";
        QTest::newRow("just-parent") << "installer://comp/..";
        // After the prefix and the name only ".." is left, without a slash in front, so a check
        // that looks for "/.." alone would miss it.
        QTest::newRow("no-separator") << "installer://comp..";
    }

    void hostilePath()
    {
        QFETCH(QString, path);
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), QStringLiteral("comp"));
        try {
            component.createOperationsForPath(path);
            // Reached only when nothing was thrown. QFAIL records the failure and returns from the
            // function.
            QFAIL("a path outside the target directory was accepted");
        } catch (const Error &error) {
            QVERIFY2(error.message().contains(QStringLiteral("outside the target directory")),
                qPrintable(error.message()));
        }
        // Switched off only now, so that operations() shows whether the rejected call left
        // anything behind instead of creating the default list.
        component.setAutoCreateOperations(false);
        QVERIFY(component.operations().isEmpty());
    }

    void scriptedOperations_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("autoCreate");
        QTest::addColumn<QStringList>("expected");
        // The script's function takes the place of the default: data.7z is registered, yet no
        // Extract appears. MinimumProgress is still added after the script's own operations.
        QTest::newRow("replaces-default") << QByteArray(
            "Component.prototype.createOperations = function() {\n"
            "    component.addOperation(\"Copy\", \"a\", \"@TargetDir@/a\");\n"
            "}\n") << true << QStringList({"Copy(a,/opt/corvid/a)", "MinimumProgress()"});
        // Inside the override, component.createOperations() runs the default and does not call the
        // script's function again, so Extract appears once and ahead of the Copy.
        QTest::newRow("calls-default-first") << QByteArray(
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n"
            "    component.addOperation(\"Copy\", \"a\", \"b\");\n"
            "}\n") << true << QStringList({"Extract(installer://comp/data.7z,/opt/corvid)",
                "Copy(a,b)", "MinimumProgress()"});
        // The default asks this hook for each archive. An empty hook therefore removes the Extract
        // and leaves the rest of the default in place.
        QTest::newRow("archive-hook-returns-nothing") << QByteArray(
            "Component.prototype.createOperationsForArchive = function(archive) {}\n")
            << true << QStringList({"MinimumProgress()"});
        // Dropping the empty argument would move "b" from the third place to the second.
        QTest::newRow("empty-argument-kept") << QByteArray(
            "Component.prototype.createOperations = function() {\n"
            "    component.addOperation(\"Copy\", \"a\", \"\", \"b\");\n"
            "}\n") << true << QStringList({"Copy(a,,b)", "MinimumProgress()"});
        // This call stands outside any function, so it runs while the script is being loaded. With
        // automatic creation off, nothing is added to it.
        QTest::newRow("no-auto-create") << QByteArray(
            "component.addOperation(\"Mkdir\", \"@TargetDir@/early\");\n")
            << false << QStringList({"Mkdir(/opt/corvid/early)"});
    }

    void scriptedOperations()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, autoCreate);
        QFETCH(QStringList, expected);

        BinaryFormatEngineHandler::instance()->registerFileResource(
            QStringLiteral("installer://comp/data.7z"), m_files.filePath(QStringLiteral("data.7z")));
        QTemporaryDir meta;
        // The prototype assignments in the scripts need a Component function to attach to, so it
        // is put in front of each of them.
        QVERIFY(writeFile(meta.filePath(QStringLiteral("comp/installscript.js")),
            "function Component() {}\n" + script));
        Component component(m_core.get());
        component.loadDataFromPackage(RzUpdater::Update(0, QUrl::fromLocalFile(meta.path()), {
            {QStringLiteral("Name"), QStringLiteral("comp")},
            {QStringLiteral("Script"), QStringLiteral("installscript.js")}}));
        try {
            // Must come before operations(), or the list would be created without the script's
            // functions. An Error is turned into a test failure that shows its message.
            component.loadComponentScript();
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        component.setAutoCreateOperations(autoCreate);
        QCOMPARE(describe(component.operations()), expected);
    }

    void unknownOperation_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("createdSuccessfully");
        // The operation is refused with either answer. Ignore lets the component go on as if
        // creation had succeeded, while Abort marks it as failed.
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << true;
        QTest::newRow("abort") << int(QMessageBox::Abort) << false;
    }

    void unknownOperation()
    {
        QFETCH(int, answer);
        QFETCH(bool, createdSuccessfully);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OperationDoesNotExistError"), QMessageBox::StandardButton(answer));
        Component component(m_core.get());
        QVERIFY(!component.addOperation(QStringLiteral("NoSuchOperation"),
            QStringList(QStringLiteral("x"))));
        QCOMPARE(component.operationsCreatedSuccessfully(), createdSuccessfully);
        component.setAutoCreateOperations(false);
        // The unknown operation leaves no entry in the list, whatever the answer was.
        QVERIFY(component.operations().isEmpty());
    }

    void operationValues()
    {
        Component component(m_core.get());
        component.setValue(QStringLiteral("Name"), QStringLiteral("comp"));
        component.setAutoCreateOperations(false);
        QVERIFY(component.addOperation(QStringLiteral("Delete"),
            QStringList(QStringLiteral("@TargetDir@/old"))));
        QVERIFY(component.addOperation(QStringLiteral("Copy"),
            QStringList({QStringLiteral("a"), QString(), QStringLiteral("b")})));
        // The overload for script values takes a fixed number of arguments, and the null at the
        // end marks an unused one. It is dropped, while the empty string in the middle is kept, so
        // both Copy calls give "Copy(a,,b)".
        QVERIFY(component.addOperation(QStringLiteral("Copy"), QJSValue(QStringLiteral("a")),
            QJSValue(QString()), QJSValue(QStringLiteral("b")), QJSValue(QJSValue::NullValue)));
        QVERIFY(component.addElevatedOperation(QStringLiteral("Mkdir"),
            QStringList(QStringLiteral("/x"))));

        const QList<RzUpdater::UpdateOperation *> operations = component.operations();
        QCOMPARE(describe(operations), QStringList({"Delete(/opt/corvid/old)", "Copy(a,,b)",
            "Copy(a,,b)", "Mkdir(/x)"}));
        // Delete is marked so that it is not undone; the caller did not ask for this.
        QCOMPARE(operations.at(0)->value(QStringLiteral("performUndo")), QVariant(false));
        QCOMPARE(operations.at(0)->value(QStringLiteral("installer")).value<PackageManagerCore *>(),
            m_core.get());
        QVERIFY(!operations.at(1)->hasValue(QStringLiteral("admin")));
        // This marker is what distinguishes addElevatedOperation from addOperation in the
        // resulting list.
        QCOMPARE(operations.at(3)->value(QStringLiteral("admin")), QVariant(true));
    }

    void validatePage()
    {
        QTemporaryDir meta;
        QVERIFY(writeFile(meta.filePath(QStringLiteral("comp/installscript.js")),
            "function Component() {}\n"
            "Component.prototype.allow = function() { return true; }\n"
            "Component.prototype.silent = function() {}\n"));
        Component component(m_core.get());
        // Without a callback name there is nothing to ask, and the page counts as valid.
        QVERIFY(component.validatePage());
        component.validatorCallbackName = QStringLiteral("allow");
        // A name is set but no script is loaded yet, so the page is refused. The same name passes
        // below once the script is there.
        QVERIFY(!component.validatePage());

        component.loadDataFromPackage(RzUpdater::Update(0, QUrl::fromLocalFile(meta.path()), {
            {QStringLiteral("Name"), QStringLiteral("comp")},
            {QStringLiteral("Script"), QStringLiteral("installscript.js")}}));
        component.loadComponentScript();
        QVERIFY(component.validatePage());
        component.validatorCallbackName = QStringLiteral("silent");
        // The function exists but returns undefined, and only a true result lets the page pass.
        QVERIFY(!component.validatePage());
        component.validatorCallbackName = QStringLiteral("missing");
        QVERIFY(!component.validatePage());
    }

    // Every invokable and property once from a script: a type the engine
    // cannot convert would throw here.
    void everyInvokableFromScript()
    {
        BinaryFormatEngineHandler::instance()->registerFileResource(
            QStringLiteral("installer://comp/data.7z"), m_files.filePath(QStringLiteral("data.7z")));
        QTemporaryDir meta;
        // The calls stand in the constructor function, so loading the script runs them all. Their
        // results are collected in r and stored under "Log" as one text, because the script cannot
        // use the test macros itself. Array.join writes null and undefined as empty text, which
        // accounts for empty fields such as the one for userInterface("none").
        QVERIFY(writeFile(meta.filePath(QStringLiteral("comp/installscript.js")),
            "function Component() {\n"
            "    var c = component, r = [];\n"
            "    c.setValue(\"Version\", \"1.0\"); r.push(c.value(\"Version\", \"x\"));\n"
            "    r.push(c.value(\"Version\")); r.push(c.userInterface(\"none\"));\n"
            "    c.beginInstallation(); c.createOperationsForArchive(\"installer://comp/data.7z\");\n"
            "    c.registerPathForUninstallation(\"@TargetDir@/x\", true);\n"
            "    c.registerPathForUninstallation(\"@TargetDir@/y\");\n"
            "    r.push(c.addOperation(\"Mkdir\", \"/a\"), c.addOperation(\"Mkdir\", [\"/b\"]));\n"
            "    r.push(c.addElevatedOperation(\"Mkdir\", \"/c\"), c.addElevatedOperation(\"Mkdir\", [\"/d\"]));\n"
            "    c.addDownloadableArchive(\"a.7z\"); c.removeDownloadableArchive(\"1.0b.7z\");\n"
            "    c.addStopProcessForUpdateRequest(\"p\"); c.removeStopProcessForUpdateRequest(\"q\");\n"
            "    c.setStopProcessForUpdateRequest(\"r\", true); c.addDependency(\"x\");\n"
            "    r.push(c.isDefault(), c.isAutoDependOn([\"a\"]));\n"
            "    c.setInstalled(); r.push(c.isInstalled(), c.installationRequested());\n"
            "    c.setUninstalled(); r.push(c.isUninstalled(), c.uninstallationRequested());\n"
            "    r.push(c.isFromOnlineRepository()); c.setUpdateAvailable(false);\n"
            "    r.push(c.updateRequested(), c.componentChangeRequested());\n"
            "    c.setAutoCreateOperations(false);\n"
            "    r.push(c.name, c.displayName, c.autoCreateOperations, c.archives.length,\n"
            "        c.userInterfaces.length, c.dependencies[0], c.autoDependencies.length,\n"
            "        c.fromOnlineRepository, c.repositoryUrl, c.default, c.installed, c.enabled);\n"
            "    c.setValue(\"Log\", r.join(\"|\"));\n"
            "}\n"));
        Component component(m_core.get());
        component.loadDataFromPackage(RzUpdater::Update(0, QUrl::fromLocalFile(meta.path()), {
            {QStringLiteral("Name"), QStringLiteral("comp")},
            {QStringLiteral("Script"), QStringLiteral("installscript.js")}}));
        try {
            component.loadComponentScript();
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        // The first line of the text holds the 16 call results, the second the 12 property values.
        // In the second, "installed" is false because setUninstalled ran after setInstalled.
        QCOMPARE(component.value(QStringLiteral("Log")), QStringLiteral(
            "1.0|1.0||true|true|true|true|false|false|true|true|true|false|false|false|false"
            "|comp||false|1|0|x|0|false||false|false|true"));
        // The script switches automatic creation off, so only its own calls show up: one Extract
        // from createOperationsForArchive and four Mkdir, whether the argument was a string or an
        // array.
        QCOMPARE(describe(component.operations()),
            QStringList({"Extract(installer://comp/data.7z,/opt/corvid)", "Mkdir(/a)",
                "Mkdir(/b)", "Mkdir(/c)", "Mkdir(/d)"}));
        // The version is put in front of the name on adding, so "a.7z" becomes "1.0a.7z" with the
        // version 1.0 set earlier. Removing "1.0b.7z", which is not in the list, changes nothing.
        QCOMPARE(component.downloadableArchives(), QStringList("1.0a.7z"));
        // p was added and r was set with true; the removal of q, which was not there, has no
        // effect.
        QCOMPARE(component.stopProcessForUpdateRequests(), QStringList({"p", "r"}));
        QCOMPARE(component.pathsForUninstallation().count(), 2);
    }

private:
    // Shared by all tests and deleted together with this object. Tests that add files use
    // subfolders of their own, so the fixtures from initTestCase stay as they were.
    QTemporaryDir m_files;
    std::unique_ptr<PackageManagerCore> m_core;
};

VNX_TEST_MAIN(tst_ComponentOperations)

#include "tst_componentoperations.moc"
