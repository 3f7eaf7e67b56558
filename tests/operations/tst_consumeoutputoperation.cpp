/*
 * Runs ConsumeOutputOperation against the probe program and a few system binaries, and checks
 * either the text stored under an installer key or the error that comes back. The data rows hold
 * placeholders, which expand() fills in once the row's temporary directory exists. operation()
 * passes the core to the operation as its "installer" value, and init() builds a new core before
 * each row, so a stored key cannot carry over to the next. The probe can leave a line in a file
 * per start, from which runs() tells how often the operation tried.
 */
#include "foundation/binarycontent.h"
#include "operations/consumeoutputoperation.h"
#include "operationstep.h"
#include "core/packagemanagercore.h"
#include "fixtures.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <memory>

using namespace Varnix;
using OperationStep::Perform;
using OperationStep::Undo;

namespace {

const QString Key = QStringLiteral("ToolVersion");

// The rows are built before their temporary directory exists, so they cannot hold real paths. With
// /tmp/x as dir, "@D@/n" becomes "/tmp/x/n".
QStringList expand(QStringList texts, const QString &dir)
{
    for (QString &text : texts)
        text.replace(QLatin1String("@P@"), VnxTest::helperPath(QStringLiteral("execprobe")))
            .replace(QLatin1String("@D@"), dir);
    return texts;
}

// Counts line feeds, as the probe appends one line per start in its "count", "hang" and "crash"
// modes. A file that cannot be opened counts as no run.
int runs(const QString &countFile)
{
    QFile file(countFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

} // namespace

class tst_ConsumeOutputOperation : public QObject
{
    Q_OBJECT

    std::unique_ptr<PackageManagerCore> m_core;

    // The operation holds a bare pointer to the core, so it must be gone before init() replaces
    // m_core; the tests keep it in a local variable.
    std::unique_ptr<ConsumeOutputOperation> operation(const QStringList &arguments)
    {
        auto op = std::make_unique<ConsumeOutputOperation>();
        op->setArguments(arguments);
        op->setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        return op;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VnxTest::registerInstallerConfig("<Name>A</Name><Version>1</Version>"));
        // The hanging program is started three times and killed each time, so short timeouts keep
        // that row quick.
        ConsumeOutputOperation::setTimeouts(300, 50);
    }

    void init()
    {
        m_core.reset(new PackageManagerCore(BinaryContent::InstallerMarker));
    }

    void stores_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("runs"); // how often the program ran

        QTest::newRow("line-break-kept") << QStringList{ Key, "@P@", "count", "@D@/n", "5.5.1\n" }
                                         << "5.5.1\n" << 1;
        QTest::newRow("no-program-arguments") << QStringList{ Key, "/bin/pwd" }
                                              << QDir::currentPath() + "\n" << -1;
        // The inner shell prints its $0 as it got it. Had the operation sent its arguments through
        // another shell, $HOME and the backquotes would have been expanded and the semicolon would
        // have begun a second command.
        QTest::newRow("arguments-reach-no-shell")
            << QStringList{ Key, "/bin/sh", "-c", "printf '%s' \"$0\"", "a b; echo $HOME `id`" }
            << "a b; echo $HOME `id`" << -1;
        // The probe writes 12 bytes, of which the 6 before the zero byte are stored.
        QTest::newRow("up-to-zero-byte") << QStringList{ Key, "@P@", "zero" } << "before" << -1;
        // Without an OUT argument the probe prints nothing and exits with 0. Empty output leads to
        // another try, three runs altogether, and then still counts as success with an empty
        // value.
        QTest::newRow("silent-program-three-tries") << QStringList{ Key, "@P@", "count", "@D@/n" }
                                                    << QString() << 3;
        QTest::newRow("standard-error-not-read")
            << QStringList{ Key, "@P@", "exit", "0", "", "only error" } << QString() << -1;
        // Each start writes its process id line before it waits, so three lines mean three starts.
        QTest::newRow("hanging-program-killed") << QStringList{ Key, "@P@", "hang", "@D@/n" }
                                                << QString() << 3;
    }

    void stores()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stored);
        QFETCH(int, runs);

        QTemporaryDir dir;
        auto op = operation(expand(arguments, dir.path()));
        QVERIFY2(OperationStep::run(op.get(), Perform), qPrintable(op->errorString()));
        QCOMPARE(op->error(), 0);
        QCOMPARE(m_core->value(Key), stored);
        // A row gives -1 where the number of runs is not checked. The local variable hides the
        // function of that name, hence the leading colons.
        if (runs >= 0)
            QCOMPARE(::runs(dir.filePath(QStringLiteral("n"))), runs);
        // Undo succeeds but leaves the stored value in the core.
        QVERIFY(OperationStep::run(op.get(), Undo));
        QCOMPARE(m_core->value(Key), stored);
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        const QString usage = QStringLiteral("(<to be saved installer key name>, <executable>, "
                                             "[argument1], [argument2], ...)");
        QTest::newRow("no-arguments") << QStringList() << true << 1
            << "Invalid arguments in ConsumeOutput: 0 arguments given, at least 2 expected"
                + usage + ".";
        QTest::newRow("one-argument") << QStringList{ Key } << true << 1
            << "Invalid arguments in ConsumeOutput: 1 arguments given, at least 2 expected"
                + usage + ".";
        QTest::newRow("no-core") << QStringList{ Key, "/bin/true" } << false << 128
            << "Needed installer object in ConsumeOutput operation is empty.";
        QTest::newRow("empty-key") << QStringList{ "", "tools/qver" } << true << 128
            << "Can not save the output of tools/qver to an empty installer key value.";
        QTest::newRow("missing-program") << QStringList{ Key, "@D@/tools/qver" } << true << 128
            << "File '@D@/tools/qver' does not exist or is not an executable binary.";
        // This file exists, but failures() creates it without execute permission.
        QTest::newRow("not-executable") << QStringList{ Key, "@D@/plain" } << true << 128
            << "File '@D@/plain' does not exist or is not an executable binary.";
        QTest::newRow("directory") << QStringList{ Key, "@D@" } << true << 128
            << "File '@D@' does not exist or is not an executable binary.";
        // The probe writes its line before it aborts, so a count of one proves that a crash,
        // unlike empty output, is not tried again.
        QTest::newRow("crash-no-retry") << QStringList{ Key, "@P@", "crash", "@D@/n" } << true
            << 128 << "Running '@P@' resulted in a crash.";
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withCore);
        QFETCH(int, code);
        QFETCH(QString, text);

        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        auto op = operation(expand(arguments, dir.path()));
        if (!withCore)
            op->clearValue(QStringLiteral("installer"));
        QVERIFY(!OperationStep::run(op.get(), Perform));
        QCOMPARE(op->error(), code);
        QCOMPARE(op->errorString(), expand({ text }, dir.path()).constFirst());
        QVERIFY(!m_core->containsValue(Key));
        if (QTest::currentDataTag() == QLatin1String("crash-no-retry"))
            QCOMPARE(runs(dir.filePath(QStringLiteral("n"))), 1);
    }
};

VNX_TEST_MAIN_CORE(tst_ConsumeOutputOperation)
#include "tst_consumeoutputoperation.moc"
