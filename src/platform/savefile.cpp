#include "platform/savefile.h"

#include <QtCore/QSaveFile>

namespace Varnix {

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *errorString)
{
    return writeFileAtomically(path, [&data](QSaveFile &file) {
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }, errorString);
}

bool writeFileAtomically(const QString &path, const std::function<bool(QSaveFile &)> &write,
    QString *errorString)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    // flush() before commit(): commit() does not see a failure of the final
    // flush of buffered bytes and would put a cut-short file in place.
    if (write(file) && file.flush() && file.commit())
        return true;
    if (errorString)
        *errorString = file.errorString();
    return false;
}

} // namespace Varnix
