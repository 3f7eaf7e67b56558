#include "components/component.h"
#include "components/component_p.h"

#include "archive/lib7z.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "gui/messageboxhandler.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "remote/remoteclient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

namespace Varnix {

namespace {

const QString InstallerPrefix = QStringLiteral("installer://");

} // namespace

QJSValue Component::callScriptHook(const QString &name, const QJSValueList &arguments) const
{
    // Without a script no hook exists and every default runs.
    if (!d->m_core || d->m_scriptContext.isUndefined())
        return QJSValue();
    return d->m_core->componentScriptEngine()->callScriptMethod(d->m_scriptContext, name,
        arguments);
}

QJSValue Component::scriptContext() const
{
    return d->m_scriptContext;
}

void Component::loadComponentScript()
{
    const QString script = d->m_values.value(QStringLiteral("Script"));
    if (d->m_localTempPath.isEmpty() || script.isEmpty())
        return;
    loadComponentScript(metaFolder(QStringList(script)) + QLatin1Char('/') + script);
}

void Component::loadComponentScript(const QString &fileName)
{
    ScriptEngine *engine = d->m_core->componentScriptEngine();
    // The component reaches the script as an object, never as text: no name
    // can break out of the source or miss in a lookup.
    const QJSValue context = engine->loadInContext(QStringLiteral("Component"), fileName,
        QStringLiteral("var component = arguments[0]; component.name;"),
        QJSValueList() << engine->newQObject(this));
    d->m_scriptContext = context;
    emit loaded();
    languageChanged();
}

void Component::languageChanged()
{
    // Translated again with the next value or sum.
    d->m_toolTip.made = false;
    d->m_sizeText.made = false;
    callScriptHook(QStringLiteral("retranslateUi"));
}

void Component::beginInstallation()
{
    callScriptHook(QStringLiteral("beginInstallation"));
}

void Component::createOperations()
{
    if (!callScriptHook(QStringLiteral("createOperations")).isUndefined()) {
        d->m_operationsCreated = true;
        return;
    }
    const QStringList archiveList = archives();
    for (const QString &archive : archiveList)
        createOperationsForArchive(archive);
    d->m_operationsCreated = true;
}

bool Component::isChecksumBesideItsArchive(const QString &path) const
{
    const QFileInfo info(path);
    return info.suffix() == QLatin1String("sha1")
        && QFileInfo::exists(info.dir().filePath(info.completeBaseName()));
}

void Component::createOperationsForArchive(const QString &archive)
{
    if (isChecksumBesideItsArchive(archive))
        return;
    if (!callScriptHook(QStringLiteral("createOperationsForArchive"),
            QJSValueList() << QJSValue(archive)).isUndefined()) {
        return;
    }

    // A file named as a 7z archive that does not open is one a server cut
    // short or replaced with a page of its own: copied as it stands, it would
    // replace the component's files while the run reported success, so its
    // extraction fails the run with the reason instead.
    const QFileInfo info(archive);
    const bool named7z = info.suffix().compare(QLatin1String("7z"), Qt::CaseInsensitive) == 0
        && info.isFile();
    if (named7z || Lib7z::isSupportedArchiveFile(archive)) {
        if (RzUpdater::UpdateOperation *operation = createOperation(QStringLiteral("Extract"),
                archive, QStringLiteral("@TargetDir@"))) {
            addOperation(operation);
        }
    } else {
        createOperationsForPath(archive);
    }
}

void Component::createOperationsForPath(const QString &path)
{
    if (isChecksumBesideItsArchive(path))
        return;
    if (!callScriptHook(QStringLiteral("createOperationsForPath"), QJSValueList() << QJSValue(path))
            .isUndefined()) {
        return;
    }

    // The part after "installer://<component>" names the place inside the
    // target directory; cleaned, it must stay there.
    const QString remainder = path.mid(InstallerPrefix.length() + d->m_componentName.length());
    const QString cleaned = QDir::cleanPath(remainder);
    if (!remainder.startsWith(QLatin1Char('/')) || cleaned == QLatin1String("/..")
            || cleaned.startsWith(QLatin1String("/../"))) {
        throw Error(tr("Cannot install \"%1\" of component %2: it would be placed outside the "
            "target directory.").arg(QDir::toNativeSeparators(path), d->m_componentName));
    }
    const QString target = QLatin1String("@TargetDir@") + (cleaned == QLatin1String("/")
        ? QString() : cleaned);

    const QFileInfo info(path);
    if (info.isFile()) {
        if (RzUpdater::UpdateOperation *operation = createOperation(QStringLiteral("Copy"),
                info.filePath(), target)) {
            addOperation(operation);
        }
    } else if (info.isDir() && !info.isSymLink()) {
        // A linked folder is not walked: a link to an ancestor would never end.
        // Keeps the window responsive while a large tree is walked.
        QCoreApplication::processEvents();
        addOperation(QStringLiteral("Mkdir"), QStringList(target));
        const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden
            | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString &entry : entries)
            createOperationsForPath(path + QLatin1Char('/') + entry);
    }
}

QList<RzUpdater::UpdateOperation *> Component::operations()
{
    if (d->m_autoCreateOperations && !d->m_operationsCreated) {
        createOperations();

        RzUpdater::UpdateOperationFactory &factory = RzUpdater::UpdateOperationFactory::instance();
        if (!d->m_minimumProgressOperation) {
            d->m_minimumProgressOperation = factory.create(QStringLiteral("MinimumProgress"));
            if (d->m_minimumProgressOperation) {
                d->m_minimumProgressOperation->setValue(QStringLiteral("component"),
                    d->m_componentName);
                d->m_operations.append(d->m_minimumProgressOperation);
            }
        }

        if (!d->m_licenses.isEmpty()) {
            d->m_licenseOperation = factory.create(QStringLiteral("License"));
            if (d->m_licenseOperation) {
                QVariantMap licenses;
                for (const QPair<QString, QString> &license : qAsConst(d->m_licenses))
                    licenses.insert(license.first, license.second);
                d->m_licenseOperation->setValue(QStringLiteral("installer"),
                    QVariant::fromValue(d->m_core));
                d->m_licenseOperation->setValue(QStringLiteral("component"),
                    d->m_componentName);
                d->m_licenseOperation->setValue(QStringLiteral("licenses"), licenses);
                d->m_operations.append(d->m_licenseOperation);
            }
        }
    }
    return d->m_operations;
}

RzUpdater::UpdateOperation *Component::createOperation(const QString &operationName,
    const QStringList &parameters)
{
    RzUpdater::UpdateOperation *operation =
        RzUpdater::UpdateOperationFactory::instance().create(operationName);
    if (!operation) {
        const QString identifier = QStringLiteral("OperationDoesNotExistError");
        const QString text = tr("Error: Operation %1 does not exist").arg(operationName);
        // Ignore drops the operation's work: without a person only a preset
        // for this box (or a script's rejecting every box) may choose. Else
        // the box offers Abort alone, which nobody chose, so the run fails
        // rather than counting as cancelled.
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        const bool unattended = handler->answersWithoutPerson(identifier)
            && !handler->hasAutomaticAnswer(identifier)
            && handler->defaultAction() != MessageBoxHandler::Reject;
        const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
            MessageBoxHandler::bestParentWidget(), identifier, tr("Error"), text,
            unattended ? QMessageBox::Abort : QMessageBox::Abort | QMessageBox::Ignore,
            unattended ? QMessageBox::Abort : QMessageBox::NoButton);
        if (unattended) {
            d->m_operationsCreatedSuccessfully = false;
            if (d->m_operationsCreationError.isEmpty())
                d->m_operationsCreationError = text;
        } else if (answer == QMessageBox::Abort) {
            d->m_operationsCreatedSuccessfully = false;
        }
        return nullptr;
    }

    if (operation->name() == QLatin1String("Delete"))
        operation->setValue(QStringLiteral("performUndo"), false);
    operation->setValue(QStringLiteral("installer"), QVariant::fromValue(d->m_core));
    operation->setArguments(d->m_core ? d->m_core->replaceVariables(parameters) : parameters);
    operation->setValue(QStringLiteral("component"), d->m_componentName);
    return operation;
}

RzUpdater::UpdateOperation *Component::createOperation(const QString &operationName,
    const QString &parameter1, const QString &parameter2, const QString &parameter3,
    const QString &parameter4, const QString &parameter5, const QString &parameter6,
    const QString &parameter7, const QString &parameter8, const QString &parameter9,
    const QString &parameter10)
{
    // A null string is an omitted argument; an empty one is passed on.
    QStringList parameters;
    for (const QString *parameter : { &parameter1, &parameter2, &parameter3, &parameter4,
            &parameter5, &parameter6, &parameter7, &parameter8, &parameter9, &parameter10 }) {
        if (!parameter->isNull())
            parameters.append(*parameter);
    }
    return createOperation(operationName, parameters);
}

void Component::addOperation(RzUpdater::UpdateOperation *operation)
{
    d->m_operations.append(operation);
    if (RemoteClient::instance().isActive())
        operation->setValue(QStringLiteral("admin"), true);
}

void Component::addElevatedOperation(RzUpdater::UpdateOperation *operation)
{
    addOperation(operation);
    operation->setValue(QStringLiteral("admin"), true);
}

// Scripts pass '' as a null string to a QString parameter, so the script
// forms take script values: undefined and null are omitted arguments, every
// other value (the empty text too) is passed on; an array stands for its
// elements, as in the list form.
static QStringList scriptParameters(const QList<const QJSValue *> &values)
{
    QStringList parameters;
    for (const QJSValue *value : values) {
        if (value->isUndefined() || value->isNull())
            continue;
        if (value->isArray()) {
            const int length = value->property(QStringLiteral("length")).toInt();
            for (int i = 0; i < length; ++i)
                parameters.append(value->property(quint32(i)).toString());
        } else {
            parameters.append(value->toString());
        }
    }
    return parameters;
}

bool Component::addOperation(const QString &operation, const QJSValue &parameter1,
    const QJSValue &parameter2, const QJSValue &parameter3, const QJSValue &parameter4,
    const QJSValue &parameter5, const QJSValue &parameter6, const QJSValue &parameter7,
    const QJSValue &parameter8, const QJSValue &parameter9, const QJSValue &parameter10)
{
    return addOperation(operation, scriptParameters({ &parameter1, &parameter2, &parameter3,
        &parameter4, &parameter5, &parameter6, &parameter7, &parameter8, &parameter9,
        &parameter10 }));
}

bool Component::addOperation(const QString &operation, const QStringList &parameters)
{
    RzUpdater::UpdateOperation *created = createOperation(operation, parameters);
    if (!created)
        return false;
    addOperation(created);
    return true;
}

bool Component::addElevatedOperation(const QString &operation, const QJSValue &parameter1,
    const QJSValue &parameter2, const QJSValue &parameter3, const QJSValue &parameter4,
    const QJSValue &parameter5, const QJSValue &parameter6, const QJSValue &parameter7,
    const QJSValue &parameter8, const QJSValue &parameter9, const QJSValue &parameter10)
{
    return addElevatedOperation(operation, scriptParameters({ &parameter1, &parameter2,
        &parameter3, &parameter4, &parameter5, &parameter6, &parameter7, &parameter8,
        &parameter9, &parameter10 }));
}

bool Component::addElevatedOperation(const QString &operation, const QStringList &parameters)
{
    RzUpdater::UpdateOperation *created = createOperation(operation, parameters);
    if (!created)
        return false;
    addElevatedOperation(created);
    return true;
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    d->m_pathsForUninstallation.append(qMakePair(path, wipe));
}

bool Component::validatePage()
{
    if (validatorCallbackName.isEmpty())
        return true;
    return callScriptHook(validatorCallbackName).toBool();
}

} // namespace Varnix
