/*
 * Builds the widgets of a run's page and keeps them up to date. While the timer goes,
 * updateProgress() pulls percentage and label from the ProgressCoordinator singleton and hands the
 * percentage to the taskbar as well; the download status arrives by signal instead. setupUi() has
 * to come before the other methods, since it creates the widgets they use without a null check.
 * Opening and closing the details through the button is reported by showDetailsChanged().
 */
#include "gui/performinstallationform.h"

#include "core/progresscoordinator.h"
#include "gui/lazyplaintextedit.h"
#include "gui/taskbarprogress.h"
#include "gui/wizardnames.h"

#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace Varnix {

namespace {

// Process-wide, as the label text the coordinator hands out is.
QString &lastLabelText()
{
    static QString text;
    return text;
}

// Cuts the text to the label's width at this moment and stores only the cut one, so a later resize
// does not bring the rest back.
void setElidedText(QLabel *label, const QString &text)
{
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width()));
}

} // namespace

PerformInstallationForm::PerformInstallationForm(QObject *parent)
    : QObject(parent)
    , m_taskbar(TaskbarProgress::create(this))
{
    if (m_taskbar)
        m_taskbar->setVisible(true);
}

void PerformInstallationForm::setupUi(QWidget *widget)
{
    auto *baseLayout = new QVBoxLayout(widget);
    baseLayout->setObjectName(QLatin1String(WizardNames::BaseLayout));

    auto *topLayout = new QVBoxLayout;
    topLayout->setObjectName(QLatin1String(WizardNames::TopLayout));
    m_progressBar = new QProgressBar(widget);
    m_progressBar->setRange(1, 100);
    m_progressBar->setObjectName(QLatin1String(WizardNames::ProgressBar));
    topLayout->addWidget(m_progressBar);

    m_progressLabel = new QLabel(widget);
    m_progressLabel->setObjectName(QLatin1String(WizardNames::ProgressLabel));
    // An ignored width hint keeps a long text from widening the page; the layout sets the width
    // the text is then cut to.
    m_progressLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    topLayout->addWidget(m_progressLabel);

    m_downloadStatus = new QLabel(widget);
    m_downloadStatus->setObjectName(QLatin1String(WizardNames::DownloadStatus));
    m_downloadStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    topLayout->addWidget(m_downloadStatus);
    connect(ProgressCoordinator::instance(), &ProgressCoordinator::downloadStatusChanged, this,
        &PerformInstallationForm::onDownloadStatusChanged);

    m_detailsButton = new QPushButton(tr("&Show Details"), widget);
    m_detailsButton->setObjectName(QLatin1String(WizardNames::DetailsButton));
    m_detailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    connect(m_detailsButton, &QPushButton::clicked, this, &PerformInstallationForm::toggleDetails);
    topLayout->addWidget(m_detailsButton);

    auto *bottomLayout = new QVBoxLayout;
    bottomLayout->setObjectName(QLatin1String(WizardNames::BottomLayout));
    bottomLayout->addStretch(0);
    m_detailsBrowser = new LazyPlainTextEdit(widget);
    m_detailsBrowser->setReadOnly(true);
    m_detailsBrowser->setWordWrapMode(QTextOption::NoWrap);
    m_detailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_detailsBrowser->setObjectName(QLatin1String(WizardNames::DetailsBrowser));
    bottomLayout->addWidget(m_detailsBrowser);
    // Index 0 is the stretch added above, index 1 the browser, which gets the room while it is
    // shown.
    bottomLayout->setStretch(1, 10);

    baseLayout->addLayout(topLayout);
    baseLayout->addLayout(bottomLayout);

    m_updateTimer = new QTimer(widget);
    m_updateTimer->setInterval(30);
    connect(m_updateTimer, &QTimer::timeout, this, &PerformInstallationForm::updateProgress);

    // Takes the place of the range set above. QProgressBar drops values outside its range, so 0
    // percent needs a minimum of 0.
    m_progressBar->setRange(0, 100);
}

void PerformInstallationForm::updateProgress()
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    const int progress = coordinator->progressInPercentage();
    m_progressBar->setValue(progress);

    if (m_taskbar) {
        // Tried again on each update until some window is active, as the application may be in the
        // background when the run starts.
        if (!m_taskbar->window()) {
            if (QWidget *active = QApplication::activeWindow())
                m_taskbar->setWindow(active->windowHandle());
        }
        m_taskbar->setValue(progress);
    }

    const QString label = coordinator->labelText();
    if (label == lastLabelText())
        return;
    lastLabelText() = label;
    setElidedText(m_progressLabel, label);
}

void PerformInstallationForm::onDownloadStatusChanged(const QString &status)
{
    setElidedText(m_downloadStatus, status);
}

void PerformInstallationForm::appendProgressDetails(const QString &details)
{
    m_detailsBrowser->append(details);
}

void PerformInstallationForm::clearDetailsBrowser()
{
    m_detailsBrowser->clear();
}

void PerformInstallationForm::toggleDetails()
{
    // isHidden() tells whether the browser itself was hidden, even while the page is not on
    // screen; isVisible() would be false then, whatever the button said.
    const bool show = m_detailsBrowser->isHidden();
    m_detailsButton->setText(show ? tr("&Hide Details") : tr("&Show Details"));
    m_detailsBrowser->setVisible(show);
    emit showDetailsChanged();
}

void PerformInstallationForm::startUpdateProgress()
{
    m_updateTimer->start();
    updateProgress();
}

void PerformInstallationForm::stopUpdateProgress()
{
    // One more update follows once the timer has stopped, since the last tick may have missed the
    // final percentage and label.
    m_updateTimer->stop();
    updateProgress();
}

// Puts the details back to closed without emitting showDetailsChanged(), so a caller that depends
// on that signal has to act itself.
void PerformInstallationForm::enableDetails()
{
    m_detailsButton->setEnabled(true);
    m_detailsButton->setText(tr("&Show Details"));
    m_detailsBrowser->setVisible(false);
}

void PerformInstallationForm::setDetailsButtonEnabled(bool enabled)
{
    m_detailsButton->setEnabled(enabled);
}

// Acts on the button alone; the browser stays open or closed as it was.
void PerformInstallationForm::setDetailsWidgetVisible(bool visible)
{
    m_detailsButton->setVisible(visible);
}

bool PerformInstallationForm::isShowingDetails() const
{
    return !m_detailsBrowser->isHidden();
}

void PerformInstallationForm::scrollDetailsToTheEnd()
{
    m_detailsBrowser->updateCursor(LazyPlainTextEdit::ForceEnd);
}

} // namespace Varnix
