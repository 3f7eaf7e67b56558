#include "platform/pathcontainment.h"
#include "vnxtest.h"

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
        QTest::newRow("itself") << "/opt/app" << "/opt/app" << true << false;
        QTest::newRow("itself-trailing-slash") << "/opt/app/" << "/opt/app" << true << false;
        QTest::newRow("sibling-with-longer-name") << "/opt/app2" << "/opt/app" << false << false;
        QTest::newRow("dot-dot-leaves") << "/opt/app/../other" << "/opt/app" << false << false;
        QTest::newRow("below-root") << "/etc" << "/" << true << true;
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
};

VNX_TEST_MAIN_CORE(tst_PathContainment)
#include "tst_pathcontainment.moc"
