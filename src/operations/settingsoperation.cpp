/*
 * Changes one key of an ini file and reverses the additive changes on undo. Perform validates the
 * keyword arguments, has a MkdirOperation create the folder, edits the key through
 * QSettingsWrapper and syncs. It stores the created folder and, for the method set, the key's
 * earlier value. Undo reads these back, and once no keys remain it deletes the file and then hands
 * the folder record to a fresh MkdirOperation for removal.
 */
#include "operations/settingsoperation.h"

#include "operations/mkdiroperation.h"
#include "remote/qsettingswrapper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Varnix {

namespace {

// Also the name under which MkdirOperation keeps its record: perform copies the value out of it
// and undo copies it back in, so the two names must stay equal.
const QString CreatedDirKey = QStringLiteral("createddir");
const QString OldValueKey = QStringLiteral("oldvalue");


struct Arguments
{
    explicit Arguments(const Operation &op)
        : path(op.argumentKeyValue(QStringLiteral("path")))
        , method(op.argumentKeyValue(QStringLiteral("method")))
        , key(op.argumentKeyValue(QStringLiteral("key")))
        , value(op.argumentKeyValue(QStringLiteral("value")))
    {
    }

    // The folder is made absolute: with the working directory /opt, conf/app.ini gives /opt/conf.
    QString directory() const { return QFileInfo(path).absolutePath(); }

    QString path;
    QString method;
    QString key;
    QString value;
};

} // namespace

SettingsOperation::SettingsOperation()
{
    setName(QStringLiteral("Settings"));
}

void SettingsOperation::backup()
{
}

bool SettingsOperation::checkArguments()
{
    const Arguments args(*this);
    // Collects every missing name before failing, so one message reports them all.
    QStringList missing;
    if (args.path.isEmpty())
        missing << QStringLiteral("path");
    if (args.method.isEmpty())
        missing << QStringLiteral("method");
    if (args.key.isEmpty())
        missing << QStringLiteral("key");
    // An empty value counts as missing, so set cannot store an empty string. Only remove works
    // without one.
    if (args.value.isEmpty() && args.method != QLatin1String("remove"))
        missing << QStringLiteral("value");

    const QString all = arguments().join(QLatin1String("; "));
    if (!missing.isEmpty()) {
        setError(InvalidArguments, tr("Missing argument(s) '%1' calling '%2' with arguments "
            "'%3'.").arg(missing.join(QLatin1String("; ")), name(), all));
        return false;
    }

    static const QStringList methods = { QStringLiteral("set"), QStringLiteral("remove"),
        QStringLiteral("add_array_value"), QStringLiteral("remove_array_value") };
    if (!methods.contains(args.method)) {
        setError(InvalidArguments, tr("Current method argument calling '%1' with arguments '%2' "
            "is not supported. Please use set, remove, add_array_value or remove_array_value.")
            .arg(name(), all));
        return false;
    }
    return true;
}

bool SettingsOperation::performOperation()
{
    if (!checkArguments())
        return false;
    const Arguments args(*this);

    RzUpdater::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(args.directory()));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    // Stored before the ini file is touched, so the record exists even when the write below fails.
    setValue(CreatedDirKey, mkdir.value(CreatedDirKey));

    QSettingsWrapper settings(args.path, QSettings::IniFormat);
    if (args.method == QLatin1String("set")) {
        // Undo puts this back; an invalid variant stands for a key that did
        // not exist.
        setValue(OldValueKey, settings.contains(args.key) ? settings.value(args.key) : QVariant());
        settings.setValue(args.key, args.value);
    } else if (args.method == QLatin1String("remove")) {
        settings.remove(args.key);
    } else if (args.method == QLatin1String("add_array_value")) {
        // A missing key gives an invalid variant, which does not convert to a list, so the value
        // is stored as a plain string. An existing string a converts to a list of one, and adding
        // b stores a, b.
        const QVariant current = settings.value(args.key);
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            list.append(args.value);
            settings.setValue(args.key, list);
        } else {
            settings.setValue(args.key, args.value);
        }
    } else if (args.method == QLatin1String("remove_array_value")) {
        const QVariant current = settings.value(args.key);
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            // Takes out the first match only: removing a from a, b, a leaves b, a. A list that
            // becomes empty is still written, so the key stays.
            list.removeOne(args.value);
            settings.setValue(args.key, list);
        } else {
            settings.remove(args.key);
        }
    }
    // The status call waits for the elevated server, so the file is written
    // when perform returns; a failed write must not pass as success.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        setError(UserDefinedError, tr("Failed to write settings"));
        return false;
    }
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments())
        return false;
    const Arguments args(*this);
    // The prefix covers both remove and remove_array_value. Neither records what it took away, so
    // there is nothing to put back.
    if (args.method.startsWith(QLatin1String("remove")))
        return true;

    // Filled inside the block and used after it: the settings object is destroyed at the block's
    // end, before the file it works on is deleted.
    QStringList keysLeft;
    {
        QSettingsWrapper settings(args.path, QSettings::IniFormat);
        if (args.method == QLatin1String("set")) {
            // Without a recorded earlier state (a stored form that lacks it)
            // the key counts as new.
            const QVariant oldValue = value(OldValueKey);
            if (oldValue.isValid())
                settings.setValue(args.key, oldValue);
            else
                settings.remove(args.key);
        } else if (args.method == QLatin1String("add_array_value")) {
            // Reverses the plain string case too: a stored a reads as a list of one, becomes empty
            // once a is taken out, and the key goes. Other values in the list stay.
            const QVariant current = settings.value(args.key);
            if (current.canConvert<QStringList>()) {
                QStringList list = current.toStringList();
                list.removeOne(args.value);
                if (list.isEmpty())
                    settings.remove(args.key);
                else
                    settings.setValue(args.key, list);
            }
        }
        settings.sync();
        keysLeft = settings.allKeys();
    }
    // Any remaining key, whoever wrote it, keeps both the file and its folder.
    if (!keysLeft.isEmpty())
        return true;

    QFile file(args.path);
    // From here on failures are only logged; the key itself has already been dealt with.
    if (!file.remove())
        qWarning().noquote() << "Cannot remove settings file" << args.path << ":" << file.errorString();

    const QString createdDir = value(CreatedDirKey).toString();
    if (!createdDir.isEmpty()) {
        RzUpdater::MkdirOperation mkdir;
        // The new object never performed anything, so it is given the same path and the stored
        // record before its undo is called.
        mkdir.setArguments(QStringList(args.directory()));
        mkdir.setValue(CreatedDirKey, createdDir);
        if (!mkdir.undoOperation())
            qWarning().noquote() << "Cannot remove directory" << createdDir << ":" << mkdir.errorString();
    }
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

Operation *SettingsOperation::clone() const
{
    return new SettingsOperation;
}

} // namespace Varnix
