/*
 * Checks whether one path lies within another, by the written path and with symbolic links
 * resolved. within needs nothing on disk and asks both the plain and the strict question for each
 * row. withinThroughLinks builds a small tree with links and asks the plain question twice, so
 * that a row shows where the two readings differ.
 */
#include "platform/pathcontainment.h"
#include "vnxtest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace Varnix;

class tst_PathContainment : public QObject
{
    Q_OBJECT

private slots:
    void within_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("within");
        QTest::addColumn<bool>("strictly");
        QTest::newRow("below") << "/opt/app/bin" << "/opt/app" << true << true;
        // A directory is within itself but not strictly within itself, with or without a trailing
        // slash. In the other rows both answers agree.
        QTest::newRow("itself") << "/opt/app" << "/opt/app" << true << false;
        QTest::newRow("itself-trailing-slash") << "/opt/app/" << "/opt/app" << true << false;
        QTest::newRow("sibling-with-longer-name") << "/opt/app2" << "/opt/app" << false << false;
        QTest::newRow("dot-dot-leaves") << "/opt/app/../other" << "/opt/app" << false << false;
        // The root already ends in a slash. Adding another before a prefix test would give "//",
        // which "/etc" does not start with.
        QTest::newRow("below-root") << "/etc" << "/" << true << true;
        // An empty directory contains nothing; it stands neither for the root nor for the current
        // directory.
        QTest::newRow("empty-directory") << "/opt/app" << "" << false << false;
        QTest::newRow("empty-path") << "" << "/opt/app" << false << false;
        QTest::newRow("case-differs") << "/opt/App/x" << "/opt/app" << false << false;
    }

    void within()
    {
        QFETCH(QString, path);
        QFETCH(QString, directory);
        QFETCH(bool, within);
        QFETCH(bool, strictly);
        QCOMPARE(isPathWithin(path, directory), within);
        QCOMPARE(isPathStrictlyWithin(path, directory), strictly);
    }

    // Paths relative to a tree with s/data/sub, t/into -> s/data/sub and a
    // dangling link t/gone.
    void withinThroughLinks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("asWritten");
        QTest::addColumn<bool>("resolved");
        QTest::newRow("link-into-directory") << "t/into/data" << "s/data" << false << true;
        QTest::newRow("link-itself") << "t/into" << "s/data/sub" << false << true;
        // As written, t/into is below t, but it resolves to s/data/sub, which is not.
        QTest::newRow("link-outside") << "t/into" << "t" << true << false;
        // new/deeper does not exist, so the existing part s/data has to be resolved and the
        // missing names kept behind it.
        QTest::newRow("missing-tail") << "s/data/new/deeper" << "s/data" << true << true;
        QTest::newRow("dangling-link") << "t/gone/x" << "t" << true << true;
        // Cleaned as text this is t/x. If the link were followed before "..", it would become
        // s/data/x and lie within s, so the expected false fixes the order.
        QTest::newRow("sibling") << "t/into/../x" << "s" << false << false;
    }

    void withinThroughLinks()
    {
        QFETCH(QString, path);
        QFETCH(QString, directory);
        QFETCH(bool, asWritten);
        QFETCH(bool, resolved);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("s/data/sub"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("t"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("s/data/sub")), dir.filePath(QStringLiteral("t/into"))));
        // "nothing" is not created in this tree, which leaves t/gone dangling.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing")), dir.filePath(QStringLiteral("t/gone"))));
        QCOMPARE(isPathWithin(dir.filePath(path), dir.filePath(directory)), asWritten);
        QCOMPARE(isPathWithin(dir.filePath(path), dir.filePath(directory), PathLinks::Resolved), resolved);
    }
};

VNX_TEST_MAIN_CORE(tst_PathContainment)
#include "tst_pathcontainment.moc"
