# The demo's sample: a repository of two components (an application, with
# a component script and a licence, and its examples, which need it) and an
# installer configuration with a control script that clicks through every
# page, each click sent from the callback of the page it is meant for. Sourced by scripts/demo and scripts/grab-pages, with $work (the
# folder to write into), $target (where to install) and $assemble set;
# $click_delay (milliseconds, default 0) lets each page be seen before the
# click that leaves it.

# Two components: the application, and its examples, which need it.
core="$work/packages/demo.app"
mkdir -p "$core/meta" "$core/data/bin"
cat > "$core/package.ini" <<'INI'
[Package]
DisplayName=Demo Application
Description=The demo's application.
Version=1.0.0
Default=true
Script=installscript.qs
Licenses=Demo Licence=license.txt
INI
cat > "$core/meta/license.txt" <<'TXT'
The demo licence: use this sample as you like.
TXT
cat > "$core/meta/installscript.qs" <<'QS'
function Component()
{
}

// The default operations extract the archive; this one also leaves a note.
Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("AppendFile", "@TargetDir@/README.demo",
        "Installed by the demo's component script.\n");
}
QS
printf '#!/bin/sh\necho "Hello from the demo."\n' > "$core/data/bin/hello"
chmod +x "$core/data/bin/hello"

examples="$work/packages/demo.examples"
mkdir -p "$examples/data/examples"
cat > "$examples/package.ini" <<'INI'
[Package]
DisplayName=Demo Examples
Description=Examples for the demo application.
Version=1.0.0
Default=true
Dependencies=demo.app
INI
echo "An example." > "$examples/data/examples/first.txt"

"$assemble" repository "$work/packages" "$work/repository"

mkdir -p "$work/config"
cat > "$work/config/config.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Installer>
    <Name>Demo</Name>
    <Version>1.0.0</Version>
    <Title>Demo Installer</Title>
    <Publisher>The Varnix demo</Publisher>
    <TargetDir>$target</TargetDir>
    <MaintenanceToolName>demotool</MaintenanceToolName>
    <ControlScript>controlscript.qs</ControlScript>
    <RemoteRepositories>
        <Repository><Url>file://$work/repository</Url></Repository>
    </RemoteRepositories>
</Installer>
XML
cat > "$work/config/controlscript.qs" <<QS
// Clicks through every page of the installer.
function Controller()
{
    installer.autoRejectMessageBoxes();
}

Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton, ${click_delay:-0}); }
Controller.prototype.TargetDirectoryPageCallback = function() { gui.clickButton(buttons.NextButton, ${click_delay:-0}); }
Controller.prototype.ComponentSelectionPageCallback = function() { gui.clickButton(buttons.NextButton, ${click_delay:-0}); }
Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    gui.clickButton(buttons.NextButton, ${click_delay:-0});
}
Controller.prototype.StartMenuDirectoryPageCallback = function() { gui.clickButton(buttons.NextButton, ${click_delay:-0}); }
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.NextButton, ${click_delay:-0}); }
// Nothing to click while it installs: the wizard moves on by itself when
// the run ends, and a click sent now would land on the next page.
Controller.prototype.PerformInstallationPageCallback = function() {}
Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton, ${click_delay:-0}); }
QS
