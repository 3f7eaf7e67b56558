#ifndef VARNIX_MINIMUMPROGRESSOPERATION_H
#define VARNIX_MINIMUMPROGRESSOPERATION_H

#include "operations/updateoperation.h"

#include <QtCore/QObject>

namespace Varnix {

// Reports its share of the progress as done, so that every component moves
// the progress bar even when its other operations report nothing.
class MinimumProgressOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(RzUpdater::UpdateOperation)
    Q_DISABLE_COPY(MinimumProgressOperation)

public:
    MinimumProgressOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

signals:
    void progressChanged(double progress);
};

} // namespace Varnix

#endif // VARNIX_MINIMUMPROGRESSOPERATION_H
