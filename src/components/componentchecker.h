#ifndef VARNIX_COMPONENTCHECKER_H
#define VARNIX_COMPONENTCHECKER_H

#include <QtCore/QStringList>

namespace Varnix {

class Component;
class ComponentIndex;

// Finds the settings of a component in a freshly built tree that the
// installer cannot honour well. Changes nothing; the texts are for
// repository authors and stay untranslated.
class ComponentChecker
{
public:
    // Empty for a null component or one without a core.
    static QStringList checkComponent(Component *component);
    // The same over an index of the core's components(All), built once when
    // a whole tree is checked.
    static QStringList checkComponent(Component *component, const ComponentIndex &index);
};

} // namespace Varnix

#endif // VARNIX_COMPONENTCHECKER_H
