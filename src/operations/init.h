#ifndef VARNIX_INIT_H
#define VARNIX_INIT_H

namespace Varnix {

// Registers every operation name of the installer with the operation
// factory, in addition to the factory's own file operations. Repeating it
// does no harm.
void registerOperations();

// The start-up's one call, right after the application object exists: each
// area's own initialisation (archive facade, compiled-in resources, operation
// names, redirect following for downloads, message handler), in the main
// thread. Repeating it does no harm. Tests call the pieces they need.
void init();

} // namespace Varnix

#endif // VARNIX_INIT_H
