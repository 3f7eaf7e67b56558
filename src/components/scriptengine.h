#ifndef VARNIX_SCRIPTENGINE_H
#define VARNIX_SCRIPTENGINE_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/QJSValue>

#include <memory>

namespace Varnix {

class PackageManagerCore;
class ScriptEnginePrivate;

// A JavaScript engine prepared for installer scripts: the installer objects
// as globals, scripts loaded into closures of their own, and hook calls that
// report what a script throws and refuse to re-enter a running hook.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptEngine)

public:
    // core becomes the parent; it may be null (then `installer` is empty).
    explicit ScriptEngine(PackageManagerCore *core = nullptr);
    ~ScriptEngine() override;

    QJSValue globalObject() const;

    // The script value of an object: natively owned, with findChild and
    // findChildren, and its named descendants as nested properties.
    QJSValue newQObject(QObject *object);
    QJSValue newArray(uint length = 0);
    QJSValue evaluate(const QString &program, const QString &fileName = QString(),
        int lineNumber = 1);

    void collectGarbage();

    // Makes a named object a global of that name (nothing for a nameless one).
    void addToGlobalObject(QObject *object);
    void removeFromGlobalObject(QObject *object);

    // Loads a script into its own closure and returns the object its
    // constructor named context returned. scriptInjection runs first, on the
    // script's first line; it sees injectionArguments as arguments[0], ...,
    // which is how a caller hands the script an object without writing it
    // into script text. Throws Varnix::Error.
    QJSValue loadInContext(const QString &context, const QString &fileName,
        const QString &scriptInjection = QString(),
        const QJSValueList &injectionArguments = QJSValueList());

    // Calls the context's function methodName as a plain function. Undefined:
    // the context has no such function, or it is running on this context
    // already; null: the function returned nothing. Throws Varnix::Error with
    // the script's error text when the function throws.
    QJSValue callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
        const QJSValueList &arguments = QJSValueList());

private slots:
    void setGuiQObject(QObject *guiQObject);

private:
    std::unique_ptr<ScriptEnginePrivate> d;
};

} // namespace Varnix

#endif // VARNIX_SCRIPTENGINE_H
