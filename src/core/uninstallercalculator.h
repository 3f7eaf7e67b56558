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
    QSet<Component *> componentsToUninstall() const;

private:
    std::unique_ptr<UninstallerCalculatorPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_UNINSTALLERCALCULATOR_H
