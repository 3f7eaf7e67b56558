#include "config/packagesinfo.h"
#include "testfiles.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

using RzUpdater::PackageInfo;
using RzUpdater::PackagesInfo;

namespace {

// xmllint's verdict, or an empty text when it is not installed.
QString xmllint(const QString &path)
{
    if (!VnxTest::haveProgram(QStringLiteral("xmllint")))
        return QString();
    QByteArray output;
    const int code = VnxTest::run(QStringLiteral("xmllint"), { "--noout", path }, &output);
    return code == 0 ? QString() : QString::fromLocal8Bit(output);
}

} // namespace

class tst_PackagesInfo : public QObject
{
    Q_OBJECT

private slots:
    void freshAndMissingFile()
    {
        PackagesInfo info;
        QCOMPARE(info.error(), PackagesInfo::NotYetReadError);
        QVERIFY(!info.isValid());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QSignalSpy resets(&info, &PackagesInfo::reset);
        info.setFileName(path);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(info.error(), PackagesInfo::NotYetReadError);
        QCOMPARE(info.errorString(), QStringLiteral("The file %1 does not exist.").arg(path));
        QVERIFY(info.isValid());
        QCOMPARE(info.packageInfoCount(), 0);

        info.setFileName(path); // same name: nothing read, nothing emitted
        QCOMPARE(resets.count(), 1);
    }

    void brokenFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message"); // "@" is the path; a trailing "*" matches the parser's own text
        QTest::newRow("not-well-formed") << QByteArray("<Packages><Package></Packages>")
            << int(PackagesInfo::InvalidXmlError) << "Parse error in @ at 1, *";
        QTest::newRow("empty") << QByteArray() << int(PackagesInfo::InvalidXmlError) << "Parse error in @ at *";
        QTest::newRow("wrong-root") << QByteArray("<Components><Package><Name>a</Name></Package></Components>")
            << int(PackagesInfo::InvalidContentError)
            << "@ contains invalid content: Root element Components unexpected, should be 'Packages'.";
        QTest::newRow("directory-not-readable") << QByteArray() << int(PackagesInfo::CouldNotReadPackageFileError)
            << "Could not open @.";
    }

    void brokenFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("good.xml"));
        // A "%2" in the path must come out as it is, not taken for a marker.
        const QString path = dir.filePath(QStringLiteral("components%2.xml"));
        QVERIFY(VnxTest::writeTestFile(good, "<Packages><Package><Name>a</Name></Package></Packages>"));
        if (error == PackagesInfo::CouldNotReadPackageFileError)
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(VnxTest::writeTestFile(path, content));

        PackagesInfo info;
        info.setFileName(good);
        QCOMPARE(info.packageInfoCount(), 1);
        QSignalSpy resets(&info, &PackagesInfo::reset);
        info.setFileName(path);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(int(info.error()), error);
        QVERIFY(!info.isValid());
        QCOMPARE(info.packageInfoCount(), 0);
        message.replace(QLatin1Char('@'), path);
        if (message.endsWith(QLatin1Char('*')))
            QVERIFY2(info.errorString().startsWith(message.chopped(1)), qPrintable(info.errorString()));
        else
            QCOMPARE(info.errorString(), message);
    }

    void readingRules()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(VnxTest::writeTestFile(path,
            "<?xml version=\"1.0\"?>\n<Packages>\n"
            "  <!-- order is free -->\n"
            "  <Package/>\n"
            "  <Package><Name>only</Name></Package>\n"
            "  <ApplicationVersion>2.0</ApplicationVersion>\n"
            "  <Package>\n"
            "    <Virtual>TRUE</Virtual><ForcedInstallation>True</ForcedInstallation>\n"
            "    <Dependencies>a, b,c</Dependencies><Version inheritVersionFrom=\"base\">1.2</Version>\n"
            "    <Size>12345678901234</Size><InstallDate>2020-02-29</InstallDate>\n"
            "    <LastUpdateDate>2020-13-01</LastUpdateDate><Unknown>x</Unknown>\n"
            "    <Name>first</Name><Name>full</Name>\n"
            "  </Package>\n"
            "  <Package><Name>odd</Name><Virtual>yes</Virtual><Size>-1</Size><Dependencies/></Package>\n"
            "  <ApplicationName>App</ApplicationName>\n"
            "</Packages>\n"));

        PackagesInfo info;
        info.setFileName(path);
        QCOMPARE(info.error(), PackagesInfo::NoError);
        QCOMPARE(info.applicationName(), QStringLiteral("App"));
        QCOMPARE(info.applicationVersion(), QStringLiteral("2.0"));
        const QList<PackageInfo> packages = info.packageInfos();
        QCOMPARE(packages.size(), 3);

        const PackageInfo &only = packages.at(0);
        QCOMPARE(only.name, QStringLiteral("only"));
        QVERIFY(only.version.isEmpty() && only.inheritVersionFrom.isEmpty() && only.dependencies.isEmpty());
        QVERIFY(!only.installDate.isValid() && !only.forcedInstallation && !only.virtualComp);
        QCOMPARE(only.installedSize, quint64(0));

        const PackageInfo &full = packages.at(1);
        QCOMPARE(full.name, QStringLiteral("full"));
        QVERIFY(full.virtualComp);
        QVERIFY(full.forcedInstallation);
        QCOMPARE(full.dependencies, QStringList({ "a", "b", "c" }));
        QCOMPARE(full.version, QStringLiteral("1.2"));
        QCOMPARE(full.inheritVersionFrom, QStringLiteral("base"));
        QCOMPARE(full.installedSize, Q_UINT64_C(12345678901234));
        QCOMPARE(full.installDate, QDate(2020, 2, 29));
        QVERIFY(!full.lastUpdateDate.isValid());

        const PackageInfo &odd = packages.at(2);
        QVERIFY(!odd.virtualComp);
        QCOMPARE(odd.installedSize, quint64(0));
        QVERIFY(odd.dependencies.isEmpty());
        QCOMPARE(info.findPackageInfo(QStringLiteral("Full")), -1);
        QCOMPARE(info.findPackageInfo(QStringLiteral("odd")), 2);
    }

    void writeAndReadBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            PackagesInfo info;
            info.setFileName(path);
            info.setApplicationName(QStringLiteral("App & Co"));
            QVERIFY(info.installPackage(QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("T]]>1"),
                QString(), { "b", "c" }, true, false, 42, QStringLiteral("base")));
            QVERIFY(info.installPackage(QStringLiteral("b"), QStringLiteral("2"), QString(), QStringLiteral("<i>d</i>"),
                {}, false, true));
            QVERIFY(info.updatePackage(QStringLiteral("b"), QStringLiteral("3"), QDate(2024, 1, 2)));
            QVERIFY(info.writeToDisk());
        }

        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString expected = QStringLiteral(
            "<Packages>\n"
            "    <ApplicationName>App &amp; Co</ApplicationName>\n"
            "    <ApplicationVersion></ApplicationVersion>\n"
            "    <Package>\n"
            "        <Name>a</Name>\n"
            "        <Pixmap></Pixmap>\n"
            "        <Title>T]]&gt;1</Title>\n"
            "        <Description></Description>\n"
            "        <Version inheritVersionFrom=\"base\">1.0</Version>\n"
            "        <LastUpdateDate></LastUpdateDate>\n"
            "        <InstallDate>@TODAY@</InstallDate>\n"
            "        <Size>42</Size>\n"
            "        <Dependencies>b,c</Dependencies>\n"
            "        <ForcedInstallation>true</ForcedInstallation>\n"
            "    </Package>\n"
            "    <Package>\n"
            "        <Name>b</Name>\n"
            "        <Pixmap></Pixmap>\n"
            "        <Title></Title>\n"
            "        <Description>&lt;i>d&lt;/i></Description>\n"
            "        <Version>3</Version>\n"
            "        <LastUpdateDate>2024-01-02</LastUpdateDate>\n"
            "        <InstallDate>@TODAY@</InstallDate>\n"
            "        <Size>0</Size>\n"
            "        <Dependencies></Dependencies>\n"
            "        <Virtual>true</Virtual>\n"
            "    </Package>\n"
            "</Packages>\n").replace(QLatin1String("@TODAY@"), today);
        QCOMPARE(QString::fromUtf8(VnxTest::fileContents(path)), expected);
        QCOMPARE(xmllint(path), QString());

        PackagesInfo reread;
        reread.setFileName(path);
        QCOMPARE(reread.error(), PackagesInfo::NoError);
        QCOMPARE(reread.applicationName(), QStringLiteral("App & Co"));
        const QList<PackageInfo> packages = reread.packageInfos();
        QCOMPARE(packages.size(), 2);
        QCOMPARE(packages.at(0).title, QStringLiteral("T]]>1"));
        QCOMPARE(packages.at(0).dependencies, QStringList({ "b", "c" }));
        QCOMPARE(packages.at(0).inheritVersionFrom, QStringLiteral("base"));
        QVERIFY(packages.at(0).forcedInstallation);
        QCOMPARE(packages.at(1).description, QStringLiteral("<i>d</i>"));
        QCOMPARE(packages.at(1).lastUpdateDate, QDate(2024, 1, 2));
        QVERIFY(packages.at(1).virtualComp);
    }

    void installExistingUpdatesVersionOnly()
    {
        PackagesInfo info;
        info.installPackage(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("Title"), QString(),
            { "x" }, true, false, 7);
        QVERIFY(info.installPackage(QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("Other"), QString(),
            {}, false, true, 99));
        QCOMPARE(info.packageInfoCount(), 1);
        const PackageInfo package = info.packageInfos().constFirst();
        QCOMPARE(package.version, QStringLiteral("2"));
        QCOMPARE(package.lastUpdateDate, QDate::currentDate());
        QCOMPARE(package.title, QStringLiteral("Title"));
        QCOMPARE(package.dependencies, QStringList({ "x" }));
        QVERIFY(package.forcedInstallation && !package.virtualComp);
        QCOMPARE(package.installedSize, quint64(7));
        QVERIFY(!info.updatePackage(QStringLiteral("missing"), QStringLiteral("1"), QDate::currentDate()));
        QVERIFY(!info.removePackage(QStringLiteral("missing")));
    }

    void whenWritingHappens()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            PackagesInfo untouched;
            untouched.setFileName(path);
            QVERIFY(untouched.writeToDisk());
            PackagesInfo emptied;
            emptied.setFileName(path);
            emptied.clearPackageInfoList();
            QVERIFY(emptied.writeToDisk());
        }
        QVERIFY2(!QFile::exists(path), "an empty registry creates no file");

        {
            PackagesInfo info;
            info.setFileName(path);
            info.installPackage(QStringLiteral("a"), QStringLiteral("1"));
        } // destruction writes
        QVERIFY(QFile::exists(path));

        PackagesInfo info;
        info.setFileName(path);
        QCOMPARE(info.packageInfoCount(), 1);
        QSignalSpy resets(&info, &PackagesInfo::reset);
        QVERIFY(info.removePackage(QStringLiteral("a")));
        QVERIFY(info.writeToDisk());
        QCOMPARE(QString::fromUtf8(VnxTest::fileContents(path)), QStringLiteral("<Packages>\n"
            "    <ApplicationName></ApplicationName>\n    <ApplicationVersion></ApplicationVersion>\n</Packages>\n"));
        info.clearPackageInfoList();
        QCOMPARE(resets.count(), 1);
    }

    void failedWriteKeepsChanges()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("target"));
        const QString path = folder + QLatin1String("/components.xml");
        PackagesInfo info;
        info.setFileName(path);
        info.installPackage(QStringLiteral("a"), QStringLiteral("1"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not write installed packages to "
            + QRegularExpression::escape(path) + ": "));
        QVERIFY(!info.writeToDisk());
        QVERIFY(!QFile::exists(path));

        // Nothing lost: once the folder exists the pending record goes out.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(info.writeToDisk());
        PackagesInfo reread;
        reread.setFileName(path);
        QCOMPARE(reread.packageInfoCount(), 1);
    }
};

VNX_TEST_MAIN_CORE(tst_PackagesInfo)
#include "tst_packagesinfo.moc"
