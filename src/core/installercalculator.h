#ifndef VARNIX_INSTALLERCALCULATOR_H
#define VARNIX_INSTALLERCALCULATOR_H

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>

namespace Varnix {

class Component;
class InstallerCalculatorPrivate;

// Turns the selected components into the ordered list a run installs: each
// dependency ahead of the component that needs it, components whose
// auto-dependencies the selection provides, and why each one was taken.
// Points to components only; the core owns them.
class InstallerCalculator
{
    Q_DECLARE_TR_FUNCTIONS(InstallerCalculator)
    Q_DISABLE_COPY(InstallerCalculator)

public:
    enum InstallReasonType {
        Automatic = 0,
        Dependent = 1,
        Resolved = 2,
        Selected = 3
    };

    // allComponents: where dependencies are looked up (the core's
    // components without replacements), in the order lookups prefer.
    explicit InstallerCalculator(const QList<Component *> &allComponents);
    ~InstallerCalculator();

    // False on a missing or circular dependency, or a component passed
    // again; componentsToInstallError() then says which.
    bool appendComponentsToInstall(const QList<Component *> &components);

    // Forgets every result, as a new calculator over the same components
    // would start, but keeps what it looked up: for a pool whose names,
    // dependencies and versions did not change since.
    void restart();

    // Takes a change of the selection given to the last call where every
    // component that left it (deselected) or joined it (selected) neither
    // qualifies for installation nor pulls in a dependency that does, and
    // nothing else changed: the ordered components stay as they are, only
    // the reasons recorded for those components change, as a new
    // calculation over the new selection would record them. False, with
    // nothing changed, when the last calculation failed or a component is
    // not of that kind; a new calculation is then needed.
    bool takeInertSelectionChange(const QList<Component *> &deselected,
        const QList<Component *> &selected);

    QList<Component *> orderedComponentsToInstall() const;
    QString componentsToInstallError() const;

    QString installReason(const Component *component) const;
    // Selected and an empty name for a component without a recorded reason.
    InstallReasonType installReasonType(const Component *component) const;
    QString installReasonReferencedComponent(const Component *component) const;

private:
    std::unique_ptr<InstallerCalculatorPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_INSTALLERCALCULATOR_H
