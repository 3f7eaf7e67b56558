/*
 * Keeps the component selection page's widgets, models and slots out of its public header, in a
 * QObject of its own so that signals can be connected to it.
 */
#ifndef VARNIX_COMPONENTSELECTIONPAGE_P_H
#define VARNIX_COMPONENTSELECTIONPAGE_P_H

#include "components/componentmodel.h"
#include "gui/componentselectionpage.h"

#include <QtCore/QModelIndex>

QT_BEGIN_NAMESPACE
class QLabel;
class QPushButton;
class QTreeView;
QT_END_NAMESPACE

namespace Varnix {

class ComponentSelectionPage::Private : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Private)

public:
    Private(ComponentSelectionPage *page, PackageManagerCore *core);

    void updateTreeView();

    // The page owns this object through its unique_ptr, so this pointer must not be deleted here.
    ComponentSelectionPage *q;
    PackageManagerCore *m_core;
    QTreeView *m_treeView;
    ComponentModel *m_allModel;
    ComponentModel *m_updaterModel;
    ComponentModel *m_currentModel;
    QLabel *m_sizeLabel;
    QLabel *m_descriptionLabel;
    QPushButton *m_checkAll;
    QPushButton *m_uncheckAll;
    QPushButton *m_checkDefault;

public slots:
    void currentSelectedChanged(const QModelIndex &current);
    void selectAll();
    void deselectAll();
    void selectDefault();
    // Written with its namespace because moc records the type as text, and connections by name
    // compare that text.
    void onModelStateChanged(Varnix::ComponentModel::ModelState state);
};

} // namespace Varnix

#endif // VARNIX_COMPONENTSELECTIONPAGE_P_H
