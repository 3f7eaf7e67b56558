/*
 * Shows the outcome of the run and wires the wizard's buttons for ending it. On entering, the page
 * picks the finishing button by mode: Cancel for the updater and package manager, Finish for an
 * installer, none for an uninstaller. It then sets the message and the run box from the core's
 * status and values. The buttons belong to the wizard and outlive the visit, so the connections
 * changed for the maintenance modes are put back when Restart is pressed, and the button texts
 * when the page is left.
 */
#include "gui/finishedpage.h"

#include "core/packagemanagercore.h"
#include "gui/packagemanagergui.h"
#include "gui/wizardnames.h"

#include <QtCore/QDebug>
#include <QtCore/QProcess>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace Varnix {

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QLatin1String(WizardNames::FinishedPage));
    setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));

    m_msgLabel = new QLabel(tr("Click Finish to exit the %1 Wizard.").arg(productName()));
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QLatin1String(WizardNames::MessageLabel));

    m_runItCheckBox = new QCheckBox(this);
    m_runItCheckBox->setObjectName(QLatin1String(WizardNames::RunItCheckBox));
    m_runItCheckBox->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_msgLabel);
    layout->addWidget(m_runItCheckBox);
    layout->addStretch();
    setCommitPage(true);

    // The maintenance tool may be written while this page shows; a write
    // that fails turns the run into a failure.
    connect(core, &PackageManagerCore::statusChanged, this,
        [this](PackageManagerCore::Status status) {
            if (status == PackageManagerCore::Failure && wizard()
                && wizard()->currentPage() == this) {
                showFailure();
            }
        });
}

void FinishedPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    QWizard *w = wizard();
    // The page can be entered again after a restart, perhaps in another mode. The old button must
    // let go of the handler first, or it would still start the program when clicked.
    if (m_commitButton) {
        disconnect(m_commitButton.data(), &QAbstractButton::clicked, this,
            &FinishedPage::handleFinishClicked);
        m_commitButton = nullptr;
    }

    if (core->isUpdater() || core->isPackageManager()) {
        m_commitButton = w->button(QWizard::CancelButton);
        m_commitButton->setEnabled(true);
        m_commitButton->setVisible(true);
        if (auto *gui = qobject_cast<PackageManagerGui *>(w)) {
            connect(m_commitButton.data(), &QAbstractButton::clicked, gui,
                &PackageManagerGui::finishButtonClicked);
        }
        // Direct connections run in the order they were made: the wizard's handler, then the
        // core's, then handleFinishClicked, which is connected further down.
        connect(m_commitButton.data(), &QAbstractButton::clicked, core,
            &PackageManagerCore::finishButtonClicked);
        // Finishing through Cancel is no cancellation.
        disconnect(w, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
        // Commit is the Restart button here. Pressing it means the wizard goes on, so Cancel has
        // to become a real cancel again.
        connect(w->button(QWizard::CommitButton), &QAbstractButton::clicked, this,
            &FinishedPage::cleanupChangedConnects);
        setButtonText(QWizard::CommitButton, tr("Restart"));
        if (PackageManagerGui *g = gui())
            setButtonText(QWizard::CancelButton, g->defaultButtonText(QWizard::FinishButton));
    } else {
        if (core->isInstaller()) {
            m_commitButton = w->button(QWizard::FinishButton);
            if (auto *push = qobject_cast<QPushButton *>(m_commitButton.data()))
                push->setDefault(true);
        }
        w->setOption(QWizard::NoCancelButton, true);
        w->button(QWizard::CancelButton)->setVisible(false);
    }

    if (PackageManagerGui *g = gui())
        g->updateButtonLayout();
    // Still null for an uninstaller, which therefore never gets the handler that starts a program.
    if (m_commitButton) {
        connect(m_commitButton.data(), &QAbstractButton::clicked, this,
            &FinishedPage::handleFinishClicked, Qt::UniqueConnection);
    }

    if (core->status() == PackageManagerCore::Success) {
        const QString finishedText = core->value(QStringLiteral("FinishedText"));
        if (!finishedText.isEmpty())
            m_msgLabel->setText(finishedText);
        // An uninstaller has just removed the program, so it offers no run box even if RunProgram
        // is set.
        if (!core->isUninstaller() && !core->value(QStringLiteral("RunProgram")).isEmpty()) {
            m_runItCheckBox->show();
            // A %1 in the description becomes the product name: with the default text and a
            // product called Demo the box reads "Run Demo now."
            m_runItCheckBox->setText(core->value(QStringLiteral("RunProgramDescription"),
                tr("Run %1 now.")).arg(productName()));
            return;
        }
    } else {
        showFailure();
    }
    // Reached on failure, for an uninstaller, or when no program is named. The box is unchecked as
    // well as hidden, because handleFinishClicked looks at the check mark and not at visibility.
    m_runItCheckBox->hide();
    m_runItCheckBox->setChecked(false);
}

// Serves both entering and a failure reported while the page is showing, so it must also undo a
// run box that a successful entry has put up. Without an error text from the core the message
// keeps its present wording.
void FinishedPage::showFailure()
{
    setColoredTitle(tr("The %1 Wizard failed.").arg(productName()));
    const QString error = packageManagerCore()->error();
    if (!error.isEmpty())
        m_msgLabel->setText(error);
    m_runItCheckBox->hide();
    m_runItCheckBox->setChecked(false);
}

void FinishedPage::leaving()
{
    QWizard *w = wizard();
    w->button(QWizard::CancelButton)->setVisible(false);
    if (PackageManagerGui *g = gui()) {
        g->updateButtonLayout();
        setButtonText(QWizard::CommitButton, g->defaultButtonText(QWizard::CommitButton));
        setButtonText(QWizard::CancelButton, g->defaultButtonText(QWizard::CancelButton));
    }
}

void FinishedPage::handleFinishClicked()
{
    PackageManagerCore *core = packageManagerCore();
    // Variables are replaced at the click, so values changed while the page was showing still
    // count.
    const QString program = core->replaceVariables(core->value(QStringLiteral("RunProgram")));
    const QStringList args = core->replaceVariables(
        core->values(QStringLiteral("RunProgramArguments")));
    if (!m_runItCheckBox->isChecked() || program.isEmpty())
        return;
    qDebug() << "starting" << program << args;
    // Detached, so the program lives on after the wizard exits.
    QProcess::startDetached(program, args);
}

// Reverses what entering did to Cancel in the maintenance modes. Left in place, a later Cancel
// would count as finishing, and a second visit would connect the finish handlers twice.
void FinishedPage::cleanupChangedConnects()
{
    QWizard *w = wizard();
    PackageManagerCore *core = packageManagerCore();
    if (QAbstractButton *cancel = w->button(QWizard::CancelButton)) {
        if (auto *gui = qobject_cast<PackageManagerGui *>(w)) {
            disconnect(cancel, &QAbstractButton::clicked, gui,
                &PackageManagerGui::finishButtonClicked);
        }
        disconnect(cancel, &QAbstractButton::clicked, core,
            &PackageManagerCore::finishButtonClicked);
    }
    connect(w, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    // Removes its own trigger, so that Commit on later pages does not connect the cancel handling
    // again.
    disconnect(w->button(QWizard::CommitButton), &QAbstractButton::clicked, this,
        &FinishedPage::cleanupChangedConnects);
}

} // namespace Varnix
