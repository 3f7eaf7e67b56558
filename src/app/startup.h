#ifndef VARNIX_STARTUP_H
#define VARNIX_STARTUP_H

#include "app/commandlineparser.h"
#include "app/varnixapp.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <memory>

class SingleInstanceChecker;

namespace Varnix {
class PackageManagerCore;
}

// The start-up steps that the wizard and the silent update share: the
// single-instance lock, the binary content, logging, the core in the mode
// its marker asks for, the options and the translations.
class Startup
{
    Q_DECLARE_TR_FUNCTIONS(VarnixHost)

public:
    // widgets: a person may watch (a widget application runs).
    explicit Startup(bool widgets);
    ~Startup();

    // Returns false when another instance runs (the person was told); throws
    // Varnix::Error for every refusal. registerMetaResources registers the
    // content's meta resources with the application object.
    bool begin(const std::function<void(const Varnix::ResourceCollection &)> &registerMetaResources);

    const CommandLineParser &parser() const { return m_parser; }
    Varnix::PackageManagerCore *core() const { return m_core.get(); }
    QHash<QString, QString> installerValues() const { return m_installerValues; }
    QString controlScript() const { return m_controlScript; }

    // The exit code a finished run of the core gives: 0 success, 3 canceled,
    // 1 anything else, whose error, if any, is logged as critical.
    static int exitCode(const Varnix::PackageManagerCore &core);

    // Splits an option's value into repository URLs.
    static QStringList repositories(const QString &text);
    // The arguments with server keys and URL passwords masked, for the log.
    static QStringList loggableArguments(const QStringList &arguments);
    // "Key=Value": the key before the first "=", the value all after it;
    // false without an "=".
    static bool splitKeyValue(const QString &argument, QString *key, QString *value);

private:
    void applyOptions();
    void loadTranslations();

    bool m_widgets;
    CommandLineParser m_parser;
    std::unique_ptr<SingleInstanceChecker> m_instanceChecker; // held for the whole run
    AppSupport::ProgramContent m_content;
    std::unique_ptr<Varnix::PackageManagerCore> m_core;
    QHash<QString, QString> m_installerValues; // from the Key=Value arguments
    QString m_controlScript;
};

#endif // VARNIX_STARTUP_H
