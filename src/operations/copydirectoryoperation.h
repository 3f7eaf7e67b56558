/*
 * Copies a directory tree into a target directory. The files and folders made are stored as
 * operation values even when the copy stops half way, so undoOperation() can remove them.
 */
#ifndef VARNIX_COPYDIRECTORYOPERATION_H
#define VARNIX_COPYDIRECTORYOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

namespace Varnix {

// QObject must stay the first base, as moc requires.
class CopyDirectoryOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)
    Q_DISABLE_COPY(CopyDirectoryOperation)

public:
    CopyDirectoryOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

signals:
    void outputTextChanged(const QString &progress);
};

} // namespace Varnix

#endif // VARNIX_COPYDIRECTORYOPERATION_H
