/*
 * Builds the wizard page that gathers licence names and texts from the components to be installed
 * and stays incomplete until the accept button is checked. Each entering() refills the list from
 * the core, and making a list item current puts the text stored in it into the browser. Toggling
 * either radio button signals completeChanged, upon which the wizard asks isComplete() again.
 * Consent lasts from one visit to the next while the gathered names and texts stay the same.
 */
#include "gui/licenseagreementpage.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "gui/wizardnames.h"

#include <QtCore/QEvent>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

namespace Varnix {

// The button is the parent as well as the target, so the filter is deleted with it and m_button
// stays valid for the filter's whole life.
LicenseAgreementPage::ClickForwarder::ClickForwarder(QRadioButton *button)
    : QObject(button)
    , m_button(button)
{
}

bool LicenseAgreementPage::ClickForwarder::eventFilter(QObject *object, QEvent *event)
{
    // Acts on the release of whichever mouse button and consumes that event, so the label does not
    // see it; other events pass on. click() does nothing while the radio button is disabled.
    if (event->type() == QEvent::MouseButtonRelease) {
        m_button->click();
        return true;
    }
    return QObject::eventFilter(object, event);
}

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String(WizardNames::LicenseAgreementPage));
    setColoredTitle(tr("License Agreement"));

    m_licenseListWidget = new QListWidget(this);
    m_licenseListWidget->setObjectName(QLatin1String(WizardNames::LicenseListWidget));
    m_licenseListWidget->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    connect(m_licenseListWidget, &QListWidget::currentItemChanged, this,
        &LicenseAgreementPage::currentItemChanged);

    m_textBrowser = new QTextBrowser(this);
    m_textBrowser->setReadOnly(true);
    // Every link goes through openLicenseUrl, which decides what may open.
    m_textBrowser->setOpenLinks(false);
    m_textBrowser->setOpenExternalLinks(false);
    m_textBrowser->setObjectName(QLatin1String(WizardNames::LicenseTextBrowser));
    m_textBrowser->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    connect(m_textBrowser, &QTextBrowser::anchorClicked, this,
        &LicenseAgreementPage::openLicenseUrl);

    auto *licenseRow = new QHBoxLayout;
    licenseRow->addWidget(m_licenseListWidget);
    licenseRow->addWidget(m_textBrowser);

    // Both radio buttons have this page as parent, which makes them exclusive: checking one
    // unchecks the other. Reject starts checked, so the page opens incomplete.
    m_acceptRadioButton = new QRadioButton(this);
    m_acceptRadioButton->setShortcut(QKeySequence(tr("Alt+A", "agree license")));
    m_acceptRadioButton->setObjectName(QLatin1String(WizardNames::AcceptLicenseRadioButton));
    m_acceptLabel = new QLabel(this);
    m_acceptLabel->setWordWrap(true);
    m_acceptLabel->setObjectName(QLatin1String(WizardNames::AcceptLicenseLabel));
    m_acceptLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_acceptLabel->installEventFilter(new ClickForwarder(m_acceptRadioButton));

    m_rejectRadioButton = new QRadioButton(this);
    m_rejectRadioButton->setShortcut(QKeySequence(tr("Alt+D", "do not agree license")));
    m_rejectRadioButton->setObjectName(QLatin1String(WizardNames::RejectLicenseRadioButton));
    m_rejectRadioButton->setChecked(true);
    m_rejectLabel = new QLabel(this);
    m_rejectLabel->setWordWrap(true);
    m_rejectLabel->setObjectName(QLatin1String(WizardNames::RejectLicenseLabel));
    m_rejectLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_rejectLabel->installEventFilter(new ClickForwarder(m_rejectRadioButton));

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->addWidget(m_acceptRadioButton, 0, 0);
    grid->addWidget(m_acceptLabel, 0, 1);
    grid->addWidget(m_rejectRadioButton, 1, 0);
    grid->addWidget(m_rejectLabel, 1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(licenseRow);
    layout->addLayout(grid);

    connect(m_acceptRadioButton, &QRadioButton::toggled, this,
        &LicenseAgreementPage::completeChanged);
    connect(m_rejectRadioButton, &QRadioButton::toggled, this,
        &LicenseAgreementPage::completeChanged);
}

bool LicenseAgreementPage::isComplete() const
{
    return m_acceptRadioButton->isChecked();
}

bool LicenseAgreementPage::isOpenableLicenseUrl(const QUrl &url)
{
    // This is a list of what is allowed: a relative link has an empty scheme and is refused, as is
    // a file URL, while a mailto link passes.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("mailto"));
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    if (isOpenableLicenseUrl(url))
        QDesktopServices::openUrl(url);
}

void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    // Having no current item, as after the list is emptied, leaves the old text standing;
    // entering() therefore blanks the browser itself.
    if (current)
        m_textBrowser->setText(current->data(Qt::UserRole).toString());
}

void LicenseAgreementPage::addLicenseItem(const QString &name, const QString &text)
{
    // Constructing the item with the list as parent appends it and hands it over to the list,
    // which deletes it in clear().
    auto *item = new QListWidgetItem(name, m_licenseListWidget);
    item->setData(Qt::UserRole, text);
}

void LicenseAgreementPage::entering()
{
    m_licenseListWidget->clear();
    m_textBrowser->setText(QString());
    m_licenseListWidget->setVisible(false);

    PackageManagerCore *core = packageManagerCore();
    // Calculated anew on each visit, since the selection may differ from the last one, and before
    // the ordered list is read.
    core->calculateComponentsToInstall();
    QStringList shown;
    for (const Component *component : core->orderedComponentsToInstall()) {
        const QHash<QString, QPair<QString, QString>> licenses = component->licenses();
        for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
            addLicenseItem(it.key(), it.value().second);
            // Name and text go in as neighbours, so licences A and B give four entries. The
            // comparison below also heeds their order: the same licences in another order ask
            // again.
            shown << it.key() << it.value().second;
        }
    }
    // Consent given to other licences is no consent to these.
    if (shown != m_shownLicenses) {
        m_shownLicenses = shown;
        m_rejectRadioButton->setChecked(true);
    }

    const int count = m_licenseListWidget->count();
    if (count > 0) {
        m_licenseListWidget->setVisible(count > 1);
        // Making the first item current fires currentItemChanged(), which fills the browser;
        // adding the items does not do that.
        m_licenseListWidget->setCurrentItem(m_licenseListWidget->item(0));
    }

    // Zero licences also take the plural wording, with the list hidden and the browser blank.
    if (count == 1) {
        setColoredSubTitle(tr("Please read the following license agreement. You must accept the "
            "terms contained in this agreement before continuing with the installation."));
        m_acceptLabel->setText(tr("I accept the license."));
        m_rejectLabel->setText(tr("I do not accept the license."));
    } else {
        setColoredSubTitle(tr("Please read the following license agreements. You must accept "
            "the terms contained in these agreements before continuing with the installation."));
        m_acceptLabel->setText(tr("I accept the licenses."));
        m_rejectLabel->setText(tr("I do not accept the licenses."));
    }
}

} // namespace Varnix
