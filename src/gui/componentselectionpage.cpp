/*
 * Lets the user choose components in a check tree, with a description beside it and buttons that
 * check or uncheck many at once. entering() has updateTreeView() pick the model for the program's
 * current role and attach it to the tree. The buttons and the public select methods change only
 * that model; its checkStateChanged signal then leads to onModelStateChanged(), which updates the
 * buttons, the page's completeness and the description. Code that changes the selection therefore
 * need not touch the buttons itself, but it must go through m_currentModel, which is settled only
 * once the page has been entered.
 */
#include "gui/componentselectionpage.h"
#include "gui/componentselectionpage_p.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/fileutils.h"
#include "gui/wizardnames.h"

#include <QtGui/QShowEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

namespace Varnix {

// m_currentModel starts as a copy of m_allModel, so m_allModel has to be declared before it in the
// class: members are initialised in the order of declaration, not of this list.
ComponentSelectionPage::Private::Private(ComponentSelectionPage *page, PackageManagerCore *core)
    : q(page)
    , m_core(core)
    , m_treeView(new QTreeView(page))
    , m_allModel(core->defaultComponentModel())
    , m_updaterModel(core->updaterComponentModel())
    , m_currentModel(m_allModel)
{
    m_treeView->setObjectName(QLatin1String(WizardNames::ComponentsTreeView));
    // Every row is one line: the view then measures one row instead of each
    // row that changes, which a check of a large tree changes by thousands.
    m_treeView->setUniformRowHeights(true);

    m_descriptionLabel = new QLabel(page);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setObjectName(QLatin1String(WizardNames::ComponentDescriptionLabel));
    m_sizeLabel = new QLabel(page);
    m_sizeLabel->setWordWrap(true);
    m_sizeLabel->setObjectName(QLatin1String(WizardNames::ComponentSizeLabel));

    auto *descriptionColumn = new QVBoxLayout;
    descriptionColumn->addWidget(m_descriptionLabel);
    descriptionColumn->addWidget(m_sizeLabel);
    descriptionColumn->addItem(new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding,
        QSizePolicy::MinimumExpanding));

    auto *treeRow = new QHBoxLayout;
    // The factors 3 and 2 give the tree about three fifths of the width and the descriptions the
    // rest.
    treeRow->addWidget(m_treeView, 3);
    treeRow->addLayout(descriptionColumn, 2);

    m_checkAll = new QPushButton(ComponentSelectionPage::tr("&Select All"), page);
    m_checkAll->setObjectName(QLatin1String(WizardNames::SelectAllComponentsButton));
    m_checkAll->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+S",
        "select all components")));
    m_uncheckAll = new QPushButton(ComponentSelectionPage::tr("&Deselect All"), page);
    m_uncheckAll->setObjectName(QLatin1String(WizardNames::DeselectAllComponentsButton));
    m_uncheckAll->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+D",
        "deselect all components")));
    // One button with two faces: "Default" in an installer, "Reset" otherwise. Both lead to
    // selectDefault(); only text, object name and shortcut differ.
    if (core->isInstaller()) {
        m_checkDefault = new QPushButton(ComponentSelectionPage::tr("Def&ault"), page);
        m_checkDefault->setObjectName(QLatin1String(WizardNames::SelectDefaultComponentsButton));
        m_checkDefault->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+A",
            "select default components")));
    } else {
        m_checkDefault = new QPushButton(ComponentSelectionPage::tr("&Reset"), page);
        m_checkDefault->setObjectName(QLatin1String(WizardNames::ResetComponentsButton));
        m_checkDefault->setShortcut(QKeySequence(ComponentSelectionPage::tr("Alt+R",
            "reset to already installed components")));
        // There is nothing to reset yet; onModelStateChanged() enables the button once the state
        // lacks DefaultChecked.
        m_checkDefault->setEnabled(false);
    }

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_checkDefault);
    buttonRow->addWidget(m_checkAll);
    buttonRow->addWidget(m_uncheckAll);
    buttonRow->addItem(new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding,
        QSizePolicy::MinimumExpanding));

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(treeRow, 1);
    layout->addLayout(buttonRow, 0);

    connect(m_checkAll, &QPushButton::clicked, this, &Private::selectAll);
    connect(m_uncheckAll, &QPushButton::clicked, this, &Private::deselectAll);
    connect(m_checkDefault, &QPushButton::clicked, this, &Private::selectDefault);
    using StateSignal = void (ComponentModel::*)(ComponentModel::ModelState);
    // Both models are connected once, here, so updateTreeView() can switch between them without
    // touching these connections. The cast states which signature of the signal is meant.
    connect(m_allModel, static_cast<StateSignal>(&ComponentModel::checkStateChanged), this,
        &Private::onModelStateChanged);
    connect(m_updaterModel, static_cast<StateSignal>(&ComponentModel::checkStateChanged), this,
        &Private::onModelStateChanged);
}

// Runs on each entering(), so it must bear repetition. It rebuilds what depends on the role: the
// model, the visible columns, the header and the third button.
void ComponentSelectionPage::Private::updateTreeView()
{
    const bool installer = m_core->isInstaller();
    m_checkDefault->setVisible(installer || m_core->isPackageManager());
    // There is no selection model before the first setModel(). Later, setting the same model again
    // keeps the old selection model, and without this disconnect the slot would be connected twice
    // and run twice per change.
    if (QItemSelectionModel *selection = m_treeView->selectionModel()) {
        disconnect(selection, &QItemSelectionModel::currentChanged, this,
            &Private::currentSelectedChanged);
    }

    m_currentModel = m_core->isUpdater() ? m_updaterModel : m_allModel;
    m_treeView->setModel(m_currentModel);
    m_treeView->setExpanded(m_currentModel->index(0, 0), true);
    m_treeView->setColumnHidden(1, true);
    // An installer shows column 0 alone: with five columns, 1 is hidden above and 2 to 4 here, and
    // a header over a single column is left out. The other roles keep every column but 1.
    if (installer) {
        m_treeView->header()->hide();
        for (int column = 2; column < m_currentModel->columnCount(); ++column)
            m_treeView->hideColumn(column);
    } else {
        m_treeView->header()->setStretchLastSection(true);
        for (int column = 0; column < m_currentModel->columnCount(); ++column)
            m_treeView->resizeColumnToContents(column);
    }

    // Stops at the first top-level row with children. In a flat or empty model none is found, and
    // the tree drops the space for expand marks.
    bool hasChildren = false;
    for (int row = 0; row < m_currentModel->rowCount() && !hasChildren; ++row)
        hasChildren = m_currentModel->hasChildren(m_currentModel->index(row, 0));
    m_treeView->setRootIsDecorated(hasChildren);

    // Connected before the first row is made current, so that this change already fills in the
    // description.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &Private::currentSelectedChanged);
    m_treeView->setCurrentIndex(m_currentModel->index(0, 0));
}

// Also called by onModelStateChanged() for an unchanged row, because the size line depends on
// whether the component is selected. An invalid index leaves both labels as they are.
void ComponentSelectionPage::Private::currentSelectedChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;
    // Cleared before the early return below, so that a row without a size does not keep showing
    // the previous row's.
    m_sizeLabel->clear();
    // The description is the tool tip of column 0, so it is fetched from there whichever column of
    // the row is current.
    m_descriptionLabel->setText(m_currentModel->data(m_currentModel->index(current.row(), 0,
        current.parent()), Qt::ToolTipRole).toString());

    Component *component = m_currentModel->componentFromIndex(current);
    if (m_core->isUninstaller() || !component)
        return;
    if (component->isSelected()) {
        // A missing or non-numeric value converts to 0 and shows no size. The test for more than 0
        // also keeps a negative number from turning into a huge one in the cast to quint64.
        const qint64 size = component->value(QStringLiteral("UncompressedSizeSum")).toLongLong();
        if (size > 0) {
            m_sizeLabel->setText(ComponentSelectionPage::tr("This component will occupy "
                "approximately %1 on your hard disk drive.")
                .arg(formatByteSize(quint64(size), 2)));
        }
    }
}

void ComponentSelectionPage::Private::selectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllChecked);
}

void ComponentSelectionPage::Private::deselectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllUnchecked);
}

// Serves both "Default" and "Reset": either way the model is asked for its DefaultChecked state.
void ComponentSelectionPage::Private::selectDefault()
{
    m_currentModel->setCheckedState(ComponentModel::DefaultChecked);
}

// Each button is enabled only while its own state is not yet reached: with everything checked, for
// instance, "Select All" is disabled and "Deselect All" stays available unless the case below
// applies.
void ComponentSelectionPage::Private::onModelStateChanged(ComponentModel::ModelState state)
{
    q->setModified(!state.testFlag(ComponentModel::DefaultChecked));
    // Nothing left to uncheck when only the components that cannot be
    // unchecked are checked.
    if (!PackageManagerCore::noForceInstallation()
        && m_currentModel->checked() == m_currentModel->uncheckable()) {
        // Changes the local copy only, so the model's own state is untouched. Example: if two
        // components cannot be unchecked and just those two are checked, "Deselect All" is
        // disabled although the model does not report AllUnchecked. With noForceInstallation() on,
        // the model's flag alone decides.
        state |= ComponentModel::AllUnchecked;
    }
    m_checkAll->setEnabled(!state.testFlag(ComponentModel::AllChecked));
    m_uncheckAll->setEnabled(!state.testFlag(ComponentModel::AllUnchecked));
    m_checkDefault->setEnabled(!state.testFlag(ComponentModel::DefaultChecked));
    // Null as long as the tree has no model, which is possible because the models are connected
    // before the first updateTreeView().
    if (QItemSelectionModel *selection = m_treeView->selectionModel())
        currentSelectedChanged(selection->currentIndex());
}

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new Private(this, core))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String(WizardNames::ComponentSelectionPage));
    setColoredTitle(tr("Select Components"));
}

ComponentSelectionPage::~ComponentSelectionPage() = default;

// Two rules: an installer or updater needs at least one checked component, while the other roles
// need a selection that differs from the default. Unchecking everything thus blocks an installer,
// but is a valid choice in a package manager if it is a change.
bool ComponentSelectionPage::isComplete() const
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isInstaller() || core->isUpdater())
        return !d->m_currentModel->checked().isEmpty();
    return !d->m_currentModel->modelState().testFlag(ComponentModel::DefaultChecked);
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

// Does nothing outside an installer. The "Reset" button still works there because it calls the
// private method directly.
void ComponentSelectionPage::selectDefault()
{
    if (packageManagerCore()->isInstaller())
        d->selectDefault();
}

// An id that the current model does not know gives an invalid index and is ignored without notice.
// Before the first entering() the lookup goes to the model of all components, even in an updater.
void ComponentSelectionPage::selectComponent(const QString &id)
{
    const QModelIndex index = d->m_currentModel->indexFromComponentName(id);
    if (index.isValid())
        d->m_currentModel->setData(index, Qt::Checked, Qt::CheckStateRole);
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    const QModelIndex index = d->m_currentModel->indexFromComponentName(id);
    if (index.isValid())
        d->m_currentModel->setData(index, Qt::Unchecked, Qt::CheckStateRole);
}

void ComponentSelectionPage::setModified(bool modified)
{
    setComplete(modified);
}

void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    // A spontaneous show comes from the window system, as when a minimised window is restored; the
    // check state is restored only when the program itself shows the page.
    if (!event->spontaneous())
        packageManagerCore()->restoreCheckState();
    PackageManagerPage::showEvent(event);
}

void ComponentSelectionPage::entering()
{
    // QT_TR_NOOP only marks the texts for translation; tr() below translates the chosen one when
    // the page is entered. The order must match the numbers given to "which".
    static const char *const subTitles[] = {
        QT_TR_NOOP("Select the components to install. Deselect installed components to "
            "uninstall them."),
        QT_TR_NOOP("Please select the components you want to uninstall."),
        QT_TR_NOOP("Please select the components you want to install."),
        QT_TR_NOOP("Please select the components you want to update.")
    };
    PackageManagerCore *core = packageManagerCore();
    // 3, the update text, remains when none of the three roles below applies.
    int which = 3;
    if (core->isPackageManager())
        which = 0;
    else if (core->isUninstaller())
        which = 1;
    else if (core->isInstaller())
        which = 2;
    setColoredSubTitle(tr(subTitles[which]));

    // Must come before isComplete(), which judges by m_currentModel: on first entering an updater
    // it would otherwise look at the model of all components.
    d->updateTreeView();
    setModified(isComplete());
}

} // namespace Varnix
