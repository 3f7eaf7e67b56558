/*
 * Puts the second argument in front of the contents of the file named by the first. backup sets a
 * copy aside, and performOperation reads the old contents into memory, insists on that backup and
 * writes text and old contents as one new file. undoOperation brings the earlier file back, so
 * backup has to run first.
 */
#include "operations/prependfileoperation.h"

#include "operations/fileoperationutils.h"
#include "platform/savefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QTextStream>

namespace RzUpdater {

namespace {


} // namespace

PrependFileOperation::PrependFileOperation()
{
    setName(QStringLiteral("PrependFile"));
}

void PrependFileOperation::backup()
{
    if (!Internal::checkArgumentCount(*this, 2))
        return;
    Internal::copyAsideForBackup(*this, arguments().first());
}

bool PrependFileOperation::performOperation()
{
    if (!Internal::checkArgumentCount(*this, 2))
        return false;

    const QString fileName = arguments().first();
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly)) {
        setError(UserDefinedError, tr("Could not open file %1 for reading: %2")
            .arg(fileName, in.errorString()));
        return false;
    }
    const QByteArray previous = in.readAll();
    // readAll returns what it got even after an error, so without this test a partly read file
    // would replace the complete one.
    if (in.error() != QFileDevice::NoError) {
        setError(UserDefinedError, tr("Could not open file %1 for reading: %2")
            .arg(fileName, in.errorString()));
        return false;
    }
    // Closed before the file is replaced below, which some platforms refuse while it is open.
    in.close();

    // Tested before anything is written, since a change without a backup could not be undone.
    if (Internal::backupIsMissing(*this, QStringLiteral("backupOfFile"))) {
        setError(UserDefinedError); // backup's message stays
        return false;
    }

    // Written to a new file that replaces the old one only when complete, so
    // a failed write never leaves the file cut short.
    bool opened = false;
    QString reason;
    const bool written = Varnix::writeFileAtomically(fileName, [&](QSaveFile &out) {
        // Kept apart from the overall result so that a failed open and a failed write get
        // different messages.
        opened = out.open(QIODevice::WriteOnly);
        if (!opened)
            return false;
        QTextStream stream(&out);
        stream << arguments().last();
        // The text goes through the stream's buffer but the old bytes go straight to the file.
        // Without this flush, "ab" put before "cd" could end up as "cdab".
        stream.flush();
        return stream.status() == QTextStream::Ok && out.write(previous) == previous.size();
    }, &reason);
    if (!opened) {
        setError(UserDefinedError, tr("Could not open file %1 for writing: %2")
            .arg(fileName, reason));
        return false;
    }
    if (!written) {
        setError(UserDefinedError, tr("Could not write to file %1: %2").arg(fileName, reason));
        return false;
    }
    return true;
}

bool PrependFileOperation::undoOperation()
{
    if (!Internal::checkArgumentCount(*this, 2))
        return false;
    return Internal::restoreChangedFile(*this, arguments().first(),
        QT_TRANSLATE_NOOP("UpdateOperation", "Cannot restore backup file for %1."),
        QT_TRANSLATE_NOOP("UpdateOperation", "Cannot restore backup file for %1: %2"));
}

bool PrependFileOperation::testOperation()
{
    return true;
}

UpdateOperation *PrependFileOperation::clone() const
{
    return new PrependFileOperation;
}

} // namespace RzUpdater
