/*
 * Builds a core in updater mode from the program's own content, fetches the remote package tree
 * and prints its root components as XML. Every refusal inside check() is thrown, and its output is
 * written at the very end, so a failed step leaves no partial document behind.
 */
#include "app/updatechecker.h"

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/binaryformatenginehandler.h"
#include "foundation/errors.h"
#include "foundation/singleinstancechecker.h"
#include "operations/init.h"
#include "remote/protocol.h"
#include "gui/dialogcredentialsprompt.h"

#include <QtXml/QDomDocument>

#include <cstdio>

UpdateChecker::UpdateChecker(int &argc, char **argv)
    : VarnixApp<QCoreApplication>(argc, argv)
{
    Varnix::init();
}

int UpdateChecker::check()
{
    using Varnix::Error;
    // The lock has another name than the wizard's, so a check is not refused because a wizard is
    // open. The checker lives until check() returns.
    SingleInstanceChecker checker(AppSupport::lockFilePath(QStringLiteral("vnxupdatecheck.lock")));
    if (checker.isRunning(SingleInstanceChecker::LockFileCondition)
        && checker.isRunning(SingleInstanceChecker::ProcessListCondition)) {
        throw Error(tr("An instance is already checking for updates."));
    }

    AppSupport::ProgramContent content = AppSupport::readProgramContent(binaryFile());
    if (content.marker == Varnix::BinaryContent::InstallerMarker)
        throw Error(tr("Installers cannot check for updates."));
    registerMetaResources(content.registry.collectionByName("QResources"));

    // Nobody can answer a credentials request here.
    Varnix::installCredentialsPrompt(true);
    // The marker is fixed to the updater's, whatever non-installer marker the content carries. The
    // content is declared earlier and so outlives the core.
    Varnix::PackageManagerCore core(Varnix::BinaryContent::UpdaterMarker, content.operations,
        QString(), Varnix::Protocol::defaultAuthorizationKey(), Varnix::Protocol::Production);
    if (!core.reportInstallationState())
        throw Error(core.error());
    // Set before the tree is fetched, so that virtual components can appear in the result too.
    Varnix::PackageManagerCore::setVirtualComponentsVisible(true);
    Varnix::BinaryFormatEngineHandler::instance()->registerCollections(content.registry.collections());

    if (!core.fetchRemotePackagesTree())
        throw Error(core.error());
    const QList<Varnix::Component *> components = core.components(Varnix::PackageManagerCore::Root);
    // Having no updates counts as a failure: main() prints the message on standard error and
    // returns EXIT_FAILURE, so a script can tell by the exit code.
    if (components.isEmpty())
        throw Error(tr("There are currently no updates available."));

    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("updates"));
    document.appendChild(root);
    for (const Varnix::Component *component : components) {
        QDomElement update = document.createElement(QStringLiteral("update"));
        // The values go in as attributes, where the DOM classes escape characters such as "&" and
        // quotes.
        update.setAttribute(QStringLiteral("name"), component->value(QStringLiteral("DisplayName")));
        update.setAttribute(QStringLiteral("version"), component->value(QStringLiteral("Version")));
        update.setAttribute(QStringLiteral("size"), component->value(QStringLiteral("UncompressedSize")));
        root.appendChild(update);
    }
    QByteArray text = document.toByteArray(4);
    if (!text.endsWith('\n'))
        text += '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return 0;
}
