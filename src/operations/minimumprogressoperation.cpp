/*
 * Does no work of its own: perform and undo both just emit progressChanged with 1.0 and succeed,
 * so the full share is reported in either direction.
 */
#include "operations/minimumprogressoperation.h"

namespace Varnix {

MinimumProgressOperation::MinimumProgressOperation()
{
    setName(QStringLiteral("MinimumProgress"));
}

void MinimumProgressOperation::backup()
{
}

bool MinimumProgressOperation::performOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::undoOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::testOperation()
{
    return true;
}

Operation *MinimumProgressOperation::clone() const
{
    return new MinimumProgressOperation;
}

} // namespace Varnix
