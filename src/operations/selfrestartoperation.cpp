/*
 * Switches on the process-wide restart flag held by SelfRestarter and puts its earlier state back
 * on undo. Backup has to run before perform, because it records the flag that perform overwrites.
 */
#include "operations/selfrestartoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/selfrestarter.h"

#include <QtCore/QCoreApplication>

namespace Varnix {

namespace {
const QString PreviousKey = QStringLiteral("PreviousSelfRestart");
}

SelfRestartOperation::SelfRestartOperation()
{
    setName(QStringLiteral("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    setValue(PreviousKey, SelfRestarter::restartOnExit());
}

bool SelfRestartOperation::performOperation()
{
    // The core object arrives as a stored value named installer, which must be set before perform
    // runs. All checks come before the flag is touched, so a refused call leaves it as it was.
    PackageManagerCore *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(UserDefinedError, tr("Installer object needed in '%1' operation is empty.").arg(name()));
        return false;
    }
    if (!core->isUpdater() && !core->isPackageManager()) {
        setError(UserDefinedError, tr("Self Restart: Only valid within updater or packagemanager mode."));
        return false;
    }
    if (!arguments().isEmpty()) {
        setError(InvalidArguments, tr("Self Restart: Invalid arguments"));
        return false;
    }
    SelfRestarter::setRestartOnExit(true);
    return SelfRestarter::restartOnExit();
}

bool SelfRestartOperation::undoOperation()
{
    // Without a backup the stored value is invalid and reads as false, which switches the restart
    // off.
    SelfRestarter::setRestartOnExit(value(PreviousKey).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

Operation *SelfRestartOperation::clone() const
{
    return new SelfRestartOperation;
}

} // namespace Varnix
