/*
 * Sets an environment variable for an installation step and takes it back on undo, either in a
 * registry key or in the process's TemporaryEnvironment table. Both perform and undo parse the
 * same argument list, so they pick the same destination. Perform records the earlier value and
 * whether it existed in the operation's stored values, and undo depends on that record. Undo first
 * compares the current value with the one perform wrote and fails without touching it if they
 * differ.
 */
#include "operations/environmentvariableoperation.h"

#include "remote/qsettingswrapper.h"
#include "platform/shellnotifier.h"
#include "operations/temporaryenvironment.h"

#include <QtCore/QCoreApplication>

namespace Varnix {

namespace {

const QString OldValueKey = QStringLiteral("oldvalue");
// Whether the place written to (registry key or temporary table) held the
// variable before perform, so that undo can remove it again rather than
// leave an empty variable behind. Operations stored without it are undone
// by writing the old value back.
const QString OldValuePresentKey = QStringLiteral("oldvaluepresent");


struct Arguments
{
    QString name;
    QString value;
    bool persistent = true;
    bool system = false;
};

// Needs at least two arguments, since the first two are read unchecked; both callers test the
// count first. Only the exact text "true" counts as true: name, value, "false" selects the
// temporary table, and so would "1" or "TRUE". The fourth argument matters only for a persistent
// variable.
Arguments parse(const QStringList &arguments)
{
    Arguments result;
    result.name = arguments.at(0);
    result.value = arguments.at(1);
    if (arguments.size() > 2)
        result.persistent = arguments.at(2) == QLatin1String("true");
    if (arguments.size() > 3)
        result.system = arguments.at(3) == QLatin1String("true");
    return result;
}

QString keyPath(bool system)
{
    return system
        ? QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
                         "Session Manager\\Environment")
        : QStringLiteral("HKEY_CURRENT_USER\\Environment");
}

// A null value removes the variable, while a pointer to an empty string stores an empty one.
int storeRegistryValue(QSettingsWrapper &settings, const QString &keyPath, const QString &name,
    const QString *value, QString *errorText)
{
    if (!settings.isWritable()) {
        *errorText = Operation::tr("Registry path %1 is not writable").arg(keyPath);
        return Operation::UserDefinedError;
    }
    if (value)
        settings.setValue(name, *value);
    else
        settings.remove(name);
    // QSettings may hold changes back, so the write is forced out here; before that, status()
    // could not reveal a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *errorText = Operation::tr("Could not write to registry path %1").arg(keyPath);
        return Operation::UserDefinedError;
    }
    return Operation::NoError;
}

int writeRegistryValue(const QString &keyPath, const QString &name, const QString &value,
    QString *errorText, QString *previousValue, bool *previousPresent)
{
    // The old state has to be read before the store below, which would otherwise hand back the new
    // value as the previous one.
    previousValue->clear();
    QSettingsWrapper settings(keyPath, QSettings::NativeFormat);
    *previousPresent = settings.contains(name);
    *previousValue = settings.value(name).toString();
    return storeRegistryValue(settings, keyPath, name, &value, errorText);
}

// previousValue null: the variable did not exist before and is removed.
int restoreRegistryValue(const QString &keyPath, const QString &name,
    const QString &expectedValue, const QString *previousValue, QString *errorText)
{
    QSettingsWrapper settings(keyPath, QSettings::NativeFormat);
    // A missing variable reads as an empty string here, so it matches when the expected value is
    // empty too.
    if (settings.value(name).toString() != expectedValue)
        return Operation::UserDefinedError;
    return storeRegistryValue(settings, keyPath, name, previousValue, errorText);
}

} // namespace

EnvironmentVariableOperation::EnvironmentVariableOperation()
{
    setName(QStringLiteral("EnvironmentVariable"));
}

// Nothing to do here: perform captures the earlier state itself, right before it writes.
void EnvironmentVariableOperation::backup()
{
}

bool EnvironmentVariableOperation::performOperation()
{
    if (!checkArgumentCount(2, 4))
        return false;

    const Arguments arguments = parse(this->arguments());
    if (!arguments.persistent) {
        TemporaryEnvironment &table = TemporaryEnvironment::instance();
        setValue(OldValueKey, table.value(arguments.name));
        setValue(OldValuePresentKey, table.contains(arguments.name));
        table.setValue(arguments.name, arguments.value);
        return true;
    }

    const QString path = keyPath(arguments.system);
    QString errorText;
    QString previousValue;
    bool previousPresent = false;
    const int code = writeRegistryValue(path, arguments.name, arguments.value, &errorText,
        &previousValue, &previousPresent);
    if (code != NoError) {
        setError(code);
        setErrorString(errorText);
        return false;
    }
    ShellNotifier::notify(ShellNotifier::Change::Environment);
    // Recorded only once the write has succeeded, so a failed perform leaves no new undo data.
    setValue(OldValueKey, previousValue);
    setValue(OldValuePresentKey, previousPresent);
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    if (arguments().size() < 2 || arguments().size() > 4)
        return false;

    const Arguments arguments = parse(this->arguments());
    const QString oldValue = value(OldValueKey).toString();
    // With a stored presence of false this is true and the variable is removed; with true, or with
    // no stored presence, the old value is written back.
    const bool remove = hasValue(OldValuePresentKey) && !value(OldValuePresentKey).toBool();

    if (!arguments.persistent) {
        TemporaryEnvironment &table = TemporaryEnvironment::instance();
        if (table.value(arguments.name) != arguments.value)
            return false;
        if (remove)
            table.remove(arguments.name);
        else
            table.setValue(arguments.name, oldValue);
        return true;
    }

    QString errorText;
    const int code = restoreRegistryValue(keyPath(arguments.system), arguments.name,
        arguments.value, remove ? nullptr : &oldValue, &errorText);
    if (code != NoError) {
        setError(code);
        setErrorString(errorText);
        return false;
    }
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

// The copy is a fresh object that carries over neither the arguments nor the recorded old value.
Operation *EnvironmentVariableOperation::clone() const
{
    return new EnvironmentVariableOperation;
}

} // namespace Varnix
