#include "platform/cominitializer.h"

namespace Varnix {

// There is no component library here: nothing is set up, so nothing is undone.
ComInitializer::ComInitializer() = default;

ComInitializer::~ComInitializer() = default;

} // namespace Varnix
