#ifndef VARNIX_PACKAGEMANAGERCORE_P_H
#define VARNIX_PACKAGEMANAGERCORE_P_H

#include "foundation/binarycontent.h"
#include "core/packagemanagercore.h"
#include "config/packagemanagercoredata.h"
#include "config/packagesinfo.h"
#include "config/updaterapplication.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QMutex>

#include <memory>

namespace RzUpdater {
class UpdateOperation;
}

namespace Varnix {

class Component;
class PackageManagerProxyFactory;
class ScriptEngine;

class PackageManagerCorePrivate
{
public:
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker,
        const QHash<QString, QString> &params);
    ~PackageManagerCorePrivate();

    enum OperationType { Backup = 0, Perform = 1, Undo = 2 };
    // One step of the operation on the global thread pool, waited for in a
    // nested event loop so the main thread keeps handling events.
    static bool performOperationThreaded(RzUpdater::UpdateOperation *operation,
        OperationType type);
    static bool runOperation(RzUpdater::UpdateOperation *operation, OperationType type);

    // Deletes the owned component lists; the destructor's first step.
    void deleteComponentLists();
    // The installed-packages file: the configured file name inside the
    // target directory.
    QString componentsXmlPath() const;
    QHash<QString, RzUpdater::PackageInfo> localInstalledPackages();

    PackageManagerCore *q;
    qint64 m_magicMarker;
    PackageManagerCoreData m_data;

    // Read from pool threads while the main thread changes it.
    QAtomicInt m_status = PackageManagerCore::Unfinished;
    mutable QMutex m_errorMutex;
    QString m_error;

    std::unique_ptr<PackageManagerProxyFactory> m_proxyFactory;

    // Script and GUI services
    // Created on first use, deleted with this part (children of the core).
    ScriptEngine *m_componentScriptEngine = nullptr;
    ScriptEngine *m_controlScriptEngine = nullptr;
    QObject *m_guiObject = nullptr;                        // not owned
    QHash<QString, bool> m_sharedFlags;
    bool m_dependsOnLocalInstallerBinary = false;

    // Owns the installed-packages and update-sources records.
    RzUpdater::Application m_updaterApplication;

    QList<Component *> m_rootComponents;                // owned
    QList<Component *> m_rootDependencyReplacements;
    QList<Component *> m_updaterComponents;             // owned
    QList<Component *> m_updaterDependencyComponents;   // owned
    QList<Component *> m_updaterDependencyReplacements;
};

} // namespace Varnix

#endif // VARNIX_PACKAGEMANAGERCORE_P_H
