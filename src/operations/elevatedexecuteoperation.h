#ifndef VARNIX_ELEVATEDEXECUTEOPERATION_H
#define VARNIX_ELEVATEDEXECUTEOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

#include <memory>

namespace Varnix {

// Runs a program when performed and, when the arguments hold an
// "UNDOEXECUTE" part, another one when undone. Programs run through the
// process wrapper, so they run in the elevated server while the remote
// client is active.
class ElevatedExecuteOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)
    Q_DISABLE_COPY(ElevatedExecuteOperation)

public:
    ElevatedExecuteOperation();
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

signals:
    void cancelProcess();
    void outputTextChanged(const QString &text);

public slots:
    // May be called from any thread; a running program is terminated.
    void cancelOperation();
    void readProcessOutput();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Varnix

#endif // VARNIX_ELEVATEDEXECUTEOPERATION_H
