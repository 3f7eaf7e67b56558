/*
 * Feeds XML that nests too deep, carries too long a token or merely looks odd to the guard in its
 * three forms: a check of an open device, a guarded fill of a DOM document, and a stream reader
 * that checks as it goes. Two helpers build the bytes in memory, and Qt Test runs each test once
 * per row of the matching _data function. The last test writes such bytes to a temporary file and
 * expects four file readers to refuse it, naming the path and the reason.
 */
#include "vnxtest.h"
#include "testfiles.h"

#include "config/packagesinfo.h"
#include "config/settings.h"
#include "config/updatesourcesinfo.h"
#include "foundation/errors.h"
#include "foundation/xmlguard.h"
#include "repositories/updatesinfo.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtXml/QDomDocument>

using namespace Varnix;

// Every XML file the program reads goes through one guard before a document
// is built from it: nesting beyond a depth no real file reaches used to end
// the process on the parser's recursion, and one huge text or attribute cost
// many times its size while parsed.
class tst_XmlGuard : public QObject
{
    Q_OBJECT

private:
    // Opens and closes the same number of elements, so the result is well-formed whenever the
    // inside is; depth 0 gives the inside alone.
    static QByteArray nested(int depth, const QByteArray &inside = QByteArray())
    {
        return QByteArray("<a>").repeated(depth) + inside + QByteArray("</a>").repeated(depth);
    }

    // An Updates.xml, components.xml, update-sources file or config.xml
    // whose one element holds what is given.
    static QByteArray document(const QByteArray &root, const QByteArray &inside)
    {
        // The inside goes in unescaped, as markup, and already stands two levels down, below the
        // root and PackageUpdate. Both pairs of name and version elements are written for every
        // root, so the files differ only in the root's name.
        return "<?xml version=\"1.0\"?>\n<" + root + "><ApplicationName>A</ApplicationName>"
            "<ApplicationVersion>1</ApplicationVersion><Name>A</Name><Version>1</Version>"
            "<PackageUpdate><Name>p</Name><Version>1</Version><ReleaseDate>2020-01-01</ReleaseDate>"
            + inside + "</PackageUpdate></" + root + ">\n";
    }

private slots:
    void check_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("refusal"); // part of it; empty: accepted

        const QByteArray longText(XmlGuard::MaxTokenSize + 1024, 'x');
        // The inputs are sized from the guard's constants, but the messages spell the limits out
        // in digits, so a changed limit has to be changed here as well.
        const QString tooDeep = QStringLiteral("nest deeper than 256 levels");
        const QString tooLong = QStringLiteral("longer than 1048576 characters");
        QTest::newRow("flat") << QByteArray("<a><b>t</b><c x=\"1\"/></a>") << QString();
        // This row and the next pin the limit exactly: 256 levels pass and the 257th is refused.
        QTest::newRow("deepest allowed") << nested(XmlGuard::MaxDepth) << QString();
        QTest::newRow("one level too deep") << nested(XmlGuard::MaxDepth + 1) << tooDeep;
        QTest::newRow("50000 levels") << nested(50000) << tooDeep;
        QTest::newRow("deep inside a package") << document("Updates", nested(30000)) << tooDeep;
        // Without closing tags the document is broken too, but the depth is met first and must be
        // the reason given.
        QTest::newRow("deep and never closed") << QByteArray("<a>").repeated(40000) << tooDeep;
        // Each closing tag has to lower the count again: the root holds 200000 elements, yet no
        // more than three levels are open at once.
        QTest::newRow("siblings do not add up")
            << ("<r>" + QByteArray("<a><b/></a>").repeated(100000) + "</r>") << QString();
        QTest::newRow("long text") << document("Updates", "<Description>" + longText + "</Description>")
            << tooLong;
        QTest::newRow("long attribute") << document("Updates", "<UpdateFile CompressedSize=\"" + longText + "\"/>")
            << tooLong;
        QTest::newRow("long comment") << ("<a><!--" + longText + "--></a>") << tooLong;
        QTest::newRow("long CDATA") << ("<a><![CDATA[" + longText + "]]></a>") << tooLong;
        QTest::newRow("text just within") << ("<a>" + QByteArray(XmlGuard::MaxTokenSize - 16, 'x') + "</a>")
            << QString();
        // The limit holds for each text, not for the file: eight texts of 512 KiB make 4 MiB in
        // all, but each is half of what is allowed.
        QTest::newRow("many long texts") << ("<a>" + ("<b>" + QByteArray(512 * 1024, 'x') + "</b>").repeated(8)
            + "</a>") << QString();
        // Left to the parser that follows, which says what is wrong.
        QTest::newRow("not well-formed") << QByteArray("<a><b></a>") << QString();
    }

    // An accepted input is done after the first call; a refused one goes through setContent() as
    // well, which must give the same reason and leave the document empty.
    void check()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, refusal);

        QBuffer buffer(&xml);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY(buffer.seek(0));
        qint64 line = 0;
        const QString reason = XmlGuard::check(&buffer, &line);
        QCOMPARE(buffer.pos(), qint64(0)); // ready for the parser
        if (refusal.isEmpty()) {
            QVERIFY2(reason.isEmpty(), qPrintable(reason));
            return;
        }
        QVERIFY2(reason.contains(refusal), qPrintable(reason));
        QVERIFY(line >= 1);

        QDomDocument dom;
        QString message;
        // No seek is needed before this, because check() leaves the device at its start even after
        // a refusal.
        QVERIFY(!XmlGuard::setContent(&dom, &buffer, &message));
        QCOMPARE(message, reason);
        QVERIFY(dom.documentElement().isNull());
    }

    // The reader that checks while it reads ends where a document would: a
    // root element that closes at the end of a piece is not yet the end.
    void readerEnds_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("error"); // empty: ends well

        // The root closes at the end of the reader's first piece of 64 KiB.
        const QByteArray pad = "<a><!--" + QByteArray(64 * 1024 - 14, 'x') + "--></a>";
        QTest::newRow("whole") << QByteArray("<a><b>t</b></a>") << QString();
        QTest::newRow("comment after the root") << QByteArray("<a/>\n<!-- c --><?p x?>\n") << QString();
        // The markup around the padding takes seven characters on each side, the 14 subtracted
        // above, so the whole is exactly 65536 bytes and the root's last bracket is the last byte
        // of the piece.
        QTest::newRow("root ends a piece, nothing follows") << pad << QString();
        // The second root begins with the first byte of the next piece; stopping at the closed
        // root would lose it without an error.
        QTest::newRow("root ends a piece, a second root follows") << pad + "<b/>"
            << "Extra content at end of document.";
        QTest::newRow("never closed") << QByteArray("<a><b>") << "Premature end of document.";
        QTest::newRow("empty") << QByteArray() << "Premature end of document.";
        QTest::newRow("refused") << nested(XmlGuard::MaxDepth + 1) << "nest deeper than 256 levels";
    }

    void readerEnds()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, error);
        QBuffer buffer(&xml);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        XmlGuard::Reader reader(&buffer);
        int elements = 0;
        int ends = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            elements += token == QXmlStreamReader::StartElement;
            ends += token == QXmlStreamReader::EndDocument;
        }
        QVERIFY2(error.isEmpty() ? !reader.hasError() : reader.errorString().contains(error),
            qPrintable(reader.errorString()));
        QCOMPARE(ends, error.isEmpty() ? 1 : 0);
        // Closing tags have a slash after the bracket and are not counted: the row "whole" has one
        // a and one b, so two start tokens are expected.
        if (error.isEmpty())
            QCOMPARE(elements, xml.count("<a") + xml.count("<b"));
        QCOMPARE(reader.readNext(), QXmlStreamReader::Invalid); // nothing after the end
    }

    // What the readers of each file say: the file's name and the reason.
    void readers_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("inside");

        const QByteArray deep = nested(40000);
        const QByteArray longText = "<Description>" + QByteArray(2 * XmlGuard::MaxTokenSize, 'x')
            + "</Description>";
        for (const char *reader : { "Updates.xml", "components.xml", "update sources", "config.xml" }) {
            QTest::addRow("%s, deep", reader) << QString::fromLatin1(reader) << deep;
            QTest::addRow("%s, long text", reader) << QString::fromLatin1(reader) << longText;
        }
    }

    void readers()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, inside);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file.xml"));
        QString error;
        if (reader == QLatin1String("Updates.xml")) {
            QVERIFY(VnxTest::writeTestFile(path, document("Updates", inside)));
            RzUpdater::UpdatesInfo info;
            info.setFileName(path);
            QVERIFY(!info.isValid());
            error = info.errorString();
        } else if (reader == QLatin1String("components.xml")) {
            QVERIFY(VnxTest::writeTestFile(path, document("Packages", inside)));
            RzUpdater::PackagesInfo info;
            info.setFileName(path);
            QVERIFY(!info.isValid());
            error = info.errorString();
        } else if (reader == QLatin1String("update sources")) {
            QVERIFY(VnxTest::writeTestFile(path, document("UpdateSources", inside)));
            RzUpdater::UpdateSourcesInfo info;
            info.setFileName(path);
            // This reader is told to load by refresh(), where the two above are asked right after
            // setFileName().
            info.refresh();
            QVERIFY(!info.isValid());
            error = info.errorString();
        } else {
            QVERIFY(VnxTest::writeTestFile(path, document("Installer", inside)));
            // Settings reports a refusal by throwing, so getting past the call is the failure.
            try {
                Settings::fromFileAndPrefix(path, dir.path());
                QFAIL("a refused config.xml was read");
            } catch (const Error &e) {
                error = e.message();
            }
        }
        QVERIFY2(error.contains(path), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("nest deeper than")) || error.contains(QLatin1String("longer than")),
            qPrintable(error));
    }
};

VNX_TEST_MAIN_CORE(tst_XmlGuard)
#include "tst_xmlguard.moc"
