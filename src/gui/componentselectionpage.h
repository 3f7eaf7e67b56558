#ifndef VARNIX_COMPONENTSELECTIONPAGE_H
#define VARNIX_COMPONENTSELECTIONPAGE_H

#include "gui/packagemanagerpage.h"

#include <memory>

namespace Varnix {

// Shows the core's component tree with check boxes, the selected
// component's description and size, and buttons for all, none and the
// default (or installed) selection.
class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPage)

public:
    explicit ComponentSelectionPage(PackageManagerCore *core);
    ~ComponentSelectionPage() override;

    bool isComplete() const override;

    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void selectDefault();
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);

public slots:
    void setModified(bool modified);

protected:
    void showEvent(QShowEvent *event) override;
    void entering() override;

private:
    class Private;
    friend class Private;
    std::unique_ptr<Private> d;
};

} // namespace Varnix

#endif // VARNIX_COMPONENTSELECTIONPAGE_H
