#ifndef VARNIX_SHELLNOTIFIER_H
#define VARNIX_SHELLNOTIFIER_H

#include <QtCore/QString>

#include <functional>

namespace Varnix {

// Tells the desktop shell that something it shows has changed. Nothing here
// needs telling, so notifications only reach an observer, which tests set.
namespace ShellNotifier {

enum class Change {
    StartMenu,        // a folder of the start menu; the path names it
    FileAssociations, // file types and their programs
    Environment       // environment variables
};

using Observer = std::function<void(Change change, const QString &path)>;

// May be called from any thread.
void notify(Change change, const QString &path = QString());
// Replaces the observer; an empty one removes it.
void setObserver(const Observer &observer);

} // namespace ShellNotifier
} // namespace Varnix

#endif // VARNIX_SHELLNOTIFIER_H
