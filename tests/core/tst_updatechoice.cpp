/*
 * Checks chooseUpdate() against a fixed set of two installed packages. Each row of choice_data()
 * describes one offered package and the result it must give: no update, an update or an essential
 * one, and which installed packages it replaces. The rows go through three situations in turn: the
 * package is installed itself, it replaces an installed one, or it is unrelated to what is
 * installed. The last rows combine the essential flag with an installed package.
 */
#include "core/updatechoice.h"
#include "vnxtest.h"

#include <QtTest/QtTest>

using namespace Varnix;

namespace {

// "a" 1.0.0 and "old" 0.1, both last updated on 2023-06-01.
QHash<QString, RzUpdater::PackageInfo> installedPackages()
{
    QHash<QString, RzUpdater::PackageInfo> installed;
    for (const auto &entry : { qMakePair(QStringLiteral("a"), QStringLiteral("1.0.0")),
             qMakePair(QStringLiteral("old"), QStringLiteral("0.1")) }) {
        RzUpdater::PackageInfo package;
        package.name = entry.first;
        package.version = entry.second;
        package.lastUpdateDate = QDate(2023, 6, 1);
        installed.insert(package.name, package);
    }
    return installed;
}

// Folds two flags into one column: Update means isUpdate alone, EssentialUpdate means isUpdate and
// essential, NoUpdate means neither. Essential without an update can't be expressed, as no row may
// expect it.
enum Outcome { NoUpdate, Update, EssentialUpdate };

OfferedPackage offer(const QString &name, const QString &version, const QString &released,
    const QStringList &replaces = QStringList(), const QString &essential = QString())
{
    // Filled by position, so the order must follow the members of OfferedPackage. An empty date
    // text gives an invalid QDate, which one row below relies on.
    return { name, version, QDate::fromString(released, Qt::ISODate), replaces, essential };
}

} // namespace

// addColumn() and QFETCH need the type registered with the meta type system, and the macro must
// stand at global scope.
Q_DECLARE_METATYPE(Varnix::OfferedPackage)

// Which offered packages the updater shows as updates.
class tst_UpdateChoice : public QObject
{
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<OfferedPackage>("offered");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("replacedInstalled");

        const QString later = QStringLiteral("2023-07-01");
        const QStringList none;
        const QStringList old(QStringLiteral("old"));
        QTest::newRow("higher-version-released-later")
            << offer("a", "2.0.0", later) << int(Update) << none;
        // The date limit includes the day itself: 2023-06-01 equals lastUpdateDate and counts. In
        // the next row 2023-01-01 is earlier, so even the higher version 2.0.0 is no update.
        QTest::newRow("released-on-the-day-of-the-last-update")
            << offer("a", "2.0.0", "2023-06-01") << int(Update) << none;
        QTest::newRow("released-before-the-last-update")
            << offer("a", "2.0.0", "2023-01-01") << int(NoUpdate) << none;
        QTest::newRow("same-version") << offer("a", "1.0.0", later) << int(NoUpdate) << none;
        QTest::newRow("lower-version") << offer("a", "0.9", later) << int(NoUpdate) << none;
        // "a" is installed itself, so its own version decides, and "old" is not reported as
        // replaced.
        QTest::newRow("installed-one-replacing-too")
            << offer("a", "2.0.0", later, old) << int(Update) << none;

        QTest::newRow("replaces-an-installed-package")
            << offer("n", "1.0.0", later, old) << int(Update) << old;
        QTest::newRow("replaces-one-installed-of-two")
            << offer("n", "1.0.0", later, {"gone", "old"}) << int(Update) << old;
        // The two results are independent: without a version "n" is no update, yet the installed
        // package it replaces is still reported.
        QTest::newRow("replaced-collected-without-an-update")
            << offer("n", "", later, old) << int(NoUpdate) << old;
        QTest::newRow("replaces-nothing-installed")
            << offer("n", "1.0.0", later, {"gone"}) << int(NoUpdate) << none;

        QTest::newRow("unrelated") << offer("u", "1.0.0", later) << int(NoUpdate) << none;
        // With nothing installed to compare to, the flag decides: empty or "False" gives no
        // update, "true" in either spelling an essential one, and "yes" a plain update.
        QTest::newRow("unrelated-flagged-false")
            << offer("u", "1.0.0", later, none, "False") << int(NoUpdate) << none;
        QTest::newRow("unrelated-essential")
            << offer("e", "1.0.0", later, none, "true") << int(EssentialUpdate) << none;
        QTest::newRow("unrelated-essential-any-case")
            << offer("e", "1.0.0", later, none, "TRUE") << int(EssentialUpdate) << none;
        QTest::newRow("unrelated-with-another-flag")
            << offer("e", "1.0.0", later, none, "yes") << int(Update) << none;
        QTest::newRow("unrelated-essential-without-release-date")
            << offer("e", "1.0.0", "", none, "true") << int(EssentialUpdate) << none;

        QTest::newRow("essential-update-of-an-installed-one")
            << offer("a", "2.0.0", later, none, "true") << int(EssentialUpdate) << none;
        // The flag alone makes no update: 1.0.0 is already installed, so isUpdate and essential
        // must both be false.
        QTest::newRow("essential-but-no-update")
            << offer("a", "1.0.0", later, none, "true") << int(NoUpdate) << none;
    }

    void choice()
    {
        QFETCH(OfferedPackage, offered);
        QFETCH(int, outcome);
        QFETCH(QStringList, replacedInstalled);

        const UpdateChoice choice = chooseUpdate(offered, installedPackages());
        QCOMPARE(choice.isUpdate, outcome != NoUpdate);
        QCOMPARE(choice.essential, outcome == EssentialUpdate);
        QCOMPARE(choice.replacedInstalled, replacedInstalled);
    }
};

VNX_TEST_MAIN(tst_UpdateChoice)
#include "tst_updatechoice.moc"
