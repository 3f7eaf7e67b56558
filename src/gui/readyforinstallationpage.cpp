/*
 * Shows what is about to happen and lets the user go on only if the components resolve and the
 * disk check finds enough room. entering() first writes the text for the mode into the label, then
 * has the core calculate the components, and at last passes the label's text through
 * DiskSpaceCheck::check(), which may extend it or replace it by an error. Uninstalling skips both
 * the calculation and the disk check.
 */
#include "gui/readyforinstallationpage.h"

#include "core/packagemanagercore.h"
#include "foundation/fileutils.h"
#include "foundation/loggingutils.h"
#include "gui/packagemanagergui.h"
#include "gui/wizardnames.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

namespace Varnix {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Varnix::ReadyForInstallationPage", text);
}

QString size(quint64 bytes)
{
    return formatByteSize(bytes, 2);
}

constexpr quint64 MiB = 1024 * 1024;

} // namespace

// Adds a reserve to the sizes, all in bytes, and compares them with the free space of both
// volumes. message is the text for the good case: warnings and the disk use are added to it, while
// a failed comparison replaces it and clears enough.
DiskSpaceCheck DiskSpaceCheck::check(const RzUpdater::MountedVolume &tempVolume,
    const RzUpdater::MountedVolume &targetVolume, quint64 required, quint64 temporary,
    quint64 localRepository, const QString &message)
{
    DiskSpaceCheck result;
    result.message = message;
    // Two zeros mean that the volume could not be read: the message goes back unchanged and enough
    // is not cleared.
    if (targetVolume.size() == 0 && targetVolume.availableSize() == 0) {
        qDebug().noquote() << QStringLiteral("Could not determine available space on device. "
            "Volume descriptor: %1, Mount path: %2. Continue silently.")
            .arg(targetVolume.volumeDescriptor(), targetVolume.mountPath());
        return result;
    }

    const bool sameVolume = tempVolume == targetVolume;
    if (sameVolume) {
        qDebug().noquote() << "Tmp and install folder are on the same volume. Volume mount point:"
            << targetVolume.mountPath() << "Free space available:"
            << size(targetVolume.availableSize());
    } else {
        qDebug().noquote() << "Tmp is on a different volume than the install folder. Tmp volume "
            "mount point:" << tempVolume.mountPath() << "Free space available:"
            << size(tempVolume.availableSize()) << "Install volume mount point:"
            << targetVolume.mountPath() << "Free space available:"
            << size(targetVolume.availableSize());
    }

    // Kept without reserve and repository, for the sentence about disk use at the end.
    const quint64 reportedRequired = required;
    // The size of the installation picks the reserve for both values: 300 MiB with 40 MiB
    // temporary become 556 and 296, whereas 100 and 40 become 110 and 44.
    if (required >= 256 * MiB) {
        required += 256 * MiB;
        temporary += 256 * MiB;
    } else {
        required = quint64(double(required) * 1.1);
        temporary = quint64(double(temporary) * 1.1);
    }
    // Comes after the reserve, so the repository is counted at its plain size, and for the target
    // volume only.
    required += localRepository;
    qDebug().noquote() << "Installation space required:" << size(required)
        << "Temporary space required:" << size(temporary) << "Local repository size:"
        << size(localRepository);

    // On one volume both needs add up: with 556 and 296 MiB, 852 MiB free is still refused, as an
    // exact fit counts as too little here. The two checks below accept an exact fit and matter
    // when the volumes differ.
    if (sameVolume && targetVolume.availableSize() <= required + temporary) {
        result.enough = false;
        result.message = tr("Not enough disk space to store temporary files and the "
            "installation! Available space: %1, at least required %2.")
            .arg(size(targetVolume.availableSize()), size(required + temporary));
        return result;
    }
    if (targetVolume.availableSize() < required) {
        result.enough = false;
        result.message = tr("Not enough disk space to store all selected components! Available "
            "space: %1, at least required: %2.")
            .arg(size(targetVolume.availableSize()), size(required));
        return result;
    }
    if (tempVolume.availableSize() < temporary) {
        result.enough = false;
        result.message = tr("Not enough disk space to store temporary files! Available space: "
            "%1, at least required: %2.").arg(size(tempVolume.availableSize()), size(temporary));
        return result;
    }

    // Cannot wrap below zero, as anything less than required has returned above. Temporary files
    // are left out of this figure even on a shared volume.
    const quint64 freeAfterwards = targetVolume.availableSize() - required;
    // These are only warnings and leave enough as it is. With 50000 MiB in all, 400 free
    // afterwards is under the 1% mark of 500; with 5000 in all, 80 free is over the mark of 50 but
    // under 100 MiB.
    if (targetVolume.size() / 100 > freeAfterwards) {
        result.message = tr("The volume you selected for installation seems to have sufficient "
            "space for installation, but there will be less than 1% of the volume's space "
            "available afterwards. %1").arg(result.message);
    } else if (freeAfterwards < 100 * MiB) {
        result.message = tr("The volume you selected for installation seems to have sufficient "
            "space for installation, but there will be less than 100 MB available afterwards. "
            "%1").arg(result.message);
    }
    // Both texts go through one arg() call, so a percent sign with a digit inside the message is
    // not taken for a place marker.
    result.message = QStringLiteral("%1 %2").arg(result.message,
        tr("Installation will use %1 of disk space.").arg(size(reportedRequired)));
    return result;
}

ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QLatin1String(WizardNames::ReadyForInstallationPage));
    setCommitPage(true);

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QLatin1String(WizardNames::MessageLabel));
    m_msgLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    m_taskDetailsBrowser = new QTextBrowser(this);
    m_taskDetailsBrowser->setReadOnly(true);
    m_taskDetailsBrowser->setObjectName(QLatin1String(WizardNames::TaskDetailsBrowser));
    m_taskDetailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_taskDetailsBrowser->setVisible(false);

    auto *baseLayout = new QVBoxLayout(this);
    baseLayout->setObjectName(QLatin1String(WizardNames::BaseLayout));
    auto *topLayout = new QVBoxLayout;
    topLayout->setObjectName(QLatin1String(WizardNames::TopLayout));
    topLayout->addWidget(m_msgLabel);
    baseLayout->addLayout(topLayout);
    auto *bottomLayout = new QVBoxLayout;
    bottomLayout->setObjectName(QLatin1String(WizardNames::BottomLayout));
    bottomLayout->addWidget(m_taskDetailsBrowser);
    bottomLayout->setStretch(0, 10);
    baseLayout->addLayout(bottomLayout);
}

void ReadyForInstallationPage::entering()
{
    setComplete(false);
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller()) {
        m_taskDetailsBrowser->setVisible(false);
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Ready to Uninstall"));
        // The label reads this as rich text because of the tags, so name and folder are escaped; a
        // "<" in them could otherwise start a tag.
        m_msgLabel->setText(tr("Setup is now ready to begin removing %1 from your computer.<br>"
            "<font color=\"red\">The program directory %2 will be deleted completely</font>, "
            "including all content in that directory!")
            .arg(productName().toHtmlEscaped(), QDir::toNativeSeparators(QDir(core->value(
                QStringLiteral("TargetDir"))).absolutePath()).toHtmlEscaped()));
        setComplete(true);
        return;
    }

    if (core->isUpdater() || core->isPackageManager()) {
        setButtonText(QWizard::CommitButton, tr("U&pdate"));
        setColoredTitle(tr("Ready to Update Packages"));
        m_msgLabel->setText(tr("Setup is now ready to begin updating your installation."));
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Ready to Install"));
        m_msgLabel->setText(tr("Setup is now ready to begin installing %1 on your computer.")
            .arg(productName().toHtmlEscaped()));
    }

    QString summary;
    const bool resolved = core->calculateComponents(&summary);
    m_taskDetailsBrowser->setHtml(summary);
    // A failed calculation always brings up the summary; verbose mode shows it on success too.
    m_taskDetailsBrowser->setVisible(!resolved || isVerboseMode());
    setComplete(resolved);

    const RzUpdater::MountedVolume tempVolume = RzUpdater::MountedVolume::fromPath(
        QDir::tempPath());
    const RzUpdater::MountedVolume targetVolume = RzUpdater::MountedVolume::fromPath(
        core->value(QStringLiteral("TargetDir")));
    quint64 localRepository = 0;
    // An installer that makes a local repository from its own binary needs room for that as well,
    // so the size of the running program is counted.
    if (PackageManagerCore::createLocalRepositoryFromBinary() && core->isInstaller())
        localRepository = quint64(QFileInfo(QCoreApplication::applicationFilePath()).size());
    const DiskSpaceCheck space = DiskSpaceCheck::check(tempVolume, targetVolume,
        core->requiredDiskSpace(), core->requiredTemporaryDiskSpace(), localRepository,
        m_msgLabel->text());
    m_msgLabel->setText(space.message);
    // Can only take completeness away: setting it to space.enough would let a page through whose
    // components did not resolve.
    if (!space.enough)
        setComplete(false);
}

// The commit button is shared with other pages, so the text from entering() must not remain on it.
void ReadyForInstallationPage::leaving()
{
    if (PackageManagerGui *g = gui())
        setButtonText(QWizard::CommitButton, g->defaultButtonText(QWizard::CommitButton));
}

} // namespace Varnix
