#include "foundation/errors.h"

#include <QtCore/QDebug>

namespace Varnix {

Error::Error(const QString &message)
    : m_message(message)
{
    // Logged so that every thrown error reaches the installation log, even
    // one that is caught and handled at once.
    qDebug() << "create Error-Exception:" << message;
}

} // namespace Varnix
