#ifndef VARNIX_WIZARDNAMES_H
#define VARNIX_WIZARDNAMES_H

#include <QtCore/QString>

// Object names of the wizard's pages and widgets. Control and component
// scripts reach them by these names (and call <page name>Callback on each
// page change), so they are a public interface: never rename one.
namespace Varnix {
namespace WizardNames {

// Pages
constexpr char IntroductionPage[] = "IntroductionPage";
constexpr char TargetDirectoryPage[] = "TargetDirectoryPage";
constexpr char ComponentSelectionPage[] = "ComponentSelectionPage";
constexpr char LicenseAgreementPage[] = "LicenseAgreementPage";
constexpr char StartMenuDirectoryPage[] = "StartMenuDirectoryPage";
constexpr char ReadyForInstallationPage[] = "ReadyForInstallationPage";
constexpr char PerformInstallationPage[] = "PerformInstallationPage";
constexpr char FinishedPage[] = "FinishedPage";
constexpr char RestartPage[] = "RestartPage";
// A component's form becomes the page DynamicPagePrefix + its object name.
constexpr char DynamicPagePrefix[] = "Dynamic";
constexpr char CallbackSuffix[] = "Callback";

// Shared by several pages
constexpr char MessageLabel[] = "MessageLabel";

// Introduction page
constexpr char InformationLabel[] = "InformationLabel";
constexpr char InformationProgressBar[] = "InformationProgressBar";
constexpr char ErrorLabel[] = "ErrorLabel";
constexpr char PackageManagerRadioButton[] = "PackageManagerRadioButton";
constexpr char UpdaterRadioButton[] = "UpdaterRadioButton";
constexpr char UninstallerRadioButton[] = "UninstallerRadioButton";

// Component selection page
constexpr char ComponentsTreeView[] = "ComponentsTreeView";
constexpr char ComponentSizeLabel[] = "ComponentSizeLabel";
constexpr char ComponentDescriptionLabel[] = "ComponentDescriptionLabel";
constexpr char SelectAllComponentsButton[] = "SelectAllComponentsButton";
constexpr char DeselectAllComponentsButton[] = "DeselectAllComponentsButton";
constexpr char SelectDefaultComponentsButton[] = "SelectDefaultComponentsButton";
constexpr char ResetComponentsButton[] = "ResetComponentsButton";

// Licence page
constexpr char LicenseListWidget[] = "LicenseListWidget";
constexpr char LicenseTextBrowser[] = "LicenseTextBrowser";
constexpr char AcceptLicenseRadioButton[] = "AcceptLicenseRadioButton";
constexpr char AcceptLicenseLabel[] = "AcceptLicenseLabel";
constexpr char RejectLicenseRadioButton[] = "RejectLicenseRadioButton";
constexpr char RejectLicenseLabel[] = "RejectLicenseLabel";

// Target directory and start-menu pages
constexpr char TargetDirectoryLineEdit[] = "TargetDirectoryLineEdit";
constexpr char BrowseDirectoryButton[] = "BrowseDirectoryButton";
constexpr char WarningLabel[] = "WarningLabel";
constexpr char StartMenuPathLineEdit[] = "StartMenuPathLineEdit";

// Ready, perform and finished pages
constexpr char TaskDetailsBrowser[] = "TaskDetailsBrowser";
constexpr char TopLayout[] = "TopLayout";
constexpr char BottomLayout[] = "BottomLayout";
constexpr char BaseLayout[] = "BaseLayout";
constexpr char ProgressBar[] = "ProgressBar";
constexpr char ProgressLabel[] = "ProgressLabel";
constexpr char DownloadStatus[] = "DownloadStatus";
constexpr char DetailsButton[] = "DetailsButton";
constexpr char DetailsBrowser[] = "DetailsBrowser";
constexpr char RunItCheckBox[] = "RunItCheckBox";

inline QString callbackName(const QString &pageObjectName)
{
    return pageObjectName + QLatin1String(CallbackSuffix);
}

} // namespace WizardNames
} // namespace Varnix

#endif // VARNIX_WIZARDNAMES_H
