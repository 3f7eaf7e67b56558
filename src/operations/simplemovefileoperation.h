/*
 * Declares a file move that is both an operation and a QObject, the latter so that it can report
 * its progress text through a signal.
 */
#ifndef VARNIX_SIMPLEMOVEFILEOPERATION_H
#define VARNIX_SIMPLEMOVEFILEOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

namespace Varnix {

class SimpleMoveFileOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)
    Q_DISABLE_COPY(SimpleMoveFileOperation)

public:
    SimpleMoveFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

signals:
    // Emitted after a successful perform and by undo.
    void outputTextChanged(const QString &progress);
};

} // namespace Varnix

#endif // VARNIX_SIMPLEMOVEFILEOPERATION_H
