#ifndef VARNIX_INIT_H
#define VARNIX_INIT_H

#include <QtCore/QtGlobal>

QT_BEGIN_NAMESPACE
class QMessageLogContext;
class QString;
QT_END_NAMESPACE

namespace Varnix {

// Prepares the archive facade, the compiled-in resources, every operation
// name, the downloads' redirect following and the message handler. Runs in
// the main thread right after the application object exists; repeating it
// does no harm.
void init();

// Formats one log line ("[ms] Level: text (file:line, function)"), keeps it
// for the installation log and writes non-debug lines (all in verbose mode)
// to standard output.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace Varnix

#endif // VARNIX_INIT_H
