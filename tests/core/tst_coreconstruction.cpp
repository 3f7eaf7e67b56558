/*
 * Runs a helper program as a separate process to see how the package manager core starts up and
 * what it leaves at exit. A test copies the helper into a temporary folder, writes a content file
 * with a marker and operation records beside it, and adds settings and a list of installed
 * packages where the row needs them. It then runs the helper and looks for lines in the captured
 * output, or for a log in the target directory. The files have to be complete before the run,
 * since the process reads them from disk.
 */
#include "config/packagesinfo.h"
#include "foundation/binarycontent.h"
#include "operations/init.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "vnxtest.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <memory>

using namespace Varnix;

namespace {

// A record as the binary content keeps it: an operation of a component.
StoredOperation recordFor(const QString &component, const QString &name = QStringLiteral("Mkdir"))
{
    // The XML is that of a Mkdir whatever name is passed in. A record with an unknown name
    // therefore still holds a well-formed document, and its failure to load comes from the name
    // alone.
    std::unique_ptr<RzUpdater::UpdateOperation> operation(
        RzUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir")));
    operation->setArguments({QStringLiteral("/nonexistent/") + component});
    // Set before toXml(), so that the record carries the component name which is matched against
    // the installed packages.
    operation->setValue(QStringLiteral("component"), component);
    return {name, operation->toXml().toString()};
}

} // namespace

class tst_CoreConstruction : public QObject
{
    Q_OBJECT

    QString m_bundle;

    // The program with its content file and resources in a folder of its
    // own, so that its own directory is the maintenance tool's.
    QString installTool(const QString &dir, qint64 marker, const QList<StoredOperation> &records)
    {
        const QString program = dir + QStringLiteral("/tool");
        if (!QFile::copy(VnxTest::helperPath(QStringLiteral("maintenancetool")), program))
            return QString();
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        QFile content(dir + QStringLiteral("/tool.dat"));
        if (!content.open(QIODevice::WriteOnly))
            return QString();
        // Records go in first, then finish() adds the marker for the kind of program the helper
        // starts as. The file is a local, so it is closed on return, before runTool() hands its
        // path to the helper.
        BinaryContentWriter writer(&content);
        writer.writeOperations(records);
        writer.finish(marker, BinaryContent::ExecutableMagic);
        return program;
    }

    QByteArray runTool(const QString &dir, const QStringList &extra)
    {
        // A non-zero exit code puts "exit code" and the number in front of the output.
        // installationLog() recognises a failed run by that start, and the rest stays available
        // for the failure message.
        QByteArray output;
        const int code = VnxTest::run(dir + QStringLiteral("/tool"),
            QStringList{m_bundle, dir + QStringLiteral("/tool.dat")} + extra, &output);
        return code == 0 ? output : QByteArray("exit code ") + QByteArray::number(code) + '\n'
                + output;
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first recordFor(), which asks the factory for a Mkdir.
        registerOperations();
        // The tests rely on two entries here: the target below the home directory, which an
        // installer uses, and corvidtool, the base name of the settings file written beside the
        // tool. Changing either means changing the paths in the tests.
        m_bundle = VnxTest::buildResourceBundle(QStringLiteral("/metadata/installer-config"),
            {{QStringLiteral("config.xml"), QByteArray("<Installer><Name>Corvid</Name>"
                "<Version>3.0</Version><TargetDir>@HomeDir@/ConfigTarget</TargetDir>"
                "<MaintenanceToolName>corvidtool</MaintenanceToolName></Installer>")}});
        QVERIFY(!m_bundle.isEmpty());
    }

    void construct_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("recorded");   // components with a Mkdir record
        QTest::addColumn<QStringList>("extraRecords"); // "name|xml" rows
        QTest::addColumn<QByteArray>("installedFile"); // empty: written from "installed"
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("expected");   // lines the output must hold
        QTest::addColumn<QStringList>("unexpected");

        const QStringList box{QStringLiteral("Corrupt_Installation_Error")};
        QTest::newRow("installer") << qint64(BinaryContent::InstallerMarker) << QStringList()
            << QStringList() << QByteArray() << QStringList()
            << QStringList{"Operations sanity check succeeded.", "status=4", "installed=",
                   "value:TargetDir=" + QDir::homePath() + "/ConfigTarget"}
            << box;
        for (qint64 marker : {BinaryContent::UninstallerMarker, BinaryContent::UpdaterMarker,
                 BinaryContent::PackageManagerMarker}) {
            const QByteArray mode = QByteArray::number(marker, 16);
            QTest::newRow("consistent-" + mode) << marker << QStringList{"A", "B"}
                << QStringList() << QByteArray() << QStringList{"A", "B"}
                << QStringList{"Operations sanity check succeeded.", "status=4",
                       "installed=A,B", "value:Flavour=salty", "value:TargetDir=@TARGET@"}
                << box;
        }
        // A has a package entry and a record, B just the entry, so B alone is reported. The status
        // stays at 4, as in the consistent rows, because the package list itself can be read.
        QTest::newRow("missing-operations") << qint64(BinaryContent::PackageManagerMarker)
            << QStringList{"A"} << QStringList() << QByteArray() << QStringList{"A", "B"}
            << QStringList{"Operations missing for installed packages (\"B\")",
                   "Orphaned operations ()", "Corrupt_Installation_Error", "status=4", "readable=1"}
            << QStringList{"sanity check succeeded"};
        QTest::newRow("orphaned-operations") << qint64(BinaryContent::UpdaterMarker)
            << QStringList{"A", "C"} << QStringList() << QByteArray() << QStringList{"A"}
            << QStringList{"Orphaned operations (\"C\")", "Corrupt_Installation_Error"}
            << QStringList{"sanity check succeeded"};
        // Dropped records name no component: B's record does not count.
        QTest::newRow("unknown-and-unreadable-records")
            << qint64(BinaryContent::UninstallerMarker) << QStringList{"A"}
            << QStringList{"NoSuchOperation|B", "Mkdir|<broken"} << QByteArray()
            << QStringList{"A"}
            << QStringList{"Failed to load unknown operation NoSuchOperation",
                   "Failed to load XML for operation: \"Mkdir\"",
                   "Operations sanity check succeeded."}
            << box;
        // The XML breaks off inside an element, so no package is read. A's record then has no
        // entry to match and counts as orphaned, on top of the read error.
        QTest::newRow("corrupt-installed-packages") << qint64(BinaryContent::PackageManagerMarker)
            << QStringList{"A"} << QStringList() << QByteArray("<Packages><Package>")
            << QStringList()
            << QStringList{"status=1", "error=Failure to read packages from: @TARGET@/components.xml.",
                   "installed=", "Orphaned operations (\"A\")", "Corrupt_Installation_Error",
                   "readable=0"}
            << QStringList();
    }

    void construct()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, recorded);
        QFETCH(QStringList, extraRecords);
        QFETCH(QByteArray, installedFile);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);

        QTemporaryDir toolDir;
        QTemporaryDir target;
        QList<StoredOperation> records;
        for (const QString &component : qAsConst(recorded))
            records.append(recordFor(component));
        for (const QString &row : qAsConst(extraRecords)) {
            // Splits at the first bar. For NoSuchOperation|B the rest is a component name, which
            // recordFor() wraps in valid XML; for the broken Mkdir row it starts with an angle
            // bracket and is stored as it is.
            const QString name = row.section(QLatin1Char('|'), 0, 0);
            const QString rest = row.section(QLatin1Char('|'), 1);
            records.append(rest.startsWith(QLatin1Char('<')) ? StoredOperation{name, rest}
                                                              : recordFor(rest, name));
        }
        QVERIFY(!installTool(toolDir.path(), marker, records).isEmpty());

        if (marker != BinaryContent::InstallerMarker) {
            // What the installation left beside its maintenance tool.
            QSettings ini(toolDir.filePath(QStringLiteral("corvidtool.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Variables"), QVariantHash{
                {QStringLiteral("TargetDir"), target.path()},
                {QStringLiteral("Flavour"), QStringLiteral("salty")}});
            // Writes the settings out now, because another process reads them; the status tells
            // whether that worked.
            ini.sync();
            QCOMPARE(ini.status(), QSettings::NoError);
            const QString packagesPath = target.filePath(QStringLiteral("components.xml"));
            // Raw content bypasses PackagesInfo, which the other rows use to write a proper list
            // from their names.
            if (!installedFile.isEmpty()) {
                QFile file(packagesPath);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(installedFile);
            } else {
                RzUpdater::PackagesInfo packages;
                packages.setFileName(packagesPath);
                packages.setApplicationName(QStringLiteral("Corvid"));
                packages.setApplicationVersion(QStringLiteral("3.0"));
                for (const QString &name : qAsConst(installed))
                    packages.installPackage(name, QStringLiteral("1.0"));
                QVERIFY(packages.writeToDisk());
            }
        }

        const QString output = QString::fromLocal8Bit(runTool(toolDir.path(),
            {QStringLiteral("TargetDir"), QStringLiteral("Flavour")}));
        // A copy, because the placeholder is replaced in it: the target folder is created in this
        // test, so the data rows cannot know its path.
        for (QString line : qAsConst(expected)) {
            line.replace(QStringLiteral("@TARGET@"), target.path());
            QVERIFY2(output.contains(line), qPrintable(line + QStringLiteral("\nin:\n") + output));
        }
        for (const QString &line : qAsConst(unexpected))
            QVERIFY2(!output.contains(line), qPrintable(line + QStringLiteral("\nin:\n") + output));
        // The box waits until start-up asks for it: a control script's
        // answers are in place by then.
        const int constructed = output.indexOf(QStringLiteral("core constructed"));
        // A missing box gives -1, which is accepted here. Otherwise its first mention must follow
        // the line that reports construction, so a box raised from within the constructor fails
        // the test.
        const int box = output.indexOf(QStringLiteral("Corrupt_Installation_Error"));
        QVERIFY2(constructed >= 0 && (box < 0 || box > constructed), qPrintable(output));
    }

    // The log goes into the target directory at exit, unless the
    // installation was cancelled or everything was removed.
    void installationLog_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("logWritten");
        QTest::newRow("installer-finished") << qint64(BinaryContent::InstallerMarker) << false << true;
        QTest::newRow("installer-cancelled") << qint64(BinaryContent::InstallerMarker) << true << false;
        QTest::newRow("uninstaller") << qint64(BinaryContent::UninstallerMarker) << false << false;
        // Cancelling costs the installer its log, but an updater that is cancelled still writes
        // one.
        QTest::newRow("updater-cancelled") << qint64(BinaryContent::UpdaterMarker) << true << true;
    }

    void installationLog()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, cancel);
        QFETCH(bool, logWritten);

        QTemporaryDir toolDir;
        QTemporaryDir target;
        // There are no records and no package list, so the two sides agree and the log is expected
        // to report a passed check.
        QVERIFY(!installTool(toolDir.path(), marker, {}).isEmpty());
        // Written for the installer too, although its log is looked for in the configuration's
        // folder and not in this target.
        QSettings ini(toolDir.filePath(QStringLiteral("corvidtool.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Variables"), QVariantHash{
            {QStringLiteral("TargetDir"), target.path()}});
        ini.sync();
        if (marker == BinaryContent::InstallerMarker) {
            // An installer takes its target from the command line or the
            // configuration; here it is the configuration's.
            QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/ConfigTarget")));
        }
        const QString logDir = marker == BinaryContent::InstallerMarker
            ? QDir::homePath() + QStringLiteral("/ConfigTarget") : target.path();
        const QString log = logDir + QStringLiteral("/InstallationLog.txt");
        // The configuration's folder is not a temporary one and outlives a row. Without this, the
        // log of installer-finished would still be there for installer-cancelled and make it fail.
        QFile::remove(log);

        const QByteArray output = runTool(toolDir.path(),
            cancel ? QStringList{QStringLiteral("cancel")} : QStringList());
        // Checked before the log, because a helper that fails early may leave none either, and a
        // row that expects no log would then pass for the wrong reason.
        QVERIFY2(!output.startsWith("exit code"), output.constData());
        QCOMPARE(QFile::exists(log), logWritten);
        if (logWritten) {
            QFile file(log);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("Operations sanity check succeeded."));
        }
    }
};

VNX_TEST_MAIN(tst_CoreConstruction)

#include "tst_coreconstruction.moc"
