#include "repositories/filedownloaderfactory.h"
#include "config/repository.h"
#include "vnxtest.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

namespace {

// Only its scheme matters to the repository code.
struct SchemeOnlyDownloader : QObject
{
    explicit SchemeOnlyDownloader(QObject *parent) : QObject(parent) {}
};

Repository fullRecord()
{
    Repository repository(QUrl(QString::fromUtf8("http://example.com/r\xc3\xa9po?x=1")), true);
    repository.setEnabled(false);
    repository.setUsername(QString::fromUtf8("ad\xc3\xafm"));
    repository.setPassword(QString::fromUtf8("s3cr\xc3\xa9t"));
    repository.setDisplayName(QStringLiteral("Main"));
    return repository;
}

Repository emptyTextsRecord()
{
    return Repository(QUrl(QStringLiteral("file:///srv/repo")), false);
}

// Bytes as earlier installations wrote them; computed outside this code.
const char fullRecordHex[] =
    "0000002c6148523063446f764c3256345957317762475575593239744c33496c517a4d6c51546c77627a3934"
    "5054453d010000000008595754447232303d0000000c637a4e6a63734f7064413d3d000000085457467062673d3d";
const char emptyTextsHex[] =
    "000000185a6d6c735a546f764c79397a636e5976636d567762773d3d0001000000000000000000000000";
// Variant header: user type id, (null flag from version 4.2 on), type name.
const char variantQt4Header[] = "0000007f0000000b5265706f7369746f727900";
const char variantQt5Header[] = "00000400000000000b5265706f7369746f727900";

QByteArray streamed(const Repository &repository, QDataStream::Version version)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(version);
    stream << repository;
    return bytes;
}

} // namespace

class tst_Repository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        using RzUpdater::FileDownloaderFactory;
        for (const char *scheme : { "file", "ftp", "http", "https", "resource" })
            FileDownloaderFactory::registerFileDownloader<SchemeOnlyDownloader>(QLatin1String(scheme));
    }

    void constructionDefaults()
    {
        const Repository none;
        QVERIFY(!none.isValid());
        QVERIFY(!none.isDefault());
        QVERIFY(!none.isEnabled());
        QVERIFY(none.username().isEmpty() && none.password().isEmpty());

        const Repository fromUrl(QUrl(QStringLiteral("http://h/r")), true);
        QVERIFY(fromUrl.isValid());
        QVERIFY(fromUrl.isDefault());
        QVERIFY(fromUrl.isEnabled());
    }

    void streamForm_data()
    {
        QTest::addColumn<Repository>("repository");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("all-fields-non-ascii") << fullRecord() << QByteArray::fromHex(fullRecordHex);
        QTest::newRow("empty-texts-zero-length") << emptyTextsRecord() << QByteArray::fromHex(emptyTextsHex);
    }

    void streamForm()
    {
        QFETCH(Repository, repository);
        QFETCH(QByteArray, bytes);

        // The form does not depend on the stream version.
        for (const auto version : { QDataStream::Qt_4_0, QDataStream::Qt_5_15 })
            QCOMPARE(streamed(repository, version).toHex(), bytes.toHex());

        QDataStream in(bytes);
        Repository read;
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
        QVERIFY(read == repository);
    }

    void variantForm_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("header");
        // Version 4.0 is what settings files use for stored variants.
        QTest::newRow("qt4.0-settings") << int(QDataStream::Qt_4_0) << QByteArray(variantQt4Header);
        QTest::newRow("qt5.15") << int(QDataStream::Qt_5_15) << QByteArray(variantQt5Header);
    }

    void variantForm()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, header);
        const QByteArray golden = QByteArray::fromHex(header + emptyTextsHex);

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(version);
            out << QVariant::fromValue(emptyTextsRecord());
        }
        QCOMPARE(bytes.toHex(), golden.toHex());

        QDataStream in(golden);
        in.setVersion(version);
        QVariant variant;
        in >> variant;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(QByteArray(variant.typeName()), QByteArray("Repository"));
        QVERIFY(variant.value<Repository>() == emptyTextsRecord());
    }

    void truncatedStreamLeavesFieldsEmpty()
    {
        // URL and both flags, then the stream ends.
        const QByteArray bytes = QByteArray::fromHex(fullRecordHex).left(4 + 44 + 2);
        QDataStream in(bytes);
        Repository read;
        in >> read;
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
        QCOMPARE(read.url(), fullRecord().url());
        QVERIFY(read.isDefault());
        QVERIFY(read.username().isEmpty() && read.password().isEmpty());
    }

    void displaynameHidesCredentials()
    {
        Repository repository(QUrl(QStringLiteral("ftp://bob:hunter2@host/a%20b")), false);
        QCOMPARE(repository.displayname(), QStringLiteral("ftp://host/a b"));
        repository.setDisplayName(QStringLiteral("Mirror"));
        QCOMPARE(repository.displayname(), QStringLiteral("Mirror"));
    }

    void equalityAndHashing()
    {
        const Repository enabled(QUrl(QStringLiteral("http://h/r")), false);
        Repository disabled = enabled;
        disabled.setEnabled(false);
        Repository renamed = enabled;
        renamed.setDisplayName(QStringLiteral("x"));

        QVERIFY(enabled == Repository(QUrl(QStringLiteral("http://h/r")), false));
        QVERIFY(enabled != disabled);
        QVERIFY(enabled != renamed);
        QCOMPARE(qHash(enabled), qHash(disabled));

        const QSet<Repository> set { enabled, disabled, renamed, enabled };
        QCOMPARE(set.size(), 3);
    }

    void fromUserInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");

        QTest::newRow("http-with-credentials")
            << "http://user:p%40ss@example.com/repo" << "http://example.com/repo" << "user" << "p@ss";
        QTest::newRow("https-kept") << "https://example.com/repo" << "https://example.com/repo" << "" << "";
        QTest::newRow("ftp-credentials")
            << "ftp://anon:x@ftp.example.com/pub" << "ftp://ftp.example.com/pub" << "anon" << "x";
        QTest::newRow("bare-host-is-http") << "example.com/repo" << "http://example.com/repo" << "" << "";
        QTest::newRow("ftp-prefix-is-ftp") << "ftp.example.com/pub" << "ftp://ftp.example.com/pub" << "" << "";
        QTest::newRow("resource") << "resource:///repo" << "resource:///repo" << "" << "";
        QTest::newRow("absolute-path") << "@ROOT@/local" << "file://@ROOT@/local" << "" << "";
        // A drive-like prefix reads as a scheme; an existing path wins over it.
        QTest::newRow("drive-like-existing") << "c:/repo" << "file:///c:/repo" << "" << "";
        QTest::newRow("drive-like-missing") << "d:/repo" << "d:/repo" << "" << "";
    }

    void fromUserInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, url);
        QFETCH(QString, username);
        QFETCH(QString, password);

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("c:/repo")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("local")));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

        input.replace(QLatin1String("@ROOT@"), dir.path());
        url.replace(QLatin1String("@ROOT@"), dir.path());
        const Repository repository = Repository::fromUserInput(input,
            RzUpdater::FileDownloaderFactory::supportedSchemes());
        QCOMPARE(repository.url().toString(), url);
        QCOMPARE(repository.username(), username);
        QCOMPARE(repository.password(), password);
        QVERIFY(!repository.isDefault());
        QVERIFY(repository.isEnabled());
        QVERIFY(repository.url().userInfo().isEmpty());
    }
};

VNX_TEST_MAIN_CORE(tst_Repository)
#include "tst_repository.moc"
