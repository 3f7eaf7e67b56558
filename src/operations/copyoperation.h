#ifndef RZUPDATER_COPYOPERATION_H
#define RZUPDATER_COPYOPERATION_H

#include "operations/updateoperation.h"

namespace RzUpdater {

class CopyOperation : public UpdateOperation
{
public:
    CopyOperation();
    // Deletes the backup file now, or queues it when it is in use.
    ~CopyOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
    QDomDocument toXml() const override;

    QString sourcePath() const;
    // The last argument, or the source's name inside it when it names an
    // existing directory. Backup, perform and undo all work on this path.
    QString destinationPath() const;
};

} // namespace RzUpdater

#endif // RZUPDATER_COPYOPERATION_H
