#ifndef VARNIX_CREATELOCALREPOSITORYOPERATION_H
#define VARNIX_CREATELOCALREPOSITORYOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

namespace Varnix {

class ResourceCollectionRegistry;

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
    // The steps of perform, in order; each throws its own failure.
    void checkOfflineInstaller(const QString &installerPath) const;
    void moveExistingAside(const QString &repositoryFolder);
    bool createRepositoryFolder(const QString &repositoryPath);
    void copyMetadata(const QString &repositoryPath, QStringList &files);
    void writePackage(const QString &repositoryPath, const QString &name, const QString &version,
        const ResourceCollectionRegistry &registry, QStringList &files);
    void removeInstallerConfiguration(const QString &repositoryPath, FilesGuard &files);
    bool restoreMovedAside();
};

} // namespace Varnix

#endif // VARNIX_CREATELOCALREPOSITORYOPERATION_H
