/*
 * Ties a file extension to a command in the registry and takes that tie back. Perform and undo
 * each build a Registration, which turns the arguments into a root and three keys, so both must
 * see the same arguments and the same AllUsers setting to reach the same keys. Perform stores the
 * content of each key before and after its writes in the operation's own values. Undo compares the
 * registry with the later snapshot to choose between putting the earlier one back and withdrawing
 * less. Both sync first and then tell the shell that associations changed.
 */
#include "operations/registerfiletypeoperation.h"

#include "core/packagemanagercore.h"
#include "remote/qsettingswrapper.h"
#include "platform/shellnotifier.h"

#include <QtCore/QDebug>

namespace Varnix {

namespace {

// Snapshots of the keys this operation touches, taken before and after
// perform: the extension's key, the ProgId's key and the application's key.
const QString OldTypeKey = QStringLiteral("oldType");
const QString NewTypeKey = QStringLiteral("newType");
const QString OldProgIdKey = QStringLiteral("oldProgId");
const QString NewProgIdKey = QStringLiteral("newProgId");
const QString OldApplicationKey = QStringLiteral("oldApplication");
const QString NewApplicationKey = QStringLiteral("newApplication");

// Composes the key paths even when the arguments are invalid, so callers check isValid() before
// using them. For the extension abc without a ProgId= argument, progId is abc_auto_file and the
// keys are Software/Classes/.abc, Software/Classes/abc_auto_file and
// Software/Classes/Applications/abc_auto_file.
struct Registration
{
    explicit Registration(const Operation &op)
    {
        const QString prefix = QStringLiteral("ProgId=");
        positional = op.arguments();
        for (int i = 0; i < positional.size(); ++i) {
            // Taking the argument out of the list keeps the other positions independent of where
            // it stood: abc, ProgId=My.Abc, app.exe leaves abc at 0 and app.exe at 1. Only the
            // first match is taken; a second one would count as positional.
            if (positional.at(i).startsWith(prefix)) {
                progId = positional.takeAt(i).mid(prefix.size());
                break;
            }
        }
        // A valid registration must not keep an empty progId: progIdKey would then be
        // Software/Classes/ itself, and undo removes progIdKey as a whole.
        if (isValid() && progId.isEmpty())
            progId = QStringLiteral("%1_auto_file").arg(extension());

        const QVariant installer = op.value(QStringLiteral("installer"));
        auto *core = installer.value<PackageManagerCore *>();
        // Without a core object, or with any value other than "true", the entries go to the
        // current user.
        root = core && core->value(QStringLiteral("AllUsers")) == QLatin1String("true")
            ? QStringLiteral("HKEY_LOCAL_MACHINE") : QStringLiteral("HKEY_CURRENT_USER");

        // arg() fills the lowest-numbered marker present, so %2 receives the extension here.
        fileTypeKey = QStringLiteral("Software/Classes/.%2").arg(extension());
        progIdKey = QStringLiteral("Software/Classes/") + progId;
        applicationKey = QStringLiteral("Software/Classes/Applications/") + progId;
    }

    // Counted after the ProgId= argument has been taken out: extension and command are required,
    // three more are optional.
    bool isValid() const { return positional.size() >= 2 && positional.size() <= 5; }
    QString extension() const { return positional.value(0); }
    // An index past the end gives an empty string, so an optional argument that was left out looks
    // the same as an empty one.
    QString optional(int index) const { return positional.value(index); }

    QStringList positional;
    QString progId;
    QString root;
    QString fileTypeKey;
    QString progIdKey;
    QString applicationKey;
};

// Every value below group, relative to it; empty for a missing key.
QVariantHash readRegistrySubtree(QSettingsWrapper &settings, const QString &group)
{
    QVariantHash values;
    settings.beginGroup(group);
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    settings.endGroup();
    return values;
}

// Adds and overwrites but deletes nothing, so a caller that wants exactly these values removes the
// group first. An empty hash leaves the registry unchanged.
void writeRegistrySubtree(QSettingsWrapper &settings, const QString &group,
    const QVariantHash &values)
{
    settings.beginGroup(group);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
}

// Puts a key back as perform found it when it is still as perform left it.
// A key that someone changed since stays theirs, unless perform created it:
// then it goes, as the association it served goes.
void restoreKey(Operation &op, QSettingsWrapper &settings, const QString &group,
    const QString &oldValuesKey, const QString &newValuesKey)
{
    if (!op.hasValue(newValuesKey)) {
        // A stored form without snapshots of this key: it was ours alone.
        settings.remove(group);
        return;
    }
    const QVariantHash before = op.value(oldValuesKey).toHash();
    // Removing before writing matters: entries that perform added are absent from the earlier
    // snapshot and would otherwise survive. If the key held only A and perform added B, the
    // removal drops both and the write brings back A.
    if (readRegistrySubtree(settings, group) == op.value(newValuesKey).toHash()) {
        settings.remove(group);
        writeRegistrySubtree(settings, group, before);
    } else if (before.isEmpty()) {
        settings.remove(group);
    }
}

} // namespace

RegisterFileTypeOperation::RegisterFileTypeOperation()
{
    setName(QStringLiteral("RegisterFileType"));
}

void RegisterFileTypeOperation::backup()
{
}

bool RegisterFileTypeOperation::performOperation()
{
    const Registration reg(*this);
    if (!reg.isValid()) {
        setError(InvalidArguments, tr("Invalid arguments in %0: %1 arguments given, %2 "
            "expected%3.").arg(name()).arg(arguments().count()).arg(tr("2 to 5"), QString()));
        return false;
    }

    QSettingsWrapper settings(reg.root, QSettings::NativeFormat);
    if (!settings.isWritable()) {
        setError(UserDefinedError, tr("Cannot register file type %1: the registry key %2 is "
            "not writable.").arg(reg.extension(), reg.root));
        return false;
    }

    // The earlier snapshots have to be complete before the first write below, because undo treats
    // their content as the state to return to.
    setValue(OldTypeKey, readRegistrySubtree(settings, reg.fileTypeKey));
    setValue(OldProgIdKey, readRegistrySubtree(settings, reg.progIdKey));
    setValue(OldApplicationKey, readRegistrySubtree(settings, reg.applicationKey));

    const QString command = reg.optional(1);
    // QSettings maps the name Default to a registry key's unnamed default value.
    settings.setValue(QStringLiteral("%1/Default").arg(reg.fileTypeKey), reg.progId);
    // The ProgId is the name of this entry and its data stays empty, so several programs can be
    // listed for one extension.
    settings.setValue(QStringLiteral("%1/OpenWithProgIds/%2").arg(reg.fileTypeKey, reg.progId),
        QString());
    settings.setValue(QStringLiteral("%1/shell/Open/Command/Default").arg(reg.progIdKey), command);
    settings.setValue(QStringLiteral("%1/shell/Open/Command/Default").arg(reg.applicationKey),
        command);
    const QString description = reg.optional(2);
    const QString contentType = reg.optional(3);
    const QString icon = reg.optional(4);
    if (!contentType.isEmpty())
        settings.setValue(QStringLiteral("%1/Content Type").arg(reg.fileTypeKey), contentType);
    if (!description.isEmpty())
        settings.setValue(QStringLiteral("%1/Default").arg(reg.progIdKey), description);
    if (!icon.isEmpty())
        settings.setValue(QStringLiteral("%1/DefaultIcon/Default").arg(reg.progIdKey), icon);
    // Flushes the writes so that the snapshots and the status below reflect them.
    settings.sync();

    // Recorded also after a failed write, so that undo can tell whether what
    // it finds is still this operation's doing.
    setValue(NewTypeKey, readRegistrySubtree(settings, reg.fileTypeKey));
    setValue(NewProgIdKey, readRegistrySubtree(settings, reg.progIdKey));
    setValue(NewApplicationKey, readRegistrySubtree(settings, reg.applicationKey));
    ShellNotifier::notify(ShellNotifier::Change::FileAssociations);

    if (settings.status() != QSettings::NoError) {
        setError(UserDefinedError, tr("Cannot register file type %1: writing the registry key "
            "%2 failed.").arg(reg.extension(), reg.root));
        return false;
    }
    return true;
}

bool RegisterFileTypeOperation::undoOperation()
{
    const Registration reg(*this);
    if (!reg.isValid()) {
        setErrorString(tr("Register File Type: Invalid arguments"));
        return false;
    }

    QSettingsWrapper settings(reg.root, QSettings::NativeFormat);
    // Stricter than restoreKey(): an extension key that changed since perform is kept even if
    // perform created it, because other programs may have registered there. Only the entry naming
    // this ProgId is then taken out.
    if (readRegistrySubtree(settings, reg.fileTypeKey) == value(NewTypeKey).toHash()) {
        settings.remove(reg.fileTypeKey);
        writeRegistrySubtree(settings, reg.fileTypeKey, value(OldTypeKey).toHash());
    } else {
        settings.remove(QStringLiteral("%1/OpenWithProgIds/%2").arg(reg.fileTypeKey, reg.progId));
    }
    restoreKey(*this, settings, reg.progIdKey, OldProgIdKey, NewProgIdKey);
    restoreKey(*this, settings, reg.applicationKey, OldApplicationKey, NewApplicationKey);

    // The status call waits for the elevated server: the registry is as undo
    // left it when undo returns.
    settings.sync();
    // A failed write is only logged, so the undo still counts as done.
    if (settings.status() != QSettings::NoError)
        qWarning().noquote() << "Failed to write the registry while undoing" << name()
                             << reg.extension();
    ShellNotifier::notify(ShellNotifier::Change::FileAssociations);
    return true;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

Operation *RegisterFileTypeOperation::clone() const
{
    return new RegisterFileTypeOperation;
}

} // namespace Varnix
