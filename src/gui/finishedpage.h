#ifndef VARNIX_FINISHEDPAGE_H
#define VARNIX_FINISHEDPAGE_H

#include "gui/packagemanagerpage.h"

#include <QtCore/QPointer>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
QT_END_NAMESPACE

namespace Varnix {

// Reports how the run ended and can start the installed program. In the
// maintenance tool Cancel becomes the finishing button while this page shows.
class FinishedPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedPage)

public:
    explicit FinishedPage(PackageManagerCore *core);

public slots:
    void handleFinishClicked();
    void cleanupChangedConnects();

protected:
    void entering() override;
    void leaving() override;

private:
    void showFailure();

    QLabel *m_msgLabel;
    QCheckBox *m_runItCheckBox;
    QPointer<QAbstractButton> m_commitButton;
};

} // namespace Varnix

#endif // VARNIX_FINISHEDPAGE_H
