/*
 * Two wizard pages that ask for a folder and store the answer as a core value when the page is
 * left. On the first, every edit makes the wizard ask isComplete() again, which shows the path
 * policy's warning and holds Next while there is one; validatePage() then looks at the disk and
 * may refuse the folder or ask about it. On the second, the list of existing start menu folders
 * only fills the line edit, whose text is what counts.
 */
#include "gui/targetdirectorypage.h"

#include "config/settings.h"
#include "core/packagemanagercore.h"
#include "gui/messageboxhandler.h"
#include "gui/pathpolicy.h"
#include "gui/wizardnames.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace Varnix {

// The policy is built from the core's settings as they are at construction; later changes to them
// need setPathPolicy().
TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_policy(PathPolicy::create(PathRules::fromSettings(core->settings())))
{
    setObjectName(QLatin1String(WizardNames::TargetDirectoryPage));
    setColoredTitle(tr("Installation Folder"));
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    auto *layout = new QVBoxLayout(this);
    auto *msgLabel = new QLabel(tr("Please specify the folder where %1 will be installed.")
        .arg(productName()));
    msgLabel->setWordWrap(true);
    msgLabel->setObjectName(QLatin1String(WizardNames::MessageLabel));
    layout->addWidget(msgLabel);

    auto *hlayout = new QHBoxLayout;
    m_lineEdit = new QLineEdit;
    m_lineEdit->setObjectName(QLatin1String(WizardNames::TargetDirectoryLineEdit));
    connect(m_lineEdit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    hlayout->addWidget(m_lineEdit);

    auto *browseButton = new QPushButton(this);
    browseButton->setObjectName(QLatin1String(WizardNames::BrowseDirectoryButton));
    browseButton->setText(tr("B&rowse..."));
    browseButton->setShortcut(QKeySequence(tr("Alt+R", "browse file system to choose a file")));
    connect(browseButton, &QPushButton::clicked, this, &TargetDirectoryPage::dirRequested);
    hlayout->addWidget(browseButton);
    layout->addLayout(hlayout);

    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::red);
    m_warningLabel = new QLabel;
    m_warningLabel->setPalette(palette);
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setObjectName(QLatin1String(WizardNames::WarningLabel));
    layout->addWidget(m_warningLabel);
    layout->addStretch();
}

TargetDirectoryPage::~TargetDirectoryPage() = default;

QString TargetDirectoryPage::targetDir() const
{
    return m_lineEdit->text().trimmed();
}

void TargetDirectoryPage::setTargetDir(const QString &dirName)
{
    m_lineEdit->setText(dirName);
}

// The text in the line edit is judged anew under the new rules. The policy must not be null, as
// targetDirWarning() uses it unchecked.
void TargetDirectoryPage::setPathPolicy(std::unique_ptr<PathPolicy> policy)
{
    m_policy = std::move(policy);
    emit completeChanged();
}

void TargetDirectoryPage::initializePage()
{
    // Trimmed as the page reads it back: blanks around a value given on the
    // command line would make it relative to the working folder.
    QString targetDir = packageManagerCore()->value(QStringLiteral("TargetDir")).trimmed();
    if (targetDir.isEmpty()) {
        QString home = QDir::homePath();
        QString name = productName();
        // Where spaces are not allowed, a home of /home/my user and the product My App give
        // /MyApp: the home folder is dropped for the root and the name loses its blank.
        if (!packageManagerCore()->settings().allowSpaceInPath()) {
            if (home.contains(QLatin1Char(' ')))
                home = QDir::rootPath();
            name.remove(QLatin1Char(' '));
        }
        targetDir = QDir(home).absoluteFilePath(name);
    }
    // Resolves a relative value against the working folder, so the field starts with an absolute
    // path.
    m_lineEdit->setText(QDir::toNativeSeparators(QDir(targetDir).absolutePath()));
    PackageManagerPage::initializePage();
}

QString TargetDirectoryPage::targetDirWarning() const
{
    return m_policy->warning(targetDir());
}

// Also refreshes the warning label, despite being const: the label's text is what decides, so the
// shown warning and the Next button cannot disagree.
bool TargetDirectoryPage::isComplete() const
{
    m_warningLabel->setText(targetDirWarning());
    return m_warningLabel->text().isEmpty();
}

namespace {

// Hidden entries count: a folder holding only dot files is not empty, and
// uninstallation would wipe them with the rest.
bool isEmptyFolder(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

// Lets the page go without a question unless RemoveTargetDir is set or the folder holds a
// maintenance tool. After that a file or link is refused, a missing or empty folder is accepted,
// and other folders need a Yes.
bool TargetDirectoryPage::validatePage()
{
    if (!isVisible())
        return true;

    const QString dir = targetDir();
    const QFileInfo info(dir);
    const Settings settings = packageManagerCore()->settings();
    // An existing maintenance tool means another installation's records
    // would be replaced; that warrants the question whatever the removal
    // setting says.
    const bool holdsMaintenanceTool = info.isDir()
        && QFileInfo::exists(QDir(dir).filePath(settings.maintenanceToolName()));
    const QString removeTargetDir = packageManagerCore()->value(QStringLiteral("RemoveTargetDir"));
    // As a string in a QVariant, an empty value, 0 and false count as false; other texts count as
    // true.
    if (!holdsMaintenanceTool && !QVariant(removeTargetDir).toBool())
        return true;

    // isDir() follows links, so a link to a folder needs the separate isSymLink() test to be
    // refused.
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        MessageBoxHandler::critical(MessageBoxHandler::bestParentWidget(),
            QStringLiteral("WrongTargetDirectory"), tr("Error"),
            tr("You have selected an existing file or symlink, please choose a different target "
               "for installation."), QMessageBox::Ok);
        return false;
    }
    if (!info.exists() || isEmptyFolder(dir))
        return true;

    QString text = tr("You have selected an existing, non-empty folder for installation.\n"
        "Note that it will be completely wiped on uninstallation of this application.\n"
        "It is not advisable to install into this folder as installation might fail.\n"
        "Do you want to continue?");
    if (holdsMaintenanceTool) {
        text = tr("The folder you selected holds an existing installation; its records will be "
            "replaced and it cannot be maintained afterwards.\n") + text;
    }
    return MessageBoxHandler::question(MessageBoxHandler::bestParentWidget(),
        QStringLiteral("OverwriteTargetDirectory"), tr("Warning"), text,
        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TargetDirectoryPage::entering()
{
    // Making Next the default button lets Enter move on from the line edit.
    if (QPushButton *next = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)))
        next->setDefault(true);
}

void TargetDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("TargetDir"), targetDir());
}

void TargetDirectoryPage::dirRequested()
{
    const QString newDirName = QFileDialog::getExistingDirectory(this,
        tr("Select Installation Folder"), targetDir());
    // A cancelled dialog returns an empty string, which must not wipe the field.
    if (newDirName.isEmpty() || newDirName == targetDir())
        return;
    m_lineEdit->setText(QDir::toNativeSeparators(newDirName));
}

// -- StartMenuDirectoryPage

StartMenuDirectoryPage::StartMenuDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QLatin1String(WizardNames::StartMenuDirectoryPage));
    setColoredTitle(tr("Start Menu shortcuts"));
    setColoredSubTitle(tr("Select the Start Menu in which you would like to create the "
        "program's shortcuts. You can also enter a name to create a new folder."));
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    const bool allUsers = core->value(QStringLiteral("AllUsers")) == QLatin1String("true");
    // Chosen once here and used as the base when the page is left. Only the exact text true in
    // AllUsers picks the shared path.
    m_startMenuPath = core->value(allUsers ? QStringLiteral("AllUsersStartMenuProgramsPath")
                                           : QStringLiteral("UserStartMenuProgramsPath"));
    QString startMenuDir = core->value(QStringLiteral("StartMenuDir"));
    if (startMenuDir.isEmpty())
        startMenuDir = productName();

    m_lineEdit = new QLineEdit;
    m_lineEdit->setText(startMenuDir);
    m_lineEdit->setObjectName(QLatin1String(WizardNames::StartMenuPathLineEdit));

    m_listWidget = new QListWidget(this);
    QStringList names;
    const auto addFolders = [&names](const QString &path) {
        // QDir takes an empty path for the working folder, whose folders would then end up in the
        // list.
        if (path.isEmpty())
            return;
        names += QDir(path).entryList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    };
    addFolders(core->value(QStringLiteral("UserStartMenuProgramsPath")));
    if (allUsers)
        addFolders(core->value(QStringLiteral("AllUsersStartMenuProgramsPath")));
    // For all users both places are listed, and a folder found in both appears once.
    names.removeDuplicates();
    m_listWidget->addItems(names);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_listWidget);

    connect(m_listWidget, &QListWidget::currentItemChanged, this,
        &StartMenuDirectoryPage::currentItemChanged);
}

QString StartMenuDirectoryPage::startMenuDir() const
{
    return m_lineEdit->text().trimmed();
}

void StartMenuDirectoryPage::setStartMenuDir(const QString &startMenuDir)
{
    m_lineEdit->setText(startMenuDir.trimmed());
}

// The value stored is the full path, not the name in the field: My App under a base of P becomes
// P, a separator and My App.
void StartMenuDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("StartMenuDir"),
        m_startMenuPath + QDir::separator() + startMenuDir());
}

void StartMenuDirectoryPage::currentItemChanged(QListWidgetItem *current)
{
    // The item is null when the list loses its current entry; the typed text then stays.
    if (current)
        setStartMenuDir(current->data(Qt::DisplayRole).toString());
}

} // namespace Varnix
