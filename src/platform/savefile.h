#ifndef VARNIX_SAVEFILE_H
#define VARNIX_SAVEFILE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QSaveFile;
QT_END_NAMESPACE

namespace Varnix {

// Writes a file whole or not at all: into a new file beside path that
// replaces the entry at path (a link there included, never written through)
// only once complete. Where no file can be made beside it, as in a folder
// only the elevated server may write to, the file is written directly
// instead, through the file engine that reaches there. On failure
// errorString gets the file's error text.
bool writeFileAtomically(const QString &path, const QByteArray &data,
    QString *errorString = nullptr);

// The same for content that write produces: it gets the file not yet open,
// opens it (so that it can word that failure itself) and writes, and says
// whether all went well. What write throws passes through, and the entry at
// path is then left as it was.
bool writeFileAtomically(const QString &path, const std::function<bool(QSaveFile &)> &write,
    QString *errorString = nullptr);

} // namespace Varnix

#endif // VARNIX_SAVEFILE_H
