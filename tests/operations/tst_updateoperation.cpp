/*
 * Tests what update operations inherit from their base class: reading key=value arguments, keeping
 * errors, saving to XML and back, deleting files and being made by name. A minimal operation
 * stands in for real ones, so the results come from the inherited code and not from any install
 * work. Qt Test runs the private slots, and a slot ending in _data fills the rows for the slot of
 * the same name. The slots share no operation; only the factory, a process-wide instance, keeps
 * what a slot registers.
 */
#include "config/configurationinterface.h"
#include "memoryconfiguration.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "config/updaterapplication.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace RzUpdater;

namespace {

// Does no work of its own. Its name shows up in warnings and error texts, and performOperation()
// fails only through the argument count check. clone() gives the caller a fresh object without
// copying arguments or values.
class TestOperation : public UpdateOperation
{
public:
    TestOperation() { setName(QStringLiteral("Test")); }
    void backup() override {}
    bool performOperation() override { return checkArgumentCount(2, 3, QStringLiteral(" hint")); }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new TestOperation; }
};

} // namespace

Q_DECLARE_METATYPE(QVariant)

class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private slots:
    // The key has to match in case and from the first character, and the value is everything after
    // the first equals sign, so path==x gives =x. Without a match the default is returned, whereas
    // path= counts as a match with an empty value.
    void argumentKeyValue_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        QTest::newRow("first-of-two") << QStringList{"path=a", "path=b"} << "a" << true;
        QTest::newRow("no-equals") << QStringList{"path"} << "default" << false;
        QTest::newRow("case-differs") << QStringList{"Path=a"} << "default" << false;
        QTest::newRow("double-equals") << QStringList{"path==x"} << "=x" << false;
        QTest::newRow("empty-value") << QStringList{"path="} << "" << false;
        QTest::newRow("not-at-start") << QStringList{"mypath=a"} << "default" << false;
    }

    void argumentKeyValue()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QFETCH(bool, warns);
        TestOperation op;
        op.setArguments(arguments);
        if (warns) {
            QTest::ignoreMessage(QtWarningMsg, "There are multiple keys in the arguments calling "
                "'Test'. Only the first found 'path' is used: 'path=a; path=b'");
        }
        const QString result = op.argumentKeyValue(QStringLiteral("path"), QStringLiteral("default"));
        QCOMPARE(result, expected);
        // QCOMPARE treats a null and an empty QString as equal, so this check is needed to prove
        // that path= gives an empty string that is not null.
        QCOMPARE(result.isNull(), false);
    }

    void errorTextIsKeptUnlessGiven()
    {
        TestOperation op;
        op.setErrorString(QStringLiteral("x"));
        // Without a text argument, setError() changes the code and leaves the stored text alone; a
        // text argument replaces it, even an empty one.
        op.setError(UpdateOperation::UserDefinedError);
        QCOMPARE(op.errorString(), QStringLiteral("x"));
        op.setError(UpdateOperation::UserDefinedError, QLatin1String(""));
        QCOMPARE(op.errorString(), QString());
        QCOMPARE(op.error(), 128);
    }

    void argumentCountText()
    {
        TestOperation op;
        // One argument lies below the accepted range of 2 to 3. The hint is appended to the
        // message as it is, which is why it starts with a blank.
        op.setArguments({QStringLiteral("one")});
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(op.errorString(),
            QStringLiteral("Invalid arguments in Test: 1 arguments given, 2 or 3 expected hint."));
    }

    void xmlRoundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("type");
        QTest::newRow("bool") << QVariant(true) << "bool";
        QTest::newRow("int") << QVariant(-42) << "int";
        QTest::newRow("text") << QVariant(QStringLiteral("a <b> & \"c\"")) << "QString";
        QTest::newRow("empty-text") << QVariant(QString()) << "QString";
        // XML 1.0 cannot hold U+0001 or U+001F, and a parser turns a raw CR LF into LF, so such
        // text survives only if it is stored in an encoded form.
        QTest::newRow("control-chars") << QVariant(QStringLiteral("a\x01\r\nb\x1f")) << "QString";
        QTest::newRow("whitespace-only") << QVariant(QStringLiteral("  ")) << "QString";
        QTest::newRow("string-list") << QVariant(QStringList{"a", "", "b\x02"}) << "QStringList";
        QTest::newRow("variant-list") << QVariant(QVariantList{1, QStringLiteral("x"), true})
                                      << "QVariantList";
        QTest::newRow("binary-bytes") << QVariant(QByteArray("\xff\x00\xfe", 3)) << "QByteArray";
        QTest::newRow("double") << QVariant(0.1) << "double";
    }

    void xmlRoundTrip()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, type);
        TestOperation op;
        // The last literal is split so that the b and e of bell are not read as further hex digits
        // of the escape.
        const QStringList arguments{"plain", "", " ", "tab\tand\r\nnewline", "\x07" "bell"};
        op.setArguments(arguments);
        op.setValue(QStringLiteral("v"), value);

        const QDomDocument doc = op.toXml();
        const QDomElement element = doc.documentElement()
            .firstChildElement(QStringLiteral("values")).firstChildElement(QStringLiteral("value"));
        QCOMPARE(element.attribute(QStringLiteral("type")), type);

        // Through the text form, as a data file stores it.
        TestOperation restored;
        QVERIFY(restored.fromXml(doc.toString(1)));
        QCOMPARE(restored.arguments(), arguments);
        QCOMPARE(restored.value(QStringLiteral("v")), value);
        // QVariant can convert when it compares, so a value that came back as another type might
        // still be equal; the type is compared on its own.
        QCOMPARE(restored.value(QStringLiteral("v")).userType(), value.userType());
    }

    void xmlForm()
    {
        TestOperation op;
        // Values are set as b, a but expected as a, b: they are written in name order, whatever
        // the order of the calls.
        op.setValue(QStringLiteral("b"), true);
        op.setValue(QStringLiteral("a"), QStringLiteral("x"));
        const QDomElement root = op.toXml().documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("operation"));
        QVERIFY(!root.firstChildElement(QStringLiteral("arguments")).isNull());
        const QDomElement first = root.firstChildElement(QStringLiteral("values")).firstChildElement();
        const QDomElement second = first.nextSiblingElement();
        QCOMPARE(first.attribute(QStringLiteral("name")), QStringLiteral("a"));
        QCOMPARE(first.attribute(QStringLiteral("type")), QStringLiteral("QString"));
        QCOMPARE(first.text(), QStringLiteral("x"));
        QCOMPARE(second.attribute(QStringLiteral("name")), QStringLiteral("b"));
        QCOMPARE(second.attribute(QStringLiteral("type")), QStringLiteral("bool"));
        QCOMPARE(second.text(), QStringLiteral("true"));
        QVERIFY(second.nextSiblingElement().isNull());
        // A document without values clears them; bad text changes nothing.
        op.setArguments({QStringLiteral("keep")});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error parsing xml error="));
        QVERIFY(!op.fromXml(QStringLiteral("<operation><arguments>")));
        QCOMPARE(op.arguments(), QStringList{"keep"});
        QVERIFY(op.fromXml(QStringLiteral("<operation><arguments><argument>n</argument>"
                                          "<other>skip</other></arguments></operation>")));
        QCOMPARE(op.arguments(), QStringList{"n"});
        QVERIFY(!op.hasValue(QStringLiteral("a")));
    }

    void storedListsReadBack()
    {
        // A list as written by earlier installations: Base64 of a version 16
        // data stream, without any encoding attribute.
        TestOperation op;
        QVERIFY(op.fromXml(QStringLiteral(
            "<operation><arguments/><values><value name=\"l\" type=\"QStringList\">"
            "AAAACwAAAAACAAAAAgBhAAAAAA==</value></values></operation>")));
        QCOMPARE(op.value(QStringLiteral("l")).toStringList(), (QStringList{"a", ""}));
    }

    void deleteFileNowOrLater()
    {
        QTemporaryDir dir;
        TestOperation op;
        // No name and a missing file both count as deleted, and neither is queued.
        QVERIFY(op.deleteFileNowOrLater(QString()));
        QVERIFY(op.deleteFileNowOrLater(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(op.filesForDelayedDeletion().isEmpty());

        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(op.deleteFileNowOrLater(file.fileName()));
        QVERIFY(!file.exists());

        const QString backup = op.backupFileName(QStringLiteral("/some/where/name.txt"));
        QVERIFY2(backup.startsWith(QDir::tempPath() + QLatin1String("/name.txt.")), qPrintable(backup));
        // The backup name is only proposed: nothing is created at that path.
        QVERIFY(!QFile::exists(backup));
    }

    void unremovableFileIsLeftToTheContext()
    {
        QHash<QString, QVariant> store;
        Application context(new MemoryConfiguration(&store));
        QTemporaryDir dir;
        // A folder stands for a file in use: removing it fails, renaming works.
        const QString busy = dir.filePath(QStringLiteral("busy"));
        QVERIFY(QDir().mkdir(busy));
        QStringList queued;
        {
            // The operation ends with this block, so the store read afterwards shows that the list
            // of queued files outlives it. Moving the folder away counts as success, though it
            // still exists under its new name.
            TestOperation op;
            QVERIFY(op.deleteFileNowOrLater(busy));
            QVERIFY(!QFileInfo::exists(busy));
            queued = op.filesForDelayedDeletion();
            QCOMPARE(queued.size(), 1);
            QVERIFY2(queued.first().startsWith(QDir::tempPath() + QLatin1String("/busy.")),
                qPrintable(queued.first()));
            QVERIFY(QFileInfo(queued.first()).isDir());
        }
        QCOMPARE(store.value(QStringLiteral("FilesForDelayedDeletion")).toStringList(), queued);
        // The renamed folder lies outside the QTemporaryDir, so the test has to remove it itself.
        QDir(queued.first()).removeRecursively();
    }

    void factoryIsCaseSensitive()
    {
        UpdateOperationFactory &factory = UpdateOperationFactory::instance();
        factory.registerCreator<TestOperation>(QStringLiteral("Test"));
        // create() hands over a new object per call for the caller to delete, and gives null for a
        // name that differs only in case.
        QScopedPointer<UpdateOperation> a(factory.create(QStringLiteral("Test")));
        QScopedPointer<UpdateOperation> b(factory.create(QStringLiteral("Test")));
        QVERIFY(a && b && a.data() != b.data());
        QCOMPARE(a->name(), QStringLiteral("Test"));
        QVERIFY(!factory.create(QStringLiteral("test")));
    }
};

VNX_TEST_MAIN_CORE(tst_UpdateOperation)
#include "tst_updateoperation.moc"
