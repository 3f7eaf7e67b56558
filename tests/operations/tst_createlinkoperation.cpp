/*
 * Checks CreateLinkOperation, whose two arguments are the path of the link and then the directory
 * it points to. Perform makes the link along with missing parent folders, and undo takes the link
 * away but leaves the target's contents. The tests call both steps directly on one object, without
 * a core or a backup step, and work in temporary directories of their own.
 */
#include "operations/createlinkoperation.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

class tst_CreateLinkOperation : public QObject
{
    Q_OBJECT

private slots:
    void argumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("one") << QStringList{"a"};
        QTest::newRow("three") << QStringList{"a", "b", "c"};
    }

    void argumentCount()
    {
        QFETCH(QStringList, arguments);
        CreateLinkOperation op;
        op.setArguments(arguments);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(Operation::InvalidArguments));
        QCOMPARE(op.errorString(), QString::fromLatin1("Invalid arguments in CreateLink: %1 "
            "arguments given, exactly 2 expected.").arg(arguments.size()));
        // Undo after such a perform has nothing to do and reads no missing argument.
        QVERIFY(op.undoOperation());
    }

    void performAndUndo()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target")));
        QFile file(dir.filePath(QStringLiteral("target/file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // The folder "parent" does not exist yet, so perform has to make it before the link.
        const QString linkPath = dir.filePath(QStringLiteral("parent/link"));
        CreateLinkOperation op;
        op.setArguments({ linkPath, dir.filePath(QStringLiteral("target")) });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // The file is found through the link, which proves that the link leads to the target and
        // not merely that something exists at its path.
        QVERIFY(QFile::exists(linkPath + QLatin1String("/file")));

        // Undo removes the link and keeps what it pointed at; a second undo finds nothing.
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo(linkPath).isSymLink());
        QVERIFY(QFile::exists(file.fileName()));
        QVERIFY(op.undoOperation());
    }

    void failureIsReported_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("warning");
        // Both a file and a missing path are refused as targets, although the file system itself
        // would allow a symbolic link to either.
        QTest::newRow("target-is-file") << "new/link" << "file" << "^At the moment";
        QTest::newRow("target-missing") << "new/link" << "missing" << "^At the moment";
        // Something already at the link path is no link to the target.
        QTest::newRow("link-path-taken") << "taken" << "target" << "^Could not set the reparse point";
    }

    void failureIsReported()
    {
        QFETCH(QString, linkName);
        QFETCH(QString, targetName);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("taken")));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        CreateLinkOperation op;
        op.setArguments({ dir.filePath(linkName), dir.filePath(targetName) });
        // The warning has to be announced before perform; QtTest fails the test if no matching
        // message comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(Operation::UserDefinedError));
        QCOMPARE(op.errorString(), QString::fromLatin1("Could not create link from %1 to %2.")
            .arg(dir.filePath(linkName), dir.filePath(targetName)));
        // A failed perform must not leave behind the parent folder "new", and the folder that
        // already occupied the link path must still be a real folder.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken"))).isDir());
    }
};

VNX_TEST_MAIN_CORE(tst_CreateLinkOperation)
#include "tst_createlinkoperation.moc"
