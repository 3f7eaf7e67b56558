#include "components/scriptengine.h"

#include "components/component.h"
#include "components/scriptproxies.h"
#include "components/systeminfo.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "gui/messageboxhandler.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMetaEnum>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtCore/QUuid>
#include <QtQml/QJSEngine>
#include <QtQml/QQmlEngine>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWizard>

namespace Varnix {

namespace {

const char ContextIdProperty[] = "Uuid";

QString unknownIfEmpty(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("Unknown error.") : text;
}

// The error's text as the engine gives it, with the line the engine recorded:
// the text of an Error value does not name it, and authors need it.
QString errorText(const QJSValue &error)
{
    const QString text = error.toString();
    if (!error.isError() || text.isEmpty())
        return unknownIfEmpty(text);
    const int line = error.property(QStringLiteral("lineNumber")).toInt();
    if (line <= 0)
        return text;
    return QStringLiteral("%1 at line %2").arg(text).arg(line);
}

// Inside the loader's closure an unbalanced brace or parenthesis pairs with
// the closure's own, so the engine reports a place after the file's end. The
// file parsed on its own, in an engine of its own (nothing of it may reach
// the real one) and stopped before its first statement, names the place in
// the file. A file that parses on its own, or fails only for a top-level
// return, which the closure allows, keeps the closure's error.
QJSValue syntaxErrorInFile(const QString &text, const QString &fileName)
{
    QJSEngine scratch;
    const QJSValue error = scratch.evaluate(QLatin1String("throw 0;") + text, fileName, 1);
    if (!error.isError() || error.property(QStringLiteral("name")).toString()
            != QLatin1String("SyntaxError")
            || error.toString().contains(QLatin1String("Return statement"))) {
        return QJSValue();
    }
    return QJSValue(QStringLiteral("%1 at line %2").arg(error.toString())
        .arg(error.property(QStringLiteral("lineNumber")).toInt()));
}

} // namespace

class ScriptEnginePrivate
{
public:
    explicit ScriptEnginePrivate(ScriptEngine *engine) : m_guiProxy(engine, engine) {}

    // Calls function with this as self through the trampoline: in Qt 5 a
    // thrown value comes back from QJSValue::call like a returned one, so a
    // thrown string would read as a result.
    bool call(const QJSValue &function, const QJSValue &self, const QJSValueList &arguments,
        QJSValue *result);
    void defineConstant(QJSValue object, const QString &name, const QJSValue &value);
    void prepare(QJSValue &wrapper, QObject *object);

    QJSEngine m_engine;
    QJSValue m_trampoline;
    QJSValue m_defineConstant;
    QJSValue m_findChild;
    QJSValue m_findChildren;
    // Context id -> names of the functions running on it, innermost last.
    QHash<QString, QStringList> m_callStacks;
    GuiProxy m_guiProxy;
    // The objects behind the globals; owned here so that no garbage
    // collection deletes them while a script still holds a function of one.
    std::unique_ptr<QObject> m_installerStandIn;
};

bool ScriptEnginePrivate::call(const QJSValue &function, const QJSValue &self,
    const QJSValueList &arguments, QJSValue *result)
{
    QJSValue args = m_engine.newArray(uint(arguments.size()));
    for (int i = 0; i < arguments.size(); ++i)
        args.setProperty(quint32(i), arguments.at(i));
    const QJSValue outcome = m_trampoline.call({function, self, args});
    if (outcome.isError()) { // the trampoline itself could not run
        *result = outcome;
        return false;
    }
    const bool ok = outcome.property(QStringLiteral("ok")).toBool();
    *result = outcome.property(ok ? QStringLiteral("value") : QStringLiteral("error"));
    return ok && !result->isError();
}

void ScriptEnginePrivate::defineConstant(QJSValue object, const QString &name,
    const QJSValue &value)
{
    m_defineConstant.call({object, QJSValue(name), value});
}

void ScriptEnginePrivate::prepare(QJSValue &wrapper, QObject *object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    wrapper.setProperty(QStringLiteral("findChild"), m_findChild);
    wrapper.setProperty(QStringLiteral("findChildren"), m_findChildren);

    const QMetaObject *meta = object->metaObject();
    const QObjectList children = object->children();
    for (QObject *child : children) {
        const QString name = child->objectName();
        if (name.isEmpty())
            continue;
        const QByteArray name8 = name.toUtf8();
        bool taken = meta->indexOfProperty(name8.constData()) >= 0
            || name == QLatin1String("findChild") || name == QLatin1String("findChildren");
        for (int i = 0; !taken && i < meta->methodCount(); ++i)
            taken = meta->method(i).name() == name8;
        if (taken) {
            // Setting it would write the parent's own property or method.
            qWarning().noquote() << "Child object" << name << "of" << object->objectName()
                                 << "is not reachable from scripts: its name is a property"
                                    " of its parent.";
            continue;
        }
        QJSValue childWrapper = m_engine.newQObject(child);
        prepare(childWrapper, child);
        wrapper.setProperty(name, childWrapper);
    }
}

ScriptEngine::ScriptEngine(PackageManagerCore *core)
    : QObject(core)
    , d(new ScriptEnginePrivate(this))
{
    // Scripts pass these through invokables and signals.
    qRegisterMetaType<Varnix::Component *>("Varnix::Component*");
    qRegisterMetaType<QList<Varnix::Component *>>("QList<Varnix::Component*>");
    qRegisterMetaType<QWidget *>("QWidget*");
    qRegisterMetaType<Varnix::PackageManagerCore::WizardPage>(
        "Varnix::PackageManagerCore::WizardPage");

    QJSEngine &engine = d->m_engine;
    d->m_trampoline = engine.evaluate(QStringLiteral(
        "(function(f, self, args) {"
        "    try { return { ok: true, value: f.apply(self, args) }; }"
        "    catch (e) { return { ok: false, error: e }; }"
        "})"));
    d->m_defineConstant = engine.evaluate(QStringLiteral(
        "(function(object, name, value) {"
        "    Object.defineProperty(object, name,"
        "        { value: value, writable: false, enumerable: true, configurable: false });"
        "})"));

    QJSValue global = engine.globalObject();
    // Globals that a script cannot replace, so that one script assigning
    // `installer = null` does not break the scripts loaded after it.
    QStringList constants;
    const auto setGlobal = [&](const QString &name, const QJSValue &value) {
        global.setProperty(name, value);
        constants.append(name);
    };

    setGlobal(QStringLiteral("console"), engine.newQObject(new ConsoleProxy(this)));
    setGlobal(QStringLiteral("QFileDialog"), engine.newQObject(new QFileDialogProxy(this)));
    const QJSValue installerProxy = engine.newQObject(new InstallerProxy(this, core, this));
    setGlobal(QStringLiteral("InstallerProxy"), installerProxy);
    setGlobal(QStringLiteral("print"),
        engine.newQObject(new ConsoleProxy(this)).property(QStringLiteral("log")));

    engine.installExtensions(QJSEngine::TranslationExtension);
    for (const char *name : {"qsTr", "qsTranslate", "qsTrId", "QT_TR_NOOP",
             "QT_TRANSLATE_NOOP", "QT_TRID_NOOP"}) {
        constants.append(QString::fromLatin1(name));
    }

    setGlobal(QStringLiteral("systemInfo"), engine.newQObject(new SystemInfo(this)));

    QJSValue varnix = engine.newObject();
    const std::pair<const char *, int> varnixValues[] = {
        {"Introduction", PackageManagerCore::Introduction},
        {"LicenseCheck", PackageManagerCore::LicenseCheck},
        {"TargetDirectory", PackageManagerCore::TargetDirectory},
        {"ComponentSelection", PackageManagerCore::ComponentSelection},
        {"StartMenuSelection", PackageManagerCore::StartMenuSelection},
        {"ReadyForInstallation", PackageManagerCore::ReadyForInstallation},
        {"PerformInstallation", PackageManagerCore::PerformInstallation},
        {"InstallationFinished", PackageManagerCore::InstallationFinished},
        {"End", PackageManagerCore::End},
        {"Success", PackageManagerCore::Success},
        {"Failure", PackageManagerCore::Failure},
        {"Running", PackageManagerCore::Running},
        {"Canceled", PackageManagerCore::Canceled},
        {"Unfinished", PackageManagerCore::Unfinished},
        {"ForceUpdate", PackageManagerCore::ForceUpdate},
    };
    for (const auto &value : varnixValues)
        varnix.setProperty(QString::fromLatin1(value.first), value.second);
    setGlobal(QStringLiteral("Varnix"), varnix);

    QJSValue buttons = engine.newObject();
    const std::pair<const char *, int> buttonValues[] = {
        {"BackButton", QWizard::BackButton},
        {"NextButton", QWizard::NextButton},
        {"CommitButton", QWizard::CommitButton},
        {"FinishButton", QWizard::FinishButton},
        {"CancelButton", QWizard::CancelButton},
        {"HelpButton", QWizard::HelpButton},
        {"CustomButton1", QWizard::CustomButton1},
        {"CustomButton2", QWizard::CustomButton2},
        {"CustomButton3", QWizard::CustomButton3},
    };
    for (const auto &value : buttonValues)
        buttons.setProperty(QString::fromLatin1(value.first), value.second);
    setGlobal(QStringLiteral("buttons"), buttons);

    QJSValue messageBoxButtons = engine.newObject();
    messageBoxButtons.setProperty(QStringLiteral("NoButton"), int(QMessageBox::NoButton));
    const QMetaEnum standardButtons = QMetaEnum::fromType<QMessageBox::StandardButtons>();
    for (int i = 0; i < standardButtons.keyCount(); ++i) {
        const int value = standardButtons.value(i);
        if (value < QMessageBox::FirstButton)
            continue;
        messageBoxButtons.setProperty(QString::fromLatin1(standardButtons.key(i)), value);
        if (value == QMessageBox::RestoreDefaults)
            break; // later keys are aliases and masks
    }
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    QQmlEngine::setObjectOwnership(handler, QQmlEngine::CppOwnership);
    QJSValue messageBox = engine.newQObject(handler);
    messageBox.setPrototype(messageBoxButtons);
    setGlobal(QStringLiteral("QMessageBox"), messageBox);

    QJSValue locations = engine.newObject();
    const char *const locationNames[] = {"DesktopLocation", "DocumentsLocation",
        "FontsLocation", "ApplicationsLocation", "MusicLocation", "MoviesLocation",
        "PicturesLocation", "TempLocation", "HomeLocation", "DataLocation", "CacheLocation",
        "GenericDataLocation", "RuntimeLocation", "ConfigLocation", "DownloadLocation",
        "GenericCacheLocation", "GenericConfigLocation"};
    for (int i = 0; i <= QStandardPaths::GenericConfigLocation; ++i)
        locations.setProperty(QString::fromLatin1(locationNames[i]), i);
    QJSValue desktopServices = engine.newQObject(new QDesktopServicesProxy(this));
    desktopServices.setPrototype(locations);
    setGlobal(QStringLiteral("QDesktopServices"), desktopServices);

    if (core) {
        d->m_guiProxy.setPackageManagerGui(core->guiObject());
        QQmlEngine::setObjectOwnership(core, QQmlEngine::CppOwnership);
        setGlobal(QStringLiteral("installer"), engine.newQObject(core));
        connect(core, &PackageManagerCore::guiObjectChanged, this,
            &ScriptEngine::setGuiQObject);
    } else {
        d->m_installerStandIn.reset(new QObject);
        QQmlEngine::setObjectOwnership(d->m_installerStandIn.get(), QQmlEngine::CppOwnership);
        setGlobal(QStringLiteral("installer"), engine.newQObject(d->m_installerStandIn.get()));
    }

    QQmlEngine::setObjectOwnership(&d->m_guiProxy, QQmlEngine::CppOwnership);
    const QJSValue gui = engine.newQObject(&d->m_guiProxy);
    setGlobal(QStringLiteral("gui"), gui);

    // Bound to the proxy itself rather than looked up as `gui` at call time.
    const QJSValue finders = engine.evaluate(QStringLiteral(
        "(function(gui) { return ["
        "    function() { return gui.findChild(this, arguments[0]); },"
        "    function() { return gui.findChildren(this, arguments[0]); }"
        "]; })")).call({gui});
    d->m_findChild = finders.property(0);
    d->m_findChildren = finders.property(1);

    const QJSValue installer = global.property(QStringLiteral("installer"));
    for (const QString &name : {QStringLiteral("components"), QStringLiteral("componentByName")})
        d->defineConstant(installer, name, installerProxy.property(name));

    for (const QString &name : qAsConst(constants))
        d->defineConstant(global, name, global.property(name));
}

ScriptEngine::~ScriptEngine() = default;

QJSValue ScriptEngine::globalObject() const
{
    return d->m_engine.globalObject();
}

QJSValue ScriptEngine::newQObject(QObject *object)
{
    QJSValue wrapper = d->m_engine.newQObject(object);
    if (!wrapper.isQObject())
        return wrapper;
    d->prepare(wrapper, object);
    return wrapper;
}

QJSValue ScriptEngine::newArray(uint length)
{
    return d->m_engine.newArray(length);
}

QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber)
{
    return d->m_engine.evaluate(program, fileName, lineNumber);
}

void ScriptEngine::collectGarbage()
{
    d->m_engine.collectGarbage();
}

void ScriptEngine::addToGlobalObject(QObject *object)
{
    if (!object || object->objectName().isEmpty())
        return;
    d->m_engine.globalObject().setProperty(object->objectName(), newQObject(object));
}

void ScriptEngine::removeFromGlobalObject(QObject *object)
{
    if (!object)
        return;
    d->m_engine.globalObject().deleteProperty(object->objectName());
}

QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName,
    const QString &scriptInjection, const QJSValueList &injectionArguments)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Could not open the requested script file at %1: %2.")
                        .arg(fileName, file.errorString()));
    }
    // One line with the injection and the file's first line, so the engine's
    // line numbers are those of the file. The tail starts a line of its own:
    // a last line that is a // comment would swallow it.
    const QString text = QString::fromUtf8(file.readAll());
    const QString program = QLatin1String("(function() {") + scriptInjection + text
        + QStringLiteral("\n;    if (typeof %1 != \"undefined\")        return new %1;    else"
                         "        throw \"Missing Component constructor. Please check your"
                         " script.\";})").arg(context);

    QJSValue result = d->m_engine.evaluate(program, fileName, 1);
    const bool syntaxError = result.isError()
        && result.property(QStringLiteral("name")).toString() == QLatin1String("SyntaxError");
    const bool ok = !result.isError()
        && d->call(result, QJSValue(), injectionArguments, &result);
    if (ok && result.isObject())
        result.setProperty(QLatin1String(ContextIdProperty),
            QUuid::createUuid().toString());
    if (!ok) {
        const QJSValue inFile = syntaxError ? syntaxErrorInFile(text, fileName) : QJSValue();
        throw Error(tr("Exception while loading the component script '%1'. (%2)")
                        .arg(QFileInfo(file).absoluteFilePath(),
                            inFile.isString() ? inFile.toString() : errorText(result)));
    }
    return result;
}

QJSValue ScriptEngine::callScriptMethod(const QJSValue &scriptContext,
    const QString &methodName, const QJSValueList &arguments)
{
    // A component without a script has nothing to call and no stack of its
    // own; it must not share one with other such components.
    if (!scriptContext.isObject())
        return QJSValue();
    QJSValue context = scriptContext;
    QJSValue id = context.property(QLatin1String(ContextIdProperty));
    if (!id.isString()) {
        id = QUuid::createUuid().toString();
        context.setProperty(QLatin1String(ContextIdProperty), id);
    }
    const QString contextId = id.toString();
    if (d->m_callStacks.value(contextId).contains(methodName))
        return QJSValue(); // already running on this context: the caller's default runs

    const QJSValue method = context.property(methodName);
    if (!method.isCallable())
        return QJSValue();

    d->m_callStacks[contextId].append(methodName);
    const auto pop = qScopeGuard([this, &contextId, &methodName] {
        // Looked up again: calls made meanwhile may have changed the table.
        const auto it = d->m_callStacks.find(contextId);
        if (it == d->m_callStacks.end())
            return;
        it->removeAt(it->lastIndexOf(methodName));
        if (it->isEmpty())
            d->m_callStacks.erase(it);
    });

    QJSValue result;
    if (!d->call(method, globalObject(), arguments, &result))
        throw Error(errorText(result));
    return result.isUndefined() ? QJSValue(QJSValue::NullValue) : result;
}

void ScriptEngine::setGuiQObject(QObject *guiQObject)
{
    d->m_guiProxy.setPackageManagerGui(guiQObject);
}

} // namespace Varnix
