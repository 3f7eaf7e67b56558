#ifndef VARNIX_CREATELOCALREPOSITORYOPERATION_H
#define VARNIX_CREATELOCALREPOSITORYOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

namespace Varnix {

// Turns the payload of an offline installer (arguments: the installer
// executable, the repository folder) into a repository on disk: the embedded
// Updates.xml, one meta archive per package and the packages' data archives.
// A folder that is in the way is moved aside and put back by undo.
class CreateLocalRepositoryOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)
    Q_DISABLE_COPY(CreateLocalRepositoryOperation)

public:
    CreateLocalRepositoryOperation();
    ~CreateLocalRepositoryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

signals:
    void progressChanged(double progress);
    void outputTextChanged(const QString &message);

private:
    class FilesGuard;
    bool perform(FilesGuard &files);
    void copyMetadata(const QString &repositoryPath, QStringList &files);
    bool restoreMovedAside();
};

} // namespace Varnix

#endif // VARNIX_CREATELOCALREPOSITORYOPERATION_H
