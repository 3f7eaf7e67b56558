/*
 * Checks how an update decides which recorded operations to keep and which to undo. One table
 * passes flags about an operation's component straight to staysThroughUpdate(), with a shared set
 * of rows for both modes and two rows where the modes differ. The other test builds a short list
 * of real operations, gives splitForUpdate() a lambda as its component lookup, and compares the
 * order of both resulting lists. The operations are only labelled and never performed, so nothing
 * is written to disk.
 */
#include "core/recordedoperations.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "vnxtest.h"

#include <memory>
#include <vector>

using namespace Varnix;

// A test data column can hold a custom struct only if its type is known to Qt's meta type system.
Q_DECLARE_METATYPE(RecordedOperations::Owner)

namespace {

// Takes the flags by position, so they are easy to swap: owner(false, false, false, true, true) is
// an unknown component whose replacement changes. Leaving out the last two means that nothing
// replaces it.
RecordedOperations::Owner owner(bool known, bool changes, bool toInstall, bool replaced = false,
    bool replacementChanges = false)
{
    RecordedOperations::Owner result;
    result.known = known;
    result.changes = changes;
    result.toInstall = toInstall;
    result.replaced = replaced;
    result.replacementChanges = replacementChanges;
    return result;
}

} // namespace

class tst_RecordedOperations : public QObject
{
    Q_OBJECT

private slots:
    // Rows name what the component is to the run; "changes" is a requested
    // update for the updater, a removal or reinstall for the package manager.
    void staysThroughUpdate_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QString>("name");
        QTest::addColumn<RecordedOperations::Owner>("owner");
        QTest::addColumn<bool>("uninstallOnly");
        QTest::addColumn<bool>("stays");

        const QString a = QStringLiteral("A");
        // The eight rows below are added once per mode, which makes 18 rows with the two after the
        // loop.
        for (const bool updater : { true, false }) {
            const QByteArray mode = updater ? "updater/" : "manager/";
            // The return type is spelled out because a deduced one would drop the reference and
            // try to copy the row. The temporary tag is no problem, as newRow() keeps its own
            // copy.
            auto row = [&mode](const char *name) -> QTestData & {
                return QTest::newRow((mode + name).constData());
            };
            row("untouched") << updater << a << owner(true, false, false) << false << true;
            row("changed") << updater << a << owner(true, true, false) << false << false;
            // Being due for installation is enough by itself to make the operation go, even when
            // no change was requested.
            row("pulled-in-again") << updater << a << owner(true, false, true) << false << false;
            row("unknown-component") << updater << a << owner(false, false, false) << false
                                     << false;
            row("replaced-by-a-changing-one") << updater << a
                << owner(false, false, false, true, true) << false << false;
            // The component's own flags both say that it changes, yet the operation stays: for an
            // unknown component that is replaced, the replacement decides.
            row("replaced-by-a-steady-one") << updater << a
                << owner(false, true, true, true, false) << false << true;
            // The uninstall-only mark outranks the flags, which would otherwise send the operation
            // to the undo list.
            row("changed-but-uninstall-only") << updater << a << owner(true, true, true)
                                              << true << true;
            // Same flags as in the unknown-component row but the opposite result: an empty name
            // means that the operation belongs to no component, so no component's change can
            // remove it.
            row("no-component") << updater << QString() << owner(false, false, false) << false
                                << true;
        }
        // Where the modes part: an untouched installed component that a
        // changing replacement names goes only with the updater.
        QTest::newRow("updater/untouched-but-replaced-by-a-changing-one")
            << true << a << owner(true, false, false, true, true) << false << false;
        // The package manager judges a known component by its own flags and disregards the
        // replacement.
        QTest::newRow("manager/untouched-but-replaced-by-a-changing-one")
            << false << a << owner(true, false, false, true, true) << false << true;
    }

    void staysThroughUpdate()
    {
        QFETCH(bool, updater);
        QFETCH(QString, name);
        QFETCH(RecordedOperations::Owner, owner);
        QFETCH(bool, uninstallOnly);
        QFETCH(bool, stays);
        QCOMPARE(RecordedOperations::staysThroughUpdate(updater, name, owner, uninstallOnly),
            stays);
    }

    // Staying operations keep their order, those to undo come newest first,
    // and only an operation to undo asks for rights.
    void splitForUpdate_data()
    {
        QTest::addColumn<QString>("adminOperation");
        QTest::addColumn<bool>("undoNeedsAdmin");
        QTest::newRow("admin-on-one-to-undo") << "A1" << true;
        // C1 stays on two grounds, as C does not change and the operation is uninstall-only, so
        // its admin mark must not count.
        QTest::newRow("admin-on-one-that-stays") << "C1" << false;
        QTest::newRow("no-admin") << QString() << false;
    }

    void splitForUpdate()
    {
        QFETCH(QString, adminOperation);
        QFETCH(bool, undoNeedsAdmin);
        // label, component, uninstall-only
        const QList<std::tuple<QString, QString, bool>> fixture = {
            { QStringLiteral("N1"), QString(), false },
            { QStringLiteral("A1"), QStringLiteral("A"), false },
            { QStringLiteral("B1"), QStringLiteral("B"), false },
            { QStringLiteral("A2"), QStringLiteral("A"), false },
            { QStringLiteral("C1"), QStringLiteral("C"), true },
            { QStringLiteral("A3"), QStringLiteral("A"), false },
        };
        // Owns the operations for the whole test. The recorded list and both lists of the split
        // hold plain pointers to them, so this has to outlive their use.
        std::vector<std::unique_ptr<RzUpdater::UpdateOperation>> owned;
        QList<RzUpdater::UpdateOperation *> recorded;
        for (const auto &entry : fixture) {
            owned.emplace_back(
                RzUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir")));
            RzUpdater::UpdateOperation *operation = owned.back().get();
            QVERIFY(operation);
            // The first argument serves as a label by which the results are recognised later.
            operation->setArguments({ std::get<0>(entry) });
            // N1 gets no component value at all, which covers operations recorded outside any
            // component.
            if (!std::get<1>(entry).isEmpty())
                operation->setValue(QStringLiteral("component"), std::get<1>(entry));
            operation->setValue(QStringLiteral("uninstall-only"), std::get<2>(entry));
            // In the no-admin row the name is empty and matches no label, so no operation gets the
            // mark.
            if (std::get<0>(entry) == adminOperation)
                operation->setValue(QStringLiteral("admin"), true);
            recorded.append(operation);
        }

        // A is updated, B and C stay as they are.
        const RecordedOperations::Split split = RecordedOperations::splitForUpdate(recorded, true,
            [](const QString &name) {
                return owner(!name.isEmpty(), name == QLatin1String("A"), false);
            });

        auto labels = [](const QList<RzUpdater::UpdateOperation *> &operations) {
            QStringList result;
            for (const RzUpdater::UpdateOperation *operation : operations)
                result.append(operation->arguments().first());
            return result;
        };
        // Taking the three A entries out of N1, A1, B1, A2, C1, A3 leaves N1, B1, C1 in recorded
        // order. The A entries come back reversed, so that a later step is undone before an
        // earlier one it may build on.
        QCOMPARE(labels(split.staying), (QStringList{ "N1", "B1", "C1" }));
        QCOMPARE(labels(split.undo), (QStringList{ "A3", "A2", "A1" }));
        QCOMPARE(split.undoNeedsAdmin, undoNeedsAdmin);
    }
};

VNX_TEST_MAIN_CORE(tst_RecordedOperations)
#include "tst_recordedoperations.moc"
