#include "operations/globalsettingsoperation.h"

#include "remote/qsettingswrapper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>

#include <memory>

namespace Varnix {

namespace {

const QString OldValueKey = QStringLiteral("oldvalue");


} // namespace

// The store and the key and value that the argument count selects, shared by
// perform and undo so that both always address the same value.
static std::unique_ptr<QSettingsWrapper> openSettings(Operation &op, QString *key, QString *value)
{
    const QStringList args = op.arguments();
    std::unique_ptr<QSettingsWrapper> settings;
    switch (args.count()) {
    case 3:
        settings.reset(new QSettingsWrapper(args.at(0), QSettings::NativeFormat));
        break;
    case 4:
        settings.reset(new QSettingsWrapper(args.at(0), args.at(1)));
        break;
    case 5: {
        const QSettings::Scope scope = args.at(0) == QLatin1String("SystemScope")
            ? QSettings::SystemScope : QSettings::UserScope;
        settings.reset(new QSettingsWrapper(scope, args.at(1), args.at(2)));
        break;
    }
    default:
        op.setError(Operation::InvalidArguments,
            Operation::tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                .arg(op.name()).arg(args.count()).arg(Operation::tr("3, 4 or 5"), QString()));
        return settings;
    }
    *key = args.at(args.count() - 2);
    *value = args.last();
    return settings;
}

GlobalSettingsOperation::GlobalSettingsOperation()
{
    setName(QStringLiteral("GlobalConfig"));
}

void GlobalSettingsOperation::backup()
{
}

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString value;
    const std::unique_ptr<QSettingsWrapper> settings = openSettings(*this, &key, &value);
    if (!settings)
        return false;

    if (!settings->isWritable()) {
        setError(UserDefinedError, tr("Settings are not writable"));
        return false;
    }

    // Recorded before the write, so that the undo of a write that failed half
    // way never takes an existing key for a new one. An invalid variant
    // stands for a key that did not exist.
    const QVariant oldValue = settings->contains(key) ? settings->value(key) : QVariant();
    setValue(OldValueKey, oldValue);

    settings->setValue(key, value);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(UserDefinedError, tr("Failed to write settings"));
        return false;
    }
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    QString key;
    QString value;
    const std::unique_ptr<QSettingsWrapper> settings = openSettings(*this, &key, &value);
    if (!settings)
        return false;

    // A value that someone changed since perform is theirs now.
    if (settings->value(key) != QVariant(value))
        return true;

    const QVariant oldValue = this->value(OldValueKey);
    if (oldValue.isValid())
        settings->setValue(key, oldValue);
    else
        settings->remove(key);
    // The status call waits for the elevated server, so the store is written
    // when undo returns, not some time after.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qWarning().noquote() << "Failed to write settings while undoing" << name() << key;
    return true;
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

Operation *GlobalSettingsOperation::clone() const
{
    return new GlobalSettingsOperation;
}

} // namespace Varnix
