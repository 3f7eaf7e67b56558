/*
 * Builds a tabbed dialog that edits a copy of the core's proxy and repository settings. The
 * constructor fills the proxy fields and hangs one tree row per repository under one of three
 * roots. Each row holds its own repository, which in-place edits change directly, so the tree is
 * the working state until OK. Accepting gathers the rows back into sets, compares them and the
 * proxy choice with the core's current settings, and signals a new settings object only on a
 * difference. The core is not written here, so cancelling needs no undo.
 */
#include "gui/settingsdialog.h"

#include "core/packagemanagercore.h"
#include "repositories/testrepository.h"

#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Varnix;

// -- PasswordDelegate

PasswordDelegate::PasswordDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Masks only what is painted: the item still hands out the real password, and an editor receives
// it too. A password of three characters shows as three dots, an empty one as nothing.
QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    const QString text = QStyledItemDelegate::displayText(value, locale);
    if (m_showPasswords)
        return text;
    return QString(text.size(), QChar(0x25CF));
}

// A null editor keeps a cell read-only even on a row flagged as editable, which is how the first
// two columns stay fixed. The echo mode is set once, when the editor opens, so it follows the
// reveal state of that moment.
QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
    const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    if (m_disabledEditor)
        return nullptr;
    auto *lineEdit = new QLineEdit(parent);
    lineEdit->setEchoMode(m_showPasswords ? QLineEdit::Normal : QLineEdit::Password);
    return lineEdit;
}

// -- RepositoryItem

RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(Type)
    , m_repo(QUrl(), true)
{
    setText(0, label);
}

RepositoryItem::RepositoryItem(const Repository &repository)
    : QTreeWidgetItem(Type)
    , m_repo(repository)
{
    // QTreeWidgetItem rows are not editable by default, so repositories other than the default
    // ones get the flag here. Checking and unchecking works without it.
    if (!repository.isDefault())
        setFlags(flags() | Qt::ItemIsEditable);
}

// Columns 2 to 4 and the check box are answered from the repository rather than from the texts
// QTreeWidgetItem stores, so a changed repository needs no copying of its fields into the row.
// Other roles and columns fall back to the base value.
QVariant RepositoryItem::data(int column, int role) const
{
    const QVariant value = QTreeWidgetItem::data(column, role);
    switch (role) {
    case Qt::UserRole:
        if (column == 0)
            return m_repo.isDefault();
        break;
    case Qt::CheckStateRole:
        if (column == 1)
            return m_repo.isEnabled() ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::EditRole:
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return value.toString().isEmpty() ? QLatin1String(" ") : value;
        case 2:
            return m_repo.username();
        case 3:
            return m_repo.password();
        case 4:
            return m_repo.displayname();
        default:
            break;
        }
        break;
    case Qt::ToolTipRole:
        switch (column) {
        case 1:
            return SettingsDialog::tr("Check this to use repository during fetch.");
        case 2:
            return SettingsDialog::tr("Add the username to authenticate on the server.");
        case 3:
            return SettingsDialog::tr("Add the password to authenticate on the server.");
        case 4:
            return SettingsDialog::tr("The servers URL that contains a valid repository.");
        default:
            return QVariant();
        }
    default:
        break;
    }
    return value;
}

// Writes an edit into the repository first and hands it to the base class last. The base class is
// what tells the view of the change, and the view then asks data(), which must already see the new
// value.
void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    if (role == Qt::EditRole) {
        if (column == 2)
            m_repo.setUsername(value.toString());
        else if (column == 3)
            m_repo.setPassword(value.toString());
        else if (column == 4)
            // Blanks around a typed or pasted URL would make it another URL.
            m_repo.setUrl(QUrl(value.toString().trimmed()));
    } else if (role == Qt::CheckStateRole && column == 1) {
        m_repo.setEnabled(Qt::CheckState(value.toInt()) == Qt::Checked);
    }
    QTreeWidgetItem::setData(column, role, value);
}

// -- SettingsDialog

class SettingsDialogPrivate
{
public:
    PackageManagerCore *core = nullptr;   // not owned
    bool showPasswords = false;
    PasswordDelegate *passwordDelegate = nullptr;
    TestRepository testRepository;
    // The tree owns these items; the list only points at them. Their positions serve as fixed
    // indexes 0, 1 and 2 throughout, so a changed order would send repositories to the wrong
    // settings.
    QList<RepositoryItem *> rootItems;   // default, temporary, user defined

    QTabWidget *tabWidget = nullptr;
    QWidget *network = nullptr;
    QWidget *repositories = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QRadioButton *noProxySettings = nullptr;
    QRadioButton *systemProxySettings = nullptr;
    QRadioButton *manualProxySettings = nullptr;
    QLineEdit *httpProxy = nullptr;
    QSpinBox *httpProxyPort = nullptr;
    QLineEdit *ftpProxy = nullptr;
    QSpinBox *ftpProxyPort = nullptr;
    QTreeWidget *repositoriesView = nullptr;
    QCheckBox *useTmpRepositories = nullptr;
    QPushButton *addRepository = nullptr;
    QPushButton *removeRepository = nullptr;
    QPushButton *testRepositoryButton = nullptr;
    QPushButton *showPasswordsButton = nullptr;
};

namespace {

template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

SettingsDialog::SettingsDialog(PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
    , d(std::make_unique<SettingsDialogPrivate>())
{
    d->core = core;
    setWindowTitle(tr("Settings"));

    auto *layout = new QVBoxLayout(this);
    d->tabWidget = named(new QTabWidget(this), "tabWidget");
    layout->addWidget(d->tabWidget);
    d->buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
        this), "buttonBox");
    layout->addWidget(d->buttonBox);
    connect(d->buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(d->buttonBox, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    // Network tab
    d->network = named(new QWidget, "m_network");
    auto *networkLayout = new QVBoxLayout(d->network);
    d->noProxySettings = named(new QRadioButton(tr("No proxy")), "m_noProxySettings");
    d->systemProxySettings = named(new QRadioButton(tr("System proxy settings")),
        "m_systemProxySettings");
    d->manualProxySettings = named(new QRadioButton(tr("Manual proxy configuration")),
        "m_manualProxySettings");
    networkLayout->addWidget(d->noProxySettings);
    networkLayout->addWidget(d->systemProxySettings);
    networkLayout->addWidget(d->manualProxySettings);
    auto *grid = new QGridLayout;
    auto *httpProxyLabel = named(new QLabel(tr("HTTP proxy:")), "m_httpProxyLabel");
    d->httpProxy = named(new QLineEdit, "m_httpProxy");
    auto *httpProxyPortLabel = named(new QLabel(tr("Port:")), "m_httpProxyPortLabel");
    d->httpProxyPort = named(new QSpinBox, "m_httpProxyPort");
    auto *httpAuthWidget = named(new QWidget, "m_httpAuthWidget");
    auto *ftpProxyLabel = named(new QLabel(tr("FTP proxy:")), "m_ftpProxyLabel");
    d->ftpProxy = named(new QLineEdit, "m_ftpProxy");
    auto *ftpProxyPortLabel = named(new QLabel(tr("Port:")), "m_ftpProxyPortLabel");
    d->ftpProxyPort = named(new QSpinBox, "m_ftpProxyPort");
    auto *ftpAuthWidget = named(new QWidget, "m_ftpAuthWidget");
    // A spin box stops at 99 by default, so without the higher maximum a stored port of 8080 would
    // be cut to 99 by the setValue() calls further down.
    d->httpProxyPort->setMaximum(65535);
    d->ftpProxyPort->setMaximum(65535);
    grid->addWidget(httpProxyLabel, 0, 0);
    grid->addWidget(d->httpProxy, 0, 1);
    grid->addWidget(httpProxyPortLabel, 0, 2);
    grid->addWidget(d->httpProxyPort, 0, 3);
    grid->addWidget(httpAuthWidget, 1, 1, 1, 3);
    grid->addWidget(ftpProxyLabel, 2, 0);
    grid->addWidget(d->ftpProxy, 2, 1);
    grid->addWidget(ftpProxyPortLabel, 2, 2);
    grid->addWidget(d->ftpProxyPort, 2, 3);
    grid->addWidget(ftpAuthWidget, 3, 1, 1, 3);
    networkLayout->addLayout(grid);
    networkLayout->addStretch();
    const QList<QWidget *> manualWidgets = { httpProxyLabel, d->httpProxy, httpProxyPortLabel,
        d->httpProxyPort, httpAuthWidget, ftpProxyLabel, d->ftpProxy, ftpProxyPortLabel,
        d->ftpProxyPort, ftpAuthWidget };
    // The fields start disabled and follow the manual button from here on. The connection has to
    // exist before the stored proxy type is applied below: checking the manual button there emits
    // toggled(true), which enables them.
    for (QWidget *widget : manualWidgets) {
        widget->setEnabled(false);
        connect(d->manualProxySettings, &QRadioButton::toggled, widget, &QWidget::setEnabled);
    }
    d->tabWidget->addTab(d->network, tr("Network"));

    // Repositories tab
    d->repositories = named(new QWidget, "m_repositories");
    auto *repoLayout = new QVBoxLayout(d->repositories);
    repoLayout->addWidget(named(new QLabel(tr("Add Username and Password for authentication "
        "if needed.")), "m_httpAuthLabel"));
    d->repositoriesView = named(new QTreeWidget, "m_repositoriesView");
    repoLayout->addWidget(d->repositoriesView);
    d->useTmpRepositories = named(new QCheckBox(tr("Use temporary repositories only")),
        "m_useTmpRepositories");
    repoLayout->addWidget(d->useTmpRepositories);
    auto *buttons = new QHBoxLayout;
    d->addRepository = named(new QPushButton(tr("Add")), "m_addRepository");
    d->removeRepository = named(new QPushButton(tr("Remove")), "m_removeRepository");
    d->testRepositoryButton = named(new QPushButton(tr("Test")), "m_testRepository");
    d->showPasswordsButton = named(new QPushButton(tr("Show Passwords")), "m_showPasswords");
    buttons->addWidget(d->addRepository);
    buttons->addWidget(d->removeRepository);
    buttons->addWidget(d->testRepositoryButton);
    buttons->addStretch();
    buttons->addWidget(d->showPasswordsButton);
    repoLayout->addLayout(buttons);
    d->tabWidget->addTab(d->repositories, tr("Repositories"));

    // One snapshot feeds the whole dialog. setupRepositoriesView() has to run before the
    // insertions, since it creates the roots that rootItems.at() addresses.
    const Settings settings = core->settings();
    setupRepositoriesView();
    insertRepositories(settings.userRepositories(), d->rootItems.at(2));
    insertRepositories(settings.defaultRepositories(), d->rootItems.at(0));
    insertRepositories(settings.temporaryRepositories(), d->rootItems.at(1));
    // Expanded first, so that the rows under the roots are visible and count when the columns are
    // fitted to their contents.
    d->repositoriesView->expandAll();
    for (int i = 0; i < d->repositoriesView->columnCount(); ++i)
        d->repositoriesView->resizeColumnToContents(i);
    QHeaderView *header = d->repositoriesView->header();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setMinimumSectionSize(d->repositoriesView->columnWidth(1));

    // The view does not take ownership of its delegates, so they get it as their parent. This one
    // shows plain text and refuses editors.
    auto *shownDelegate = new PasswordDelegate(d->repositoriesView);
    shownDelegate->showPasswords(true);
    shownDelegate->disableEditing(true);
    d->repositoriesView->setItemDelegateForColumn(0, shownDelegate);
    d->repositoriesView->setItemDelegateForColumn(1, shownDelegate);
    d->passwordDelegate = new PasswordDelegate(d->repositoriesView);
    d->repositoriesView->setItemDelegateForColumn(3, d->passwordDelegate);

    switch (settings.proxyType()) {
    case Settings::SystemProxy:
        d->systemProxySettings->setChecked(true);
        break;
    case Settings::UserDefinedProxy:
        d->manualProxySettings->setChecked(true);
        break;
    default:
        d->noProxySettings->setChecked(true);
        break;
    }
    const QNetworkProxy ftpProxy = settings.ftpProxy();
    d->ftpProxy->setText(ftpProxy.hostName());
    d->ftpProxyPort->setValue(ftpProxy.port());
    const QNetworkProxy httpProxy = settings.httpProxy();
    d->httpProxy->setText(httpProxy.hostName());
    d->httpProxyPort->setValue(httpProxy.port());

    connect(d->addRepository, &QPushButton::clicked, this, &SettingsDialog::addRepository);
    connect(d->showPasswordsButton, &QPushButton::clicked, this, &SettingsDialog::updatePasswords);
    connect(d->removeRepository, &QPushButton::clicked, this, &SettingsDialog::removeRepository);
    connect(d->useTmpRepositories, &QCheckBox::clicked, this,
        &SettingsDialog::useTmpRepositoriesOnly);
    connect(d->repositoriesView, &QTreeWidget::currentItemChanged, this,
        &SettingsDialog::currentRepositoryChanged);
    connect(d->testRepositoryButton, &QPushButton::clicked, this, &SettingsDialog::testRepository);

    const bool replace = settings.hasReplacementRepos();
    // setChecked() does not emit clicked, so the slot is called by hand to bring the roots in line
    // with the check box.
    useTmpRepositoriesOnly(replace);
    d->useTmpRepositories->setChecked(replace);
    d->useTmpRepositories->setEnabled(replace);
    // The tree's signal is connected by now, so this first selection also sets the state of the
    // Add, Remove and Test buttons. With replacement repositories it goes to the temporary root,
    // as the default root is disabled then.
    d->repositoriesView->setCurrentItem(d->rootItems.at(replace ? 1 : 0));

    if (!settings.repositorySettingsPageVisible()) {
        // Removing a tab does not delete its page. The page moves to the dialog and stays alive,
        // because accept() still collects the repositories from its tree; the explicit hide()
        // keeps it from appearing along with the dialog.
        d->tabWidget->removeTab(d->tabWidget->indexOf(d->repositories));
        d->repositories->setParent(this);
        d->repositories->hide();
    }
}

// Defined where SettingsDialogPrivate is complete, as the unique_ptr needs that to delete it.
SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::setTestTimeout(int milliseconds)
{
    d->testRepository.setTimeout(milliseconds);
}

void SettingsDialog::setupRepositoriesView()
{
    QTreeWidget *view = d->repositoriesView;
    view->setHeaderHidden(false);
    view->setColumnCount(5);
    view->setHeaderLabels({ QString(), tr("Use"), tr("Username"), tr("Password"),
        tr("Repository") });
    d->rootItems = { new RepositoryItem(tr("Default repositories")),
        new RepositoryItem(tr("Temporary repositories")),
        new RepositoryItem(tr("User defined repositories")) };
    for (RepositoryItem *root : qAsConst(d->rootItems))
        view->addTopLevelItem(root);
}

// Appends the rows in the order the set iterates, which is not a fixed one. The span only takes
// effect on an item that already sits in a tree, so the roots have to be added to the view first.
void SettingsDialog::insertRepositories(const QSet<Repository> &repos, QTreeWidgetItem *rootItem)
{
    rootItem->setFirstColumnSpanned(true);
    for (const Repository &repo : repos)
        rootItem->addChild(new RepositoryItem(repo));
}

// The inverse of insertRepositories(): reads the rows as they stand now, edits included. Being a
// set, the result folds equal repositories under one root into a single entry.
QSet<Repository> SettingsDialog::repositoriesOf(const QTreeWidgetItem *root)
{
    QSet<Repository> result;
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->type() == RepositoryItem::Type)
            result.insert(static_cast<const RepositoryItem *>(root->child(i))->repository());
    }
    return result;
}

// Compares against the core's settings at this moment, not against the snapshot the constructor
// took. The new object gets just the repositories and the proxy data, so the receiver has to merge
// these into its own settings.
void SettingsDialog::accept()
{
    const Settings current = d->core->settings();
    Settings newSettings;
    bool changed = false;

    const QSet<Repository> defaults = repositoriesOf(d->rootItems.at(0));
    newSettings.setDefaultRepositories(defaults);
    changed |= defaults != current.defaultRepositories();

    const QSet<Repository> temporaries = repositoriesOf(d->rootItems.at(1));
    const bool replace = d->useTmpRepositories->isChecked();
    newSettings.setTemporaryRepositories(temporaries, replace);
    changed |= temporaries != current.temporaryRepositories()
        || replace != current.hasReplacementRepos();

    const QSet<Repository> users = repositoriesOf(d->rootItems.at(2));
    newSettings.setUserRepositories(users);
    changed |= users != current.userRepositories();

    Settings::ProxyType type = Settings::NoProxy;
    if (d->systemProxySettings->isChecked())
        type = Settings::SystemProxy;
    else if (d->manualProxySettings->isChecked())
        type = Settings::UserDefinedProxy;
    newSettings.setProxyType(type);
    changed |= type != current.proxyType();

    // The host and port fields count for the manual type alone; otherwise what they hold is
    // neither stored nor compared.
    if (type == Settings::UserDefinedProxy) {
        // Blanks around a typed host name are not part of it.
        const QNetworkProxy ftpProxy(QNetworkProxy::HttpProxy, d->ftpProxy->text().trimmed(),
            quint16(d->ftpProxyPort->value()));
        newSettings.setFtpProxy(ftpProxy);
        changed |= ftpProxy != current.ftpProxy();
        const QNetworkProxy httpProxy(QNetworkProxy::HttpProxy, d->httpProxy->text().trimmed(),
            quint16(d->httpProxyPort->value()));
        newSettings.setHttpProxy(httpProxy);
        changed |= httpProxy != current.httpProxy();
    }

    // Sent before the dialog closes, so a directly connected receiver has the settings by the time
    // exec() returns. TabController relies on that.
    if (changed)
        emit networkSettingsChanged(newSettings);
    QDialog::accept();
}

// Inserts an enabled row at the current position and opens its URL cell. A selected root gets it
// as first child; a selected third child has index 2, so the new row takes 2 and the old one moves
// to 3.
void SettingsDialog::addRepository()
{
    QTreeWidgetItem *current = d->repositoriesView->currentItem();
    if (!current)
        return;
    int index = 0;
    QTreeWidgetItem *parent = current;
    if (!d->rootItems.contains(static_cast<RepositoryItem *>(current))) {
        parent = current->parent();
        index = parent->indexOfChild(current);
    }

    Repository repository;
    repository.setEnabled(true);
    auto *item = new RepositoryItem(repository);
    parent->insertChild(index, item);
    d->repositoriesView->editItem(item, 4);
    d->repositoriesView->scrollToItem(item);
    d->repositoriesView->setCurrentItem(item);

    if (parent == d->rootItems.at(1))
        d->useTmpRepositories->setEnabled(parent->childCount() > 0);
}

// Runs the test on the current repository and waits for its end, so the slot returns only after
// the result has been handled. Roots carry the same item type as repositories and are told apart
// by their pointer alone.
void SettingsDialog::testRepository()
{
    QTreeWidgetItem *current = d->repositoriesView->currentItem();
    if (!current || current->type() != RepositoryItem::Type
        || d->rootItems.contains(static_cast<RepositoryItem *>(current))) {
        return;
    }
    auto *item = static_cast<RepositoryItem *>(current);

    // Keeps the row from being removed, and the dialog from being closed with its buttons, until
    // the question below is answered, as item is used up to that point.
    d->tabWidget->setEnabled(false);
    d->buttonBox->setEnabled(false);

    d->testRepository.setRepository(item->repository());
    d->testRepository.start();
    d->testRepository.waitForFinished();
    item->setRepository(d->testRepository.repository());

    if (d->testRepository.error() > 0) {
        QMessageBox msgBox(this);
        msgBox.setWindowModality(Qt::WindowModal);
        msgBox.setIcon(QMessageBox::Question);
        msgBox.setText(tr("There was an error testing this repository."));
        msgBox.setInformativeText(tr("Do you want to disable the tested repository?"));
        msgBox.setDetailedText(d->testRepository.errorString());
        msgBox.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        msgBox.setDefaultButton(QMessageBox::Yes);
        // Unchecking runs through RepositoryItem::setData(), which disables the repository itself;
        // accept() then finds the change.
        if (msgBox.exec() == QMessageBox::Yes)
            item->setCheckState(1, Qt::Unchecked);
    }

    d->tabWidget->setEnabled(true);
    d->buttonBox->setEnabled(true);
}

// The delegate does not tell the view that its texts changed, so the viewport is repainted by
// hand; otherwise the old dots or passwords would remain until some other repaint.
void SettingsDialog::updatePasswords()
{
    d->showPasswords = !d->showPasswords;
    d->passwordDelegate->showPasswords(d->showPasswords);
    d->showPasswordsButton->setText(d->showPasswords ? tr("Hide Passwords")
                                                     : tr("Show Passwords"));
    d->repositoriesView->viewport()->update();
}

void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *current = d->repositoriesView->currentItem();
    if (!current || d->rootItems.contains(static_cast<RepositoryItem *>(current)))
        return;
    // Read before the deletion, after which current is dangling. Deleting an item also takes it
    // out of its parent, so childCount() below is already the new count.
    QTreeWidgetItem *parent = current->parent();
    delete current;
    if (parent == d->rootItems.at(1) && parent->childCount() == 0) {
        // With the last temporary repository gone there is nothing left to use exclusively: the
        // other roots become usable again and the check box is cleared and locked. setChecked()
        // does not call the slot, hence the flags are set here.
        d->rootItems.at(0)->setFlags(d->rootItems.at(0)->flags() | Qt::ItemIsEnabled);
        d->rootItems.at(2)->setFlags(d->rootItems.at(2)->flags() | Qt::ItemIsEnabled);
        d->useTmpRepositories->setChecked(false);
        d->useTmpRepositories->setEnabled(false);
    }
}

// Qt passes a root's disabled state on to the rows below it. The repositories stay in the tree and
// are still collected by accept().
void SettingsDialog::useTmpRepositoriesOnly(bool use)
{
    for (RepositoryItem *root : { d->rootItems.at(0), d->rootItems.at(2) }) {
        root->setFlags(use ? root->flags() & ~Qt::ItemIsEnabled
                           : root->flags() | Qt::ItemIsEnabled);
    }
}

void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous)
{
    Q_UNUSED(previous)
    if (!current)
        return;
    const bool isRoot = d->rootItems.contains(static_cast<RepositoryItem *>(current));
    d->testRepositoryButton->setEnabled(!isRoot);
    // Default repositories can be switched off but not removed, and the Add button is disabled on
    // them and on their root.
    d->removeRepository->setEnabled(!current->data(0, Qt::UserRole).toBool());
    d->addRepository->setEnabled(current != d->rootItems.at(0)
        && current->parent() != d->rootItems.at(0));
}
