#ifndef VARNIX_UNINSTALLERCALCULATOR_H
#define VARNIX_UNINSTALLERCALCULATOR_H

#include <QtCore/QList>
#include <QtCore/QSet>

#include <memory>

namespace Varnix {

class Component;
class UninstallerCalculatorPrivate;

// Turns the components whose removal was asked for into everything that
// must go with them: the installed components depending on them, and those
// whose auto-dependencies are no longer provided. Points to components
// only; the core owns them.
class UninstallerCalculator
{
    Q_DISABLE_COPY(UninstallerCalculator)

public:
    // installedComponents: the installed components that stay unless this
    // calculation removes them.
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);
    ~UninstallerCalculator();

    void appendComponentsToUninstall(const QList<Component *> &components);
    // A new calculation of components alone, with installedComponents in
    // place of those given at construction, where the components differ
    // from those of the last calculation in their check states only:
    // what the installed ones provide is then updated for those that left
    // or joined them instead of gathered again. The result is that of a new
    // calculator given both lists.
    void recalculate(const QList<Component *> &installedComponents,
        const QList<Component *> &components);
    QSet<Component *> componentsToUninstall() const;

private:
    std::unique_ptr<UninstallerCalculatorPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_UNINSTALLERCALCULATOR_H
