#include "repositories/update.h"
#include "repositories/updatesinfo.h"
#include "vnxtest.h"

using RzUpdater::PackageUpdateEntry;
using RzUpdater::UpdatesInfo;

namespace {

const char header[] = "<Updates><ApplicationName>App</ApplicationName>"
                      "<ApplicationVersion>1.0</ApplicationVersion>";

QString writeFile(const QTemporaryDir &dir, const QByteArray &content, const QString &name = QStringLiteral("Updates.xml"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    return path;
}

QByteArray package(const QByteArray &children)
{
    return "<PackageUpdate>" + children + "</PackageUpdate>";
}

const QByteArray plainPackage = package("<Name>a</Name><Version>1</Version><ReleaseDate>2024-01-01</ReleaseDate>");

// Restores the default locale that a test changed.
struct DefaultLocale
{
    explicit DefaultLocale(const QString &name) { QLocale::setDefault(QLocale(name)); }
    ~DefaultLocale() { QLocale::setDefault(saved); }
    const QLocale saved = QLocale();
};

} // namespace

class tst_UpdatesInfo : public QObject
{
    Q_OBJECT

private slots:
    void errors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("entriesKept");
        const QString invalid = QStringLiteral("Updates.xml contains invalid content: %1");

        QTest::newRow("header-only-valid") << QByteArray(header) + "<Checksum>true</Checksum></Updates>"
                                           << 0 << QString() << 0;
        QTest::newRow("other-root") << QByteArray("<Repository/>") << 4
                                    << invalid.arg("Root element Repository unexpected, should be \"Updates\".") << 0;
        QTest::newRow("empty-application-name")
            << QByteArray("<Updates><ApplicationName></ApplicationName><ApplicationVersion>1</ApplicationVersion></Updates>")
            << 4 << invalid.arg("ApplicationName element is missing.") << 0;
        QTest::newRow("no-version") << QByteArray("<Updates><ApplicationName>A</ApplicationName></Updates>")
                                    << 4 << invalid.arg("ApplicationVersion element is missing.") << 0;
        QTest::newRow("last-application-name-wins-empty")
            << QByteArray("<Updates><ApplicationName>A</ApplicationName><ApplicationName/>"
                          "<ApplicationVersion>1</ApplicationVersion></Updates>")
            << 4 << invalid.arg("ApplicationName element is missing.") << 0;
        QTest::newRow("package-without-name") << QByteArray(header) + package("<Version>1</Version><ReleaseDate/>") + "</Updates>"
                                              << 4 << invalid.arg("PackageUpdate element without Name") << 0;
        QTest::newRow("package-without-version") << QByteArray(header) + package("<Name>a</Name><ReleaseDate/>") + "</Updates>"
                                                 << 4 << invalid.arg("PackageUpdate element without Version") << 0;
        QTest::newRow("second-of-three-without-release-date")
            << QByteArray(header) + plainPackage + package("<Name>b</Name><Version>1</Version>") + plainPackage + "</Updates>"
            << 4 << invalid.arg("PackageUpdate element without ReleaseDate") << 1;
        QTest::newRow("empty-name-passes") << QByteArray(header) + package("<Name/><Version/><ReleaseDate/>") + "</Updates>"
                                           << 0 << QString() << 1;
    }

    void errors()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(int, entriesKept);
        QTemporaryDir dir;
        UpdatesInfo info;
        info.setFileName(writeFile(dir, content));
        QCOMPARE(info.error(), code);
        QCOMPARE(info.isValid(), code == 0);
        QCOMPARE(info.errorString(), text);
        QCOMPARE(info.packageUpdateCount(), entriesKept);
    }

    // A value is the text of its element as a document reads it.
    void elementText_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("value");
        QTest::newRow("white space alone") << QByteArray("  \n\t") << QString();
        QTest::newRow("white space in CDATA alone") << QByteArray("<![CDATA[ ]]>x") << "x";
        QTest::newRow("spaces around text kept") << QByteArray(" a b ") << " a b ";
        QTest::newRow("text of inner elements") << QByteArray("a<b>c<d/>e</b>f") << "acef";
        QTest::newRow("comments and instructions left out") << QByteArray("a<!-- c -->b<?p x?>") << "ab";
        QTest::newRow("references") << QByteArray("&lt;&#65;&amp;") << "<A&";
    }

    void elementText()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, value);
        QTemporaryDir dir;
        UpdatesInfo info;
        info.setFileName(writeFile(dir, QByteArray(header)
            + package("<Name>a</Name><Version>1</Version><ReleaseDate/><Script>" + script + "</Script>")
            + "</Updates>"));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.packageUpdates().at(0).value("Script").toString(), value);
    }

    // XML that is not well-formed anywhere is reported as such, also after
    // content that would be refused, and nothing of it is kept.
    void xmlErrorsFirst_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("other root, then a second") << QByteArray("<Repository/><Other/>");
        QTest::newRow("package without name, then broken")
            << QByteArray(header) + plainPackage + package("<Version>1</Version>") + "<Pack";
        QTest::newRow("valid, then a second root") << QByteArray(header) + plainPackage + "</Updates><Updates/>";
        QTest::newRow("undeclared prefix") << QByteArray(header) + package("<x:Name>a</x:Name>") + "</Updates>";
    }

    void xmlErrorsFirst()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        UpdatesInfo info;
        info.setFileName(writeFile(dir, content));
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidXmlError));
        QCOMPARE(info.packageUpdateCount(), 0);
        QVERIFY(info.applicationName().isEmpty());
    }

    void unreadableFiles()
    {
        UpdatesInfo info;
        QCOMPARE(info.error(), int(UpdatesInfo::NotYetReadError));
        QVERIFY(!info.isValid());

        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing.xml"));
        info.setFileName(missing);
        QCOMPARE(info.error(), int(UpdatesInfo::CouldNotReadUpdateInfoFileError));
        QCOMPARE(info.errorString(), QStringLiteral("Could not read \"%1\"").arg(missing));

        const QString truncated = writeFile(dir, QByteArray(header) + "\n<PackageUpdate><Name>");
        info.setFileName(truncated);
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidXmlError));
        QVERIFY2(info.errorString().startsWith(QStringLiteral("Parse error in %1 at 2, ").arg(truncated)),
            qPrintable(info.errorString()));

        // Refused by its size before anything of it is parsed.
        const QString huge = dir.filePath(QStringLiteral("huge.xml"));
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(header) > 0);
        QVERIFY(file.resize(UpdatesInfo::MaxFileSize + 1));
        file.close();
        info.setFileName(huge);
        QCOMPARE(info.error(), int(UpdatesInfo::CouldNotReadUpdateInfoFileError));
        QCOMPARE(info.errorString(), QStringLiteral("Refusing \"%1\": it is larger than 64.00 MiB.").arg(huge));
    }

    void values()
    {
        QTemporaryDir dir;
        UpdatesInfo info;
        info.setFileName(writeFile(dir, QByteArray(header)
            + package("<!-- comment --><Name>pkg</Name><Version>2.0</Version><ReleaseDate>2024-05-01</ReleaseDate>"
                      "<ReleaseNotes>http://example.test/notes one.html</ReleaseNotes>"
                      "<Licenses><License name=\"GPL\" file=\"a.txt\"/><License name=\"GPL\" file=\"b.txt\"/>"
                      "<License name=\"MIT\" file=\"mit.txt\"/></Licenses>"
                      "<UpdateFile CompressedSize=\"10\">ignored</UpdateFile>"
                      "<Default>true</Default><Default>false</Default><Script>install.qs</Script>")
            + package("<Name>second</Name><Version inheritVersionFrom=\"pkg\">3</Version><ReleaseDate/><Licenses/>")
            + "<RepositoryUpdate><Repository action=\"add\" url=\"http://x\"/></RepositoryUpdate></Updates>"));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.applicationName(), QStringLiteral("App"));
        QCOMPARE(info.applicationVersion(), QStringLiteral("1.0"));

        const QList<PackageUpdateEntry> entries = info.packageUpdates();
        QCOMPARE(entries.size(), 2);
        const PackageUpdateEntry first = entries.at(0);
        QCOMPARE(first.value("Name").toString(), QStringLiteral("pkg"));
        QCOMPARE(first.value("inheritVersionFrom"), QVariant(QString()));
        QCOMPARE(first.value("ReleaseNotes").userType(), int(QMetaType::QUrl));
        QCOMPARE(first.value("ReleaseNotes").toUrl(), QUrl(QStringLiteral("http://example.test/notes%20one.html")));
        const QVariantHash licenses = first.value("Licenses").toHash();
        QCOMPARE(licenses, QVariantHash({ { "GPL", "b.txt" }, { "MIT", "mit.txt" } }));
        QCOMPARE(first.value("CompressedSize"), QVariant(QStringLiteral("10")));
        QCOMPARE(first.value("UncompressedSize"), QVariant(QString()));
        QCOMPARE(first.value("Default").toString(), QStringLiteral("false"));
        QCOMPARE(first.value("Script").toString(), QStringLiteral("install.qs"));
        QVERIFY(!first.contains("UpdateFile"));

        const PackageUpdateEntry second = entries.at(1);
        QCOMPARE(second.value("inheritVersionFrom").toString(), QStringLiteral("pkg"));
        QVERIFY(!second.contains("Licenses"));

        const RzUpdater::Update update(5, QUrl(QStringLiteral("http://repo/folder")), first);
        QCOMPARE(update.priority(), 5);
        QCOMPARE(update.sourceUrl(), QUrl(QStringLiteral("http://repo/folder")));
        QCOMPARE(update.data("Name").toString(), QStringLiteral("pkg"));
        QVERIFY(!update.data("Missing").isValid());
        QCOMPARE(update.data("Missing", 7).toInt(), 7);
    }

    void description_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("descriptions");
        QTest::addColumn<QString>("expected");
        QTest::newRow("later-untagged-wins") << "fr_FR"
            << QByteArray("<Description>one</Description><Description>two</Description>") << "two";
        QTest::newRow("untagged-counts-as-en") << "en_US"
            << QByteArray("<Description xml:lang=\"de\">deutsch</Description><Description>plain</Description>") << "plain";
        QTest::newRow("later-en-replaces-untagged-in-map") << "en_US"
            << QByteArray("<Description>plain</Description><Description xml:lang=\"en\">english</Description>") << "english";
        QTest::newRow("upper-case-tag-matches-region") << "de_DE"
            << QByteArray("<Description>plain</Description><Description xml:lang=\"DE\">deutsch</Description>") << "deutsch";
        QTest::newRow("no-candidate-keeps-untagged") << "fr_FR"
            << QByteArray("<Description>plain</Description><Description xml:lang=\"de\">deutsch</Description>") << "plain";
        QTest::newRow("tagged-only-no-match") << "fr_FR"
            << QByteArray("<Description xml:lang=\"de\">deutsch</Description>") << QString();
    }

    void description()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, descriptions);
        QFETCH(QString, expected);
        const DefaultLocale restorer(locale);
        QTemporaryDir dir;
        UpdatesInfo info;
        info.setFileName(writeFile(dir, QByteArray(header)
            + package("<Name>a</Name><Version>1</Version><ReleaseDate/>" + descriptions) + "</Updates>"));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.packageUpdates().at(0).value("Description").toString(), expected);
    }

    void sameFileNameIsNotReadAgain()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, QByteArray(header) + plainPackage + "</Updates>");
        UpdatesInfo info;
        info.setFileName(path);
        QCOMPARE(info.packageUpdateCount(), 1);
        const UpdatesInfo copy = info;

        writeFile(dir, "broken");
        info.setFileName(path);
        QVERIFY(info.isValid());
        QCOMPARE(info.packageUpdateCount(), 1);

        // A change detaches: the copy keeps what it shared.
        info.setFileName(writeFile(dir, QByteArray(header) + "</Updates>", QStringLiteral("other.xml")));
        QCOMPARE(info.packageUpdateCount(), 0);
        QCOMPARE(copy.packageUpdateCount(), 1);
        QCOMPARE(copy.fileName(), path);
    }
};

VNX_TEST_MAIN_CORE(tst_UpdatesInfo)
#include "tst_updatesinfo.moc"
