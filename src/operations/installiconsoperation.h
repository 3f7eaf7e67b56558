#ifndef VARNIX_INSTALLICONSOPERATION_H
#define VARNIX_INSTALLICONSOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

namespace Varnix {

// Moves a tree of icons into the icon folder, optionally giving each file a
// vendor prefix; icons it replaces are backed up and come back on undo.
// Arguments: source folder, optional vendor prefix.
class InstallIconsOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)

public:
    InstallIconsOperation();
    ~InstallIconsOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // The icon folder; the first call chooses it and stores it.
    QString targetDirectory();

signals:
    void outputTextChanged(const QString &progress);

private:
    bool fail(int code, const QString &text);
};

} // namespace Varnix

#endif // VARNIX_INSTALLICONSOPERATION_H
