/*
 * Runs an installer, then the maintenance tool it leaves behind, inside a sandbox, and checks what
 * each run changed. Each data row builds the installer anew, with its components either in a
 * repository directory or carried on board, and a generated control script drives both runs. The
 * order matters: the first run must leave out sample.examples and install sample.docs, because the
 * second run reverses exactly that choice. File manifests and the names in components.xml, taken
 * between and after the runs, tell an untouched component from a changed one.
 */
#include "vnxtest.h"

#include "support/installerassembler.h"
#include "support/repositorywriter.h"
#include "support/sandbox.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

using VnxTest::Manifest;
using VnxTest::ProgramResult;
using VnxTest::Sandbox;
namespace Sample = VnxTest::Sample;

// The maintenance tool as package manager: a control script on the
// component page adds one component and removes another, and the component
// that stays is not touched.
class tst_PackageManager : public QObject
{
    Q_OBJECT

    // The sample with a third component, which nothing needs.
    static VnxTest::TestRepository repository()
    {
        VnxTest::TestRepository repository = Sample::repository();
        VnxTest::TestPackage docs;
        docs.name = QStringLiteral("sample.docs");
        // Neither script selects this component for the first run, so its presence afterwards
        // rests on this default.
        docs.values.insert(QStringLiteral("Default"), QStringLiteral("true"));
        docs.archives.insert(QStringLiteral("docs.7z"),
            { { QStringLiteral("docs/manual.txt"), QByteArray("The manual.\n") } });
        repository.packages.append(docs);
        return repository;
    }

    // The sample's click-through script, choosing on the component page;
    // modeSwitch runs on the introduction page.
    static QByteArray script(const QString &modeSwitch, const QStringList &select,
        const QStringList &deselect)
    {
        // Names go unescaped into single-quoted script strings, so they must hold no quote or
        // backslash. Selections come before deselections, each in list order.
        QByteArray choose;
        for (const QString &name : select)
            choose += " page.selectComponent('" + name.toUtf8() + "');";
        for (const QString &name : deselect)
            choose += " page.deselectComponent('" + name.toUtf8() + "');";
        // The callbacks are appended after the sample's script, so these later assignments replace
        // any of the same name there. With "installer.setPackageManager();" the introduction
        // callback becomes "installer.setPackageManager(); next();"; with an empty modeSwitch it
        // only calls next().
        return Sample::installScript()
            + "Controller.prototype.IntroductionPageCallback = function() { "
            + modeSwitch.toUtf8() + " next(); };\n"
              "Controller.prototype.ComponentSelectionPageCallback = function() {"
              " var page = gui.currentPageWidget();"
            + choose + " next(); };\n";
    }

    // The names the installation records as installed.
    static QStringList installedNames(const QString &target)
    {
        QDomDocument document;
        // A document that does not parse leaves no root element and so gives an empty list, which
        // fails the callers' comparisons.
        document.setContent(VnxTest::fileContents(target + QLatin1String("/components.xml")));
        QStringList names;
        const QDomNodeList packages = document.documentElement().elementsByTagName(QStringLiteral("Package"));
        for (int i = 0; i < packages.size(); ++i)
            names.append(packages.at(i).firstChildElement(QStringLiteral("Name")).text());
        // Sorting frees the comparison from the order in the file; expected lists must therefore
        // be written in sorted order.
        names.sort();
        return names;
    }

private slots:
    void initTestCase()
    {
        VNXTEST_REQUIRE_PROGRAM(VNX_PROGRAM);
    }

    void addAndRemove_data()
    {
        QTest::addColumn<QString>("modeSwitch");
        QTest::addColumn<QStringList>("arguments");
        // The installation came from an offline installer, which left the
        // tool a local repository of what it carried.
        QTest::addColumn<bool>("offline");
        QTest::newRow("mode chosen by the control script")
            << QStringLiteral("installer.setPackageManager();") << QStringList() << false;
        // The script leaves the mode alone here, so the command line option alone has to bring the
        // tool to the component page.
        QTest::newRow("mode chosen on the command line")
            << QString() << QStringList { QStringLiteral("--manage-packages") } << false;
        QTest::newRow("from the local repository of an offline installer")
            << QStringLiteral("installer.setPackageManager();") << QStringList() << true;
    }

    // Goes from app and docs installed to app and examples installed. A failed check returns at
    // once, so the tool never runs on an installation that did not come out as expected.
    void addAndRemove()
    {
        QFETCH(QString, modeSwitch);
        QFETCH(QStringList, arguments);
        QFETCH(bool, offline);
        QTemporaryDir work;
        Sandbox sandbox;
        VnxTest::InstallerDescription description;
        // Stays empty for the offline row, so the installer's configuration then names no
        // repository.
        QString url;
        if (offline) {
            description.carried = repository();
        } else {
            // The repository lives in work, which lasts until the test returns, because the tool
            // fetches sample.examples from it in the second run.
            const QString repositoryDir = work.filePath(QStringLiteral("repository"));
            QCOMPARE(VnxTest::writeRepository(repositoryDir, repository()), QString());
            url = QUrl::fromLocalFile(repositoryDir).toString();
        }
        const QString installer = work.filePath(QStringLiteral("installer"));
        description.configFiles.insert(QStringLiteral("config.xml"), Sample::configXml(sandbox.target(), url));
        description.configFiles.insert(QStringLiteral("controlscript.qs"),
            script(QString(), {}, { QStringLiteral("sample.examples") }));
        QCOMPARE(VnxTest::assembleInstaller(QStringLiteral(VNX_PROGRAM), installer, description),
            QString());
        ProgramResult result = VnxTest::runInSandbox(sandbox, installer,
            offline ? QStringList { QStringLiteral("--create-local-repository") } : QStringList());
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(installedNames(sandbox.target()),
            (QStringList { QStringLiteral("sample.app"), QStringLiteral("sample.docs") }));
        // With the file absent now, finding it later proves that the tool's run put it there.
        QVERIFY(!QFileInfo::exists(sandbox.target() + QLatin1String("/examples/first.txt")));
        const Manifest installed = VnxTest::manifest(sandbox.target());
        QVERIFY(installed.contains(QStringLiteral("docs/manual.txt")));

        // The tool serves an offline installation without its installer.
        QVERIFY(QFile::remove(installer));
        // Taken after the installation, so the final comparison covers only what the tool's run
        // does outside the target.
        const Manifest before = sandbox.outside();
        const QString manage = work.filePath(QStringLiteral("manage.qs"));
        QVERIFY(VnxTest::writeTestFile(manage, script(modeSwitch, { QStringLiteral("sample.examples") },
            { QStringLiteral("sample.docs") })));
        result = VnxTest::runInSandbox(sandbox, sandbox.tool(),
            arguments + QStringList { QStringLiteral("--script"), manage, QStringLiteral("--verbose") });
        // Only the two components the script chose are touched.
        QVERIFY2(result.exitCode == 0, result.err.constData());
        for (const char *line : { "perform sample.examples operation: Extract", "undo sample.docs operation: Extract" })
            QVERIFY2(result.err.contains(line), result.err.constData());
        // The text leaves out the leading verb, so it catches both "perform sample.app operation"
        // and "undo sample.app operation".
        QVERIFY2(!result.err.contains("sample.app operation"), result.err.constData());

        QCOMPARE(installedNames(sandbox.target()),
            (QStringList { QStringLiteral("sample.app"), QStringLiteral("sample.examples") }));
        QCOMPARE(VnxTest::fileContents(sandbox.target() + QLatin1String("/examples/first.txt")),
            QByteArray("An example.\n"));
        QVERIFY(!QFileInfo::exists(sandbox.target() + QLatin1String("/docs/manual.txt")));
        // Removing the component has to take its emptied folder away too, not just the file.
        QVERIFY(!QFileInfo::exists(sandbox.target() + QLatin1String("/docs")));
        // The component that stays keeps its files as they were.
        const Manifest managed = VnxTest::manifest(sandbox.target());
        for (const QString &file : { QStringLiteral("bin/hello"), QStringLiteral("share/readme.txt") })
            QVERIFY2(managed.value(file) == installed.value(file), qPrintable(file));
        QVERIFY(QFileInfo(sandbox.tool()).isExecutable());
        const QStringList forbidden = sandbox.forbiddenChanges(before);
        QVERIFY2(forbidden.isEmpty(), qPrintable(forbidden.join(QLatin1String(", "))));
    }
};

VNX_TEST_MAIN_CORE(tst_PackageManager)
#include "tst_packagemanager.moc"
