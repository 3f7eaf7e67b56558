/*
 * Writes each licence text of a map to a file of its own and deletes those files on undo.
 * performOperation first makes sure that there are licences, an installer object and acceptable
 * names, then records the folder as the argument and writes. undoOperation takes the folder from
 * that argument and the names from the same map, so both must still be there when it runs.
 */
#include "operations/licenseoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/plainfilename.h"
#include "platform/savefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QTextStream>

namespace Varnix {

namespace {

const QString LicensesKey = QStringLiteral("licenses");


// Joins without any check: callers must have passed the name through isPlainFileName, or it could
// lead out of the folder.
QString licenseFilePath(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

} // namespace

LicenseOperation::LicenseOperation()
{
    setName(QStringLiteral("License"));
}

void LicenseOperation::backup()
{
}

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(LicensesKey).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to copy."));
        return false;
    }

    auto *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(UserDefinedError, tr("Needed installer object in %1 operation is empty.")
            .arg(name()));
        return false;
    }

    // The names come from repository metadata: every one is checked before
    // anything is written, so that a hostile name writes nothing at all.
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isPlainFileName(it.key())) {
            setError(UserDefinedError, tr("Invalid license file name \"%1\": a license file "
                "name must not be empty, \".\" or \"..\", nor contain a path separator or a "
                "control character.").arg(printableFileName(it.key())));
            return false;
        }
    }

    // cleanPath removes doubled and trailing separators: "/opt/app/" gives "/opt/app//Licenses"
    // and then "/opt/app/Licenses".
    const QString directory = QDir::cleanPath(core->value(QStringLiteral("TargetDir"))
        + QLatin1String("/Licenses"));
    QDir().mkpath(directory); // a failure shows in the writes below
    // Recorded before the first write, so that undo finds the folder even if a later file fails.
    setArguments(QStringList(directory));

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString path = licenseFilePath(directory, it.key());
        // A full disk must not pass as a written licence.
        const bool written = writeFileAtomically(path, [&it](QSaveFile &file) {
            if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
                return false;
            QTextStream stream(&file);
            stream << it.value().toString();
            // The stream buffers its output, so a failed write shows in status() only after the
            // flush.
            stream.flush();
            return stream.status() == QTextStream::Ok;
        });
        if (!written) {
            // Files written before this one stay in place until undo removes them.
            setError(UserDefinedError, tr("Can not write license file: %1.")
                .arg(QDir::toNativeSeparators(path)));
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(LicensesKey).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to delete."));
        return false;
    }

    // Without a recorded licence folder perform wrote nothing; and only plain
    // names are removed, so undo never reaches outside that folder.
    const QString directory = arguments().value(0);
    // "/opt/app/Licenses" passes this test; an empty argument, a relative "Licenses" or "/opt/app"
    // ends the undo here, successfully and with nothing removed.
    if (!QDir::isAbsolutePath(directory)
        || QFileInfo(directory).fileName() != QLatin1String("Licenses")) {
        return true;
    }
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (isPlainFileName(it.key()))
            QFile::remove(licenseFilePath(directory, it.key()));
    }
    // rmdir removes only an empty folder, so one that holds other files stays; the result is
    // ignored on purpose of that.
    QDir().rmdir(directory);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

Operation *LicenseOperation::clone() const
{
    return new LicenseOperation;
}

} // namespace Varnix
