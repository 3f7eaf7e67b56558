/*
 * Undo does the work here; backup, perform and test change nothing. It takes one comma-separated
 * argument, looks up the package manager core stored under "installer", and keeps the names that
 * the core reports as running. An empty remainder lets the undo succeed, anything else fails it
 * with a message, so the core has to be stored as a value before undo is called.
 */
#include "operations/fakestopprocessforupdateoperation.h"

#include "core/packagemanagercore.h"

namespace Varnix {

FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation()
{
    setName(QStringLiteral("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup()
{
}

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    setError(NoError);
    if (arguments().size() != 1) {
        setError(InvalidArguments, tr("Number of arguments does not match: one is required"));
        return false;
    }
    const auto *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(UserDefinedError, tr("Could not get package manager core."));
        return false;
    }

    QStringList running = arguments().constFirst().split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Going from the back keeps the indexes still to be visited valid after a removal. With "a,,b"
    // the list is a and b, and if only a runs, b goes at index 1 and a stays at index 0.
    for (int i = running.size() - 1; i >= 0; --i) {
        if (!core->isProcessRunning(running.at(i)))
            running.removeAt(i);
    }

    if (running.isEmpty())
        return true;
    if (running.size() == 1) {
        setError(UserDefinedError,
            tr("This process should be stopped before continuing: %1").arg(running.constFirst()));
        return false;
    }
    QString list;
    for (const QString &process : qAsConst(running))
        list += QLatin1String("\n   ") + QChar(0x2022) + QLatin1Char(' ') + process;
    setError(UserDefinedError, tr("These processes should be stopped before continuing: %1")
        .arg(list));
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

Operation *FakeStopProcessForUpdateOperation::clone() const
{
    return new FakeStopProcessForUpdateOperation;
}

} // namespace Varnix
