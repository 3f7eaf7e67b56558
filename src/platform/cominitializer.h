#ifndef VARNIX_COMINITIALIZER_H
#define VARNIX_COMINITIALIZER_H

#include <QtCore/QtGlobal>

namespace Varnix {

// Holds the system's component library ready for the calling thread while it
// lives, for code that calls the shell. It undoes only what it did itself:
// a thread that was set up before keeps its set-up. Systems without such a
// library have nothing to set up.
class ComInitializer
{
    Q_DISABLE_COPY(ComInitializer)

public:
    ComInitializer();
    ~ComInitializer();

private:
    bool m_initialized = false; // true: the destructor undoes this object's set-up
};

} // namespace Varnix

#endif // VARNIX_COMINITIALIZER_H
